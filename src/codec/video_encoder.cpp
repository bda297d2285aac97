/*
 * Encodes each VideoFrame into a VideoPacket in the mode fixed at construction. encode numbers the
 * frame and fills the common fields; then the lossless path compresses the pixels with zstd, or
 * the H.264 path converts them to I420 and gathers the bytes that OpenH264 returns. An H.264
 * encoder belongs to one frame size, so a new size replaces it and forces a key frame.
 * force_keyframe_ ties the calls together: a request or a new encoder sets it, and it is cleared
 * only once a packet has come out.
 */
#include "codec/video_encoder.h"

#include <fmt/format.h>
#include <wels/codec_api.h>
#include <zstd.h>

#include <algorithm>
#include <climits>

#include "codec/color_convert.h"

namespace brv {
namespace {

constexpr int kZstdLevel = 1;
constexpr uint32_t kMaxLongSide = 3840;
constexpr uint32_t kMaxShortSide = 2160;

Error h264_failure(std::string cause) {
  return Error(std::move(cause)).context("H.264 encode failed");
}

// Compares long side with long limit and short with short, so orientation does not matter:
// 2160x3840 passes, while 2400x2400 fails on its shorter side.
bool within_h264_limits(uint32_t width, uint32_t height) {
  return std::max(width, height) <= kMaxLongSide && std::min(width, height) <= kMaxShortSide;
}

}  // namespace

// The bound is written as a sum because size - 4 would wrap round for inputs under four bytes. The
// mask keeps the NAL type: 0x65 gives 5 and matches, 0x67 gives 7 and does not.
bool contains_idr_slice(std::span<const uint8_t> b) {
  for (size_t i = 0; i + 4 <= b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1F) == 5) return true;
  }
  return false;
}

// One OpenH264 encoder, created for one frame size and initialised at its first frame.
struct VideoEncoder::H264 {
  ISVCEncoder* encoder = nullptr;
  bool initialised = false;

  H264() = default;
  H264(const H264&) = delete;
  H264& operator=(const H264&) = delete;
  // encode_h264 can leave an encoder that was created but not initialised, for example when the
  // frame is too large, so Uninitialize depends on the flag.
  ~H264() {
    if (!encoder) return;
    if (initialised) encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
  }

  Status initialise(uint32_t width, uint32_t height, uint32_t bitrate, float frame_rate) {
    // Starts from the library's defaults; a field not set below keeps its default.
    SEncParamExt p;
    encoder->GetDefaultParams(&p);
    p.iUsageType = SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = static_cast<int>(width);
    p.iPicHeight = static_cast<int>(height);
    // The library wants a signed int, so a bitrate of 3,000,000,000 is held to 2,147,483,647
    // instead of turning negative.
    p.iTargetBitrate = static_cast<int>(std::min<uint32_t>(bitrate, INT_MAX));
    p.iRCMode = RC_QUALITY_MODE;
    p.fMaxFrameRate = frame_rate;
    p.iTemporalLayerNum = 1;
    p.iSpatialLayerNum = 1;
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = p.iPicWidth;
    layer.iVideoHeight = p.iPicHeight;
    layer.fFrameRate = frame_rate;
    layer.iSpatialBitrate = p.iTargetBitrate;
    layer.iMaxSpatialBitrate = p.iTargetBitrate;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = 1;
    layer.bVideoSignalTypePresent = false;
    layer.bColorDescriptionPresent = false;
    p.iComplexityMode = MEDIUM_COMPLEXITY;
    p.uiIntraPeriod = 0;  // key frames are decided by VideoEncoder::encode
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    // Lets EncodeFrame report a skipped frame, which encode_h264 turns into an empty result.
    p.bEnableFrameSkip = true;
    p.iMinQp = 0;
    p.iMaxQp = 51;
    p.iMultipleThreadIdc = 0;
    p.iLoopFilterDisableIdc = 0;
    p.bEnableLongTermReference = false;
    p.bEnableDenoise = false;
    p.bEnableBackgroundDetection = false;
    p.bEnableAdaptiveQuant = false;
    p.bEnableSceneChangeDetect = true;
    if (int rv = encoder->InitializeExt(&p); rv != 0) {
      return Error(fmt::format("OpenH264 InitializeExt returned {}", rv));
    }
    initialised = true;
    int trace = WELS_LOG_QUIET;
    encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
    int format = videoFormatI420;
    encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    return {};
  }
};

struct VideoEncoder::Zstd {
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> ctx{ZSTD_createCCtx(), &ZSTD_freeCCtx};
  std::vector<uint8_t> scratch;
};

VideoEncoder::VideoEncoder(uint32_t bitrate, float max_frame_rate, VideoCodecKind mode)
    : bitrate_(bitrate), max_frame_rate_(max_frame_rate), mode_(mode) {}

VideoEncoder::~VideoEncoder() = default;

Result<std::optional<VideoPacket>> VideoEncoder::encode(const VideoFrame& frame,
                                                        bool privacy_placeholder) {
  // The chroma planes have half the width and half the height, so encode_h264 needs even sides;
  // the rule holds in lossless mode too. A frame refused here uses up no sequence number.
  if (frame.width % 2 != 0 || frame.height % 2 != 0) {
    return Error("encoded frames must have even dimensions", ErrorKind::kInvalidInput);
  }
  // The number is used up here, before encoding: a failed frame leaves a gap.
  ++frame_counter_;
  VideoPacket packet;
  packet.sequence = frame_counter_;
  packet.captured_us = frame.captured_us;
  packet.width = frame.width;
  packet.height = frame.height;
  packet.privacy_placeholder = privacy_placeholder;
  if (mode_ == VideoCodecKind::kZstdRgba) return encode_lossless(frame, std::move(packet));
  return encode_h264(frame, std::move(packet));
}

Result<std::optional<VideoPacket>> VideoEncoder::encode_lossless(const VideoFrame& frame,
                                                                 VideoPacket packet) {
  if (!zstd_) zstd_ = std::make_unique<Zstd>();
  if (!zstd_->ctx) return Error("failed to allocate a zstd compression context");
  // With this much room the compressor cannot run out of space, even on pixels that do not shrink.
  // The scratch buffer only grows, so after a larger frame it may be longer than the bound.
  const size_t bound = ZSTD_compressBound(frame.rgba.size());
  if (zstd_->scratch.size() < bound) zstd_->scratch.resize(bound);
  const size_t n = ZSTD_compressCCtx(zstd_->ctx.get(), zstd_->scratch.data(), bound,
                                     frame.rgba.data(), frame.rgba.size(), kZstdLevel);
  if (ZSTD_isError(n)) return Error(ZSTD_getErrorName(n));
  force_keyframe_ = false;
  packet.codec = VideoCodecKind::kZstdRgba;
  packet.keyframe = true;
  packet.payload.assign(zstd_->scratch.begin(), zstd_->scratch.begin() + static_cast<ptrdiff_t>(n));
  return std::optional<VideoPacket>(std::move(packet));
}

Result<std::optional<VideoPacket>> VideoEncoder::encode_h264(const VideoFrame& frame,
                                                             VideoPacket packet) {
  // Applies to this call alone, while force_keyframe_ lasts until a packet comes out.
  bool forced = false;
  if (!h264_ || encoder_width_ != frame.width || encoder_height_ != frame.height) {
    auto fresh = std::make_unique<H264>();
    if (int rv = WelsCreateSVCEncoder(&fresh->encoder); rv != 0 || !fresh->encoder) {
      fresh->encoder = nullptr;
      return Error(fmt::format("OpenH264 WelsCreateSVCEncoder returned {}", rv))
          .context("failed to initialize OpenH264 encoder");
    }
    // Destroys the encoder of the previous size. The new one has no earlier picture to refer to,
    // so it must begin with a key frame.
    h264_ = std::move(fresh);
    encoder_width_ = frame.width;
    encoder_height_ = frame.height;
    force_keyframe_ = true;
    forced = true;
  } else if (force_keyframe_ || (frame_counter_ - 1) % kKeyframePeriod == 0) {
    // The counter starts at 1, so 121 gives 120 % 120 == 0. It counts encode calls, including
    // skipped and failed ones, not packets.
    forced = true;
  }

  // Sits before the initialisation, so an oversized frame never reaches InitializeExt.
  if (!within_h264_limits(frame.width, frame.height)) {
    return h264_failure("Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical");
  }
  if (!h264_->initialised) {
    // A failed initialisation is tried again at the next frame of this size.
    BRV_CHECK(h264_->initialise(frame.width, frame.height, bitrate_, max_frame_rate_)
                  .context("H.264 encode failed"));
  }
  if (forced) h264_->encoder->ForceIntraFrame(true);

  rgba_to_i420(frame.rgba.data(), frame.width, frame.height, i420_);
  SSourcePicture pic{};
  pic.iColorFormat = videoFormatI420;
  pic.iPicWidth = static_cast<int>(frame.width);
  pic.iPicHeight = static_cast<int>(frame.height);
  pic.iStride[0] = pic.iPicWidth;
  pic.iStride[1] = pic.iStride[2] = pic.iPicWidth / 2;
  pic.pData[0] = i420_.data();
  // The planes lie end to end. At 1920x1080, Y takes 2,073,600 bytes and U and V 518,400 each, so
  // U starts at offset 2,073,600 and V at 2,592,000.
  pic.pData[1] = pic.pData[0] + size_t{frame.width} * frame.height;
  pic.pData[2] = pic.pData[1] + size_t{frame.width / 2} * (frame.height / 2);
  pic.uiTimeStamp = 0;

  SFrameBSInfo info{};
  if (int rv = h264_->encoder->EncodeFrame(&pic, &info); rv != 0) {
    return h264_failure(fmt::format("OpenH264 EncodeFrame returned {}", rv));
  }

  std::vector<uint8_t>& payload = packet.payload;
  if (info.eFrameType != videoFrameTypeSkip) {
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      // The NAL units of a layer lie back to back in pBsBuf, so the sum of their lengths is the
      // size to copy: 20, 8 and 5,000 bytes make 5,028.
      size_t layer_bytes = 0;
      for (int n = 0; n < layer.iNalCount; ++n) layer_bytes += static_cast<size_t>(layer.pNalLengthInByte[n]);
      payload.insert(payload.end(), layer.pBsBuf, layer.pBsBuf + layer_bytes);
    }
  }
  if (payload.empty()) {
    // Skipped by the rate control: nothing to send, and a wanted key frame is still wanted.
    return std::optional<VideoPacket>();
  }
  force_keyframe_ = false;
  packet.codec = VideoCodecKind::kH264;
  // The scan also catches an IDR picture that the encoder chose by itself, for instance at a scene
  // change.
  packet.keyframe = forced || contains_idr_slice(payload);
  return std::optional<VideoPacket>(std::move(packet));
}

}  // namespace brv
