/*
 * Builds length-prefixed frames and cuts received bytes back into bodies. The decoder appends
 * input to one buffer and advances pos_ over finished frames, so feed() is followed by next()
 * until it gives nullopt. A bad length is kept in failed_, after which feed() ignores input and
 * next() repeats the error.
 */
#include "protocol/framing.h"

#include <algorithm>

#include <fmt/format.h>

namespace brv {

Result<Bytes> make_control_frame(std::string_view body) {
  if (body.size() > kMaxControlMessageSize) {
    return Error("control message exceeds max size", ErrorKind::kTooLarge);
  }
  // The size check above also keeps the 32-bit cast below from losing bits.
  Bytes frame(kControlFrameHeaderSize + body.size());
  store_be32(frame.data(), static_cast<uint32_t>(body.size()));
  std::copy(body.begin(), body.end(), frame.begin() + kControlFrameHeaderSize);
  return frame;
}

Status check_control_frame_length(uint32_t n) {
  if (n == 0 || n > kMaxControlMessageSize) {
    return Error(fmt::format("invalid control message size {}", n), ErrorKind::kInvalidInput);
  }
  return {};
}

void ControlFrameDecoder::feed(ByteSpan data) {
  if (failed_ || data.empty()) return;
  // Drop consumed bytes before growing, so the buffer holds at most about one frame.
  if (pos_ > 0 && (pos_ == buf_.size() || pos_ >= buf_.size() / 2)) {
    // Erasing only once half the buffer is consumed means no more bytes are shifted than dropped:
    // with 100 bytes and pos_ at 60, 40 move and 60 go.
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(pos_));
    pos_ = 0;
  }
  buf_.insert(buf_.end(), data.begin(), data.end());
}

Result<std::optional<Bytes>> ControlFrameDecoder::next() {
  if (failed_) return *failed_;
  if (buffered() < kControlFrameHeaderSize) return std::optional<Bytes>();
  const uint32_t n = load_be32(buf_.data() + pos_);
  // The length is checked before anything is sized from it.
  if (Status ok = check_control_frame_length(n); !ok) {
    failed_ = ok.error();
    return ok.error();
  }
  // Subtracting cannot wrap, since a whole header is known to be present. pos_ stays on the
  // header, so the next call reads the same length again.
  if (buffered() - kControlFrameHeaderSize < n) return std::optional<Bytes>();
  const auto body_begin = buf_.begin() + static_cast<ptrdiff_t>(pos_ + kControlFrameHeaderSize);
  Bytes body(body_begin, body_begin + n);
  pos_ += kControlFrameHeaderSize + n;
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  return std::optional<Bytes>(std::move(body));
}

// With nothing buffered this gives 4; with a length of 10 and 3 body bytes present it gives 7.
size_t ControlFrameDecoder::wanted() const {
  const size_t have = buffered();
  if (have < kControlFrameHeaderSize) return kControlFrameHeaderSize - have;
  const uint32_t n = load_be32(buf_.data() + pos_);
  const size_t body_have = have - kControlFrameHeaderSize;
  // An invalid length is reported by next(); until then ask for one byte.
  if (check_control_frame_length(n).ok() && body_have < n) return n - body_have;
  return 1;
}

Error ControlFrameDecoder::end_of_stream_error() const {
  if (buffered() < kControlFrameHeaderSize) return Error("unexpected end of file", ErrorKind::kClosed);
  return Error("early eof", ErrorKind::kClosed);
}

}  // namespace brv
