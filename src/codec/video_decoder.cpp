/*
 * Turns one VideoPacket into an RGBA VideoFrame along one of two paths, picked by the packet's
 * codec. The H.264 path feeds the payload to an OpenH264 decoder whose state carries over from
 * packet to packet, so packets must come in stream order, and converts the resulting I420 picture.
 * The lossless path decompresses the payload with zstd and accepts it only if it yields exactly
 * width x height x 4 bytes. The decoder and the zstd context are made at first use and then kept,
 * also after a packet that fails to decode.
 */
#include "codec/video_decoder.h"

#include <fmt/format.h>
#include <wels/codec_api.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "codec/color_convert.h"

namespace brv {
namespace {

// Lossless output grows from this size when the stream does not declare its own, so a small payload
// that claims a huge frame costs memory only as fast as it really expands.
constexpr size_t kInitialLosslessChunk = size_t{1} << 20;
constexpr size_t kMinLosslessChunk = size_t{1} << 16;

Error decode_failure(std::string cause) {
  return Error(std::move(cause), ErrorKind::kInvalidInput).context("H.264 decode failed");
}

Error decompress_failure(std::string cause) {
  return Error(std::move(cause), ErrorKind::kInvalidInput).context("failed to decompress lossless frame");
}

}  // namespace

// Owns one OpenH264 decoder. The two fields record how far the set-up got, so that the destructor
// undoes just the steps that were done.
struct VideoDecoder::H264 {
  ISVCDecoder* decoder = nullptr;
  bool initialised = false;

  H264() = default;
  H264(const H264&) = delete;
  H264& operator=(const H264&) = delete;
  ~H264() {
    if (!decoder) return;
    if (initialised) decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
  }

  // Creates, initialises, then sets options. An early return leaves the object half built, and the
  // caller can simply drop it.
  Status initialise() {
    if (long rv = WelsCreateDecoder(&decoder); rv != 0 || !decoder) {
      decoder = nullptr;
      return Error(fmt::format("OpenH264 WelsCreateDecoder returned {}", rv));
    }
    SDecodingParam param{};  // no error concealment, full decoding, AVC bitstream
    if (long rv = decoder->Initialize(&param); rv != 0) {
      return Error(fmt::format("OpenH264 Initialize returned {}", rv));
    }
    initialised = true;
    int trace = WELS_LOG_QUIET;
    decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace);
    int threads = 0;
    decoder->SetOption(DECODER_OPTION_NUM_OF_THREADS, &threads);
    int concealment = ERROR_CON_DISABLE;
    decoder->SetOption(DECODER_OPTION_ERROR_CON_IDC, &concealment);
    return {};
  }
};

struct VideoDecoder::Zstd {
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ctx{ZSTD_createDCtx(), &ZSTD_freeDCtx};
};

// Defined here because unique_ptr needs the complete H264 and Zstd types to destroy them.
VideoDecoder::VideoDecoder() = default;
VideoDecoder::~VideoDecoder() = default;

Result<std::optional<VideoFrame>> VideoDecoder::decode(const VideoPacket& packet) {
  return decode(packet, {});
}

Result<std::optional<VideoFrame>> VideoDecoder::decode(const VideoPacket& packet, std::vector<uint8_t> buffer) {
  // The buffer has no use on this path: decode_lossless sizes its own output as the data expands.
  if (packet.codec == VideoCodecKind::kZstdRgba) return decode_lossless(packet);
  return decode_h264(packet, buffer);
}

namespace {

// Converts a picture that the decoder owns (valid until its next call), honouring its strides.
Result<std::optional<VideoFrame>> picture_to_frame(unsigned char* const planes[3], const SBufferInfo& info,
                                                   uint64_t captured_us, std::vector<uint8_t>& buffer) {
  const SSysMEMBuffer& buf = info.UsrData.sSystemBuffer;
  // Must come before the casts below, which would turn a negative size into a huge one. Chroma
  // rows hold half the width rounded up, so a width of 5 needs a luma stride of at least 5 and a
  // chroma stride of at least 3.
  if (buf.iWidth <= 0 || buf.iHeight <= 0 || buf.iStride[0] < buf.iWidth ||
      buf.iStride[1] < (buf.iWidth + 1) / 2 || !planes[0] || !planes[1] || !planes[2]) {
    return decode_failure(fmt::format("decoder gave an unusable picture {}x{}", buf.iWidth, buf.iHeight));
  }
  I420View view;
  view.y = planes[0];
  view.u = planes[1];
  view.v = planes[2];
  view.y_stride = static_cast<size_t>(buf.iStride[0]);
  view.uv_stride = static_cast<size_t>(buf.iStride[1]);
  view.width = static_cast<uint32_t>(buf.iWidth);
  view.height = static_cast<uint32_t>(buf.iHeight);
  VideoFrame frame;
  frame.rgba = std::move(buffer);
  i420_to_rgba(view, frame.rgba);
  frame.width = view.width;
  frame.height = view.height;
  frame.captured_us = captured_us;
  return std::optional<VideoFrame>(std::move(frame));
}

}  // namespace

Result<std::optional<VideoFrame>> VideoDecoder::decode_h264(const VideoPacket& packet,
                                                             std::vector<uint8_t>& buffer) {
  if (!h264_) {
    auto fresh = std::make_unique<H264>();
    // On failure nothing is kept, so the next H.264 packet tries again.
    BRV_CHECK(fresh->initialise().context("failed to initialize OpenH264 decoder"));
    h264_ = std::move(fresh);
  }
  // The decoder takes the length as an int, so a larger value would not survive the cast in the
  // call.
  if (packet.payload.size() > static_cast<size_t>(INT_MAX)) {
    return decode_failure(fmt::format("payload of {} bytes is too large", packet.payload.size()));
  }
  ISVCDecoder* dec = h264_->decoder;
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info{};
  const DECODING_STATE state = dec->DecodeFrameNoDelay(
      packet.payload.data(), static_cast<int>(packet.payload.size()), planes, &info);
  if (state != dsErrorFree) return decode_failure(fmt::format("decoding state 0x{:x}", int(state)));
  if (info.iBufferStatus == 1) return picture_to_frame(planes, info, packet.captured_us, buffer);

  // The packet was taken but gave no picture. If the decoder still holds one, it is flushed out
  // now instead of waiting for another packet; otherwise the result is an empty optional.
  int remaining = 0;
  dec->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining);
  if (remaining <= 0) return std::optional<VideoFrame>();
  unsigned char* flushed[3] = {nullptr, nullptr, nullptr};
  SBufferInfo flush_info{};
  const DECODING_STATE flush_state = dec->FlushFrame(flushed, &flush_info);
  if (flush_state != dsErrorFree || flush_info.iBufferStatus != 1) {
    return decode_failure(fmt::format("flushing gave no picture (state 0x{:x})", int(flush_state)));
  }
  return picture_to_frame(flushed, flush_info, packet.captured_us, buffer);
}

Result<std::optional<VideoFrame>> VideoDecoder::decode_lossless(const VideoPacket& packet) {
  const uint64_t expected = uint64_t{packet.width} * packet.height * 4;
  // Decompression stops once the output passes the expected size, so a surplus shows as one extra byte.
  const uint64_t cap = expected + 1;
  // Keeps the later casts to size_t exact, which matters where size_t has 32 bits.
  if (cap > SIZE_MAX / 2) return decompress_failure("frame size out of range");

  if (!zstd_) zstd_ = std::make_unique<Zstd>();
  ZSTD_DCtx* dctx = zstd_->ctx.get();
  if (!dctx) return decompress_failure("failed to allocate a zstd decompression context");
  // An earlier packet may have failed or stopped at the cap in the middle of a frame; the reset
  // drops that unfinished session.
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);

  const std::vector<uint8_t>& src = packet.payload;
  size_t initial = std::min<uint64_t>(cap, kInitialLosslessChunk);
  const unsigned long long declared = ZSTD_getFrameContentSize(src.data(), src.size());
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
    // One allocation for a well-formed frame: the declared size plus the byte that reveals a surplus.
    initial = static_cast<size_t>(
        std::min<uint64_t>(cap, std::max<uint64_t>(uint64_t{declared} + 1, kMinLosslessChunk)));
  }

  std::vector<uint8_t> out(initial);
  ZSTD_inBuffer in{src.data(), src.size(), 0};
  size_t produced = 0;
  size_t pending = 0;  // non-zero while a frame is still open
  for (;;) {
    // A full buffer at the cap means surplus output, which the size check after the loop refuses.
    // Below the cap the buffer doubles, such as 1 MiB, 2 MiB, 4 MiB, with the last step cut to the
    // cap.
    if (produced == out.size()) {
      if (out.size() >= cap) break;
      out.resize(static_cast<size_t>(std::min<uint64_t>(cap, uint64_t{out.size()} * 2)));
    }
    ZSTD_outBuffer ob{out.data(), out.size(), produced};
    const size_t in_before = in.pos;
    pending = ZSTD_decompressStream(dctx, &ob, &in);
    if (ZSTD_isError(pending)) return decompress_failure(ZSTD_getErrorName(pending));
    const bool progressed = ob.pos != produced || in.pos != in_before;
    produced = ob.pos;
    if (in.pos == in.size && ob.pos < ob.size) break;  // all input taken and everything flushed
    // Nothing moved although there was room, so another call would only repeat this one.
    if (!progressed && ob.pos < ob.size) return decompress_failure("decompression made no progress");
  }
  // Output that reached the cap may well leave a frame open; that case is a size mismatch, not a
  // truncation.
  if (produced < cap && pending != 0) return decompress_failure("truncated zstd frame");
  if (produced != expected) {
    return Error(fmt::format("decoded lossless frame size mismatch ({} != {})", produced, expected),
                 ErrorKind::kInvalidInput);
  }
  // The loop ends with at least one spare byte here; cutting it off restores the size that
  // VideoFrame demands.
  out.resize(produced);
  VideoFrame frame;
  frame.rgba = std::move(out);
  frame.width = packet.width;
  frame.height = packet.height;
  frame.captured_us = packet.captured_us;
  return std::optional<VideoFrame>(std::move(frame));
}

}  // namespace brv
