// A stand-in for the short-code service on 127.0.0.1 for tests: answers every request with a scripted
// status and body (or holds the connection open before or inside the reply) and records each request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>

namespace brv::testing {

struct FakeReply {
  enum class Hold {
    kNone,        // answer at once and close
    kBeforeHead,  // send nothing until the client gives up
    kInsideBody,  // send the head (announcing more bytes than exist) and `body`, then wait
  };
  int status = 200;
  std::string body;
  Hold hold = Hold::kNone;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // the request path as sent, still percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The value of the first header with this (lower-case) name.
  std::optional<std::string> header(std::string_view name) const;
};

class FakeCodeService {
 public:
  enum class Transport {
    kPlain,           // HTTP
    kSelfSignedTls,   // HTTPS with a certificate that no trust store knows
  };

  // Binds 127.0.0.1 on a port the system picks and serves on a thread of its own.
  explicit FakeCodeService(Transport transport = Transport::kPlain);
  ~FakeCodeService();
  FakeCodeService(const FakeCodeService&) = delete;
  FakeCodeService& operator=(const FakeCodeService&) = delete;

  // "http://127.0.0.1:{port}", or https for the TLS transport.
  std::string base_url() const;
  uint16_t port() const { return port_; }

  // The answer to every request from now on (default: 200 with an empty body).
  void reply_with(FakeReply reply);

  // Every complete request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;

 private:
  struct Session;
  FakeReply current_reply() const;
  void record(RecordedRequest request);

  asio::io_context io_;
  std::unique_ptr<asio::ssl::context> tls_;  // set for the TLS transport
  asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  FakeReply reply_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace brv::testing
