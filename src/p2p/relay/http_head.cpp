/*
 * Builds and recognises the messages of the relay's HTTP upgrade and cuts an incoming head from
 * the bytes behind it. The reader gathers pieces until feed() returns true, then take() splits the
 * buffer at the position feed() stored. The upgrade checks match the start of the first line byte
 * for byte and the upgrade header without regard to case.
 */
#include "p2p/relay/http_head.h"

#include <algorithm>

#include <fmt/format.h>

namespace brv::relay {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// The value of header `name` (lower case), trimmed; empty when absent.
std::string header_value(std::string_view head, std::string_view name) {
  // Lowering the whole head lets header names match in any case. The returned value is lower case
  // too, so it compares directly with the lower-case kUpgradeToken.
  std::string low = lowered(head);
  size_t pos = 0;
  while ((pos = low.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    // The colon must follow the name at once, so "upgrade-insecure-requests" does not pass for
    // "upgrade".
    if (low.compare(pos, name.size(), name) == 0 && pos + name.size() < low.size() && low[pos + name.size()] == ':') {
      size_t start = pos + name.size() + 1;
      size_t end = low.find("\r\n", start);
      // If no line end follows, `end` is npos and substr clamps the huge length to the rest of the
      // string.
      std::string_view v = std::string_view(low).substr(start, end - start);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      return std::string(v);
    }
  }
  return {};
}

}  // namespace

Result<bool> HttpHeadReader::feed(ByteSpan bytes) {
  // With 100 bytes held, the search restarts at 97, which finds a blank line that has three of its
  // four bytes already there.
  const size_t old = buf_.size();
  buf_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The blank line may straddle the previous piece.
  const size_t end = buf_.find("\r\n\r\n", old >= 3 ? old - 3 : 0);
  // The limit is on the head alone: bytes after it may take the buffer past 4096. A blank line
  // that ends later than that falls through to the error.
  if (end != std::string::npos && end + 4 <= kMaxHttpHead) {
    end_ = end + 4;
    return true;
  }
  if (buf_.size() > kMaxHttpHead) return Error("HTTP head too large", ErrorKind::kTooLarge);
  return false;
}

HttpHead HttpHeadReader::take() {
  HttpHead h;
  h.head = buf_.substr(0, end_);
  h.rest.assign(buf_.begin() + static_cast<ptrdiff_t>(end_), buf_.end());
  return h;
}

std::string upgrade_request(std::string_view host) {
  return fmt::format("GET /relay HTTP/1.1\r\nHost: {}\r\nConnection: Upgrade\r\nUpgrade: {}\r\n\r\n", host,
                     kUpgradeToken);
}

bool is_upgrade_request(std::string_view head) {
  return head.starts_with("GET /relay HTTP/1.1\r\n") && header_value(head, "upgrade") == kUpgradeToken;
}

std::string upgrade_response() {
  return fmt::format("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: {}\r\n\r\n", kUpgradeToken);
}

bool is_upgrade_response(std::string_view head) {
  // Only the status code is matched, so the reason phrase may differ.
  return head.starts_with("HTTP/1.1 101 ") && header_value(head, "upgrade") == kUpgradeToken;
}

std::string not_found_response() {
  static constexpr std::string_view kBody = "brivantale relay\n";
  return fmt::format("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     kBody.size(), kBody);
}

std::string too_many_response() {
  return "HTTP/1.1 429 Too Many Requests\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

bool is_too_many_response(std::string_view head) { return head.starts_with("HTTP/1.1 429 "); }

}  // namespace brv::relay
