#include "ai_bridge/mcp_stdio_server.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/utf8.h"
#include "json/record.h"

namespace brv {
namespace {

Error os_error(int err) { return Error(std::strerror(err), ErrorKind::kIo); }

// A descriptor that someone else made non-blocking (the file description is shared with the parent)
// is waited on instead of failing with EAGAIN.
Status wait_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        BRV_CHECK(wait_ready(fd, POLLOUT));
        continue;
      }
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Status FdLineReader::read_line(std::string& line) {
  line.clear();
  for (;;) {
    if (pos_ < len_) {
      const char* start = buf_.data() + pos_;
      const void* lf = std::memchr(start, '\n', len_ - pos_);
      const size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : len_ - pos_;
      line.append(start, take);
      pos_ += take;
      if (lf) break;
    }
    ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        BRV_CHECK(wait_ready(fd_, POLLIN));
        continue;
      }
      return os_error(errno);
    }
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    if (n == 0) break;
  }
  if (!is_valid_utf8(line)) return Error("stream did not contain valid UTF-8", ErrorKind::kIo);
  return {};
}

Status write_json_line(int fd, const nlohmann::json& value) {
  std::string text = json::dump_compact(value);
  text.push_back('\n');
  return write_all(fd, text);
}

Status run_mcp_line_loop(int in_fd, int out_fd, const McpToolCaller& call_tool) {
  FdLineReader reader(in_fd);
  std::string line;
  for (;;) {
    BRV_CHECK(reader.read_line(line));
    if (line.empty()) return {};
    std::optional<nlohmann::json> reply = mcp_reply_to_line(line, call_tool);
    if (reply) BRV_CHECK(write_json_line(out_fd, *reply));
  }
}

}  // namespace brv
