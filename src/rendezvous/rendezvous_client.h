// The HTTP client of the short-code service (libcurl). One client per operation; its calls block, so
// they run on the runtime's blocking pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace brv {

inline constexpr std::string_view kRendezvousUserAgent = "Brivantale/6";
inline constexpr std::chrono::milliseconds kRendezvousDeadline{6000};
inline constexpr size_t kMaxRendezvousReplyBytes = 64 * 1024;

struct RendezvousClientOptions {
  // Covers the whole exchange: name lookup, connect, TLS, request, response head and the whole body.
  std::chrono::milliseconds deadline = kRendezvousDeadline;
  // A longer reply body counts as unreadable.
  size_t max_reply_bytes = kMaxRendezvousReplyBytes;
};

struct HttpRequest {
  std::string method;  // "GET", "POST" or "DELETE"
  std::string url;     // http:// or https:// only
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> json_body;  // sent with Content-Type: application/json
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // Set when the head arrived but the body could not be read whole (deadline, cap, broken connection).
  std::optional<Error> body_error;
};

class RendezvousClient {
 public:
  RendezvousClient(RendezvousClient&&) noexcept;
  RendezvousClient& operator=(RendezvousClient&&) noexcept;
  ~RendezvousClient();

  // Blocking; call it on the blocking pool. An error means no response head arrived: no connection,
  // TLS failure, the deadline, or a URL or header this client refuses to send.
  Result<HttpResponse> perform(const HttpRequest& request);

 private:
  struct Handle;
  friend Result<RendezvousClient> build_rendezvous_client(const RendezvousClientOptions&);
  RendezvousClient(std::unique_ptr<Handle> handle, RendezvousClientOptions options);

  std::unique_ptr<Handle> handle_;
  RendezvousClientOptions options_;
};

// User-Agent "Brivantale/6", the deadline, the system's certificate store with checks on, http and
// https only. Failure carries the context "build rendezvous HTTP client".
Result<RendezvousClient> build_rendezvous_client(const RendezvousClientOptions& options);
inline Result<RendezvousClient> build_rendezvous_client() { return build_rendezvous_client({}); }

// `text` as one URL path segment: RFC 3986 unreserved characters kept, every other byte as %XX, and
// the dot segments "." and ".." fully encoded.
std::string encode_path_segment(std::string_view text);

}  // namespace brv
