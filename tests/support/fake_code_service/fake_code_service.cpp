/*
 * Serves one HTTP request per connection on an io_context run by a single background thread. The
 * accept loop starts a coroutine for each socket, which does the TLS handshake when a context is
 * set, then reads the head and body, records the request and writes the reply. Test threads and
 * the server thread meet in the scripted reply and the recorded requests, both guarded by one
 * mutex and handed over as copies. A connection that fails before its request is complete ends
 * unrecorded and unanswered.
 */
#include "fake_code_service.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cctype>
#include <charconv>
#include <stdexcept>

namespace brv::testing {
namespace {

using asio::ip::tcp;

// Bounds the read of the head: without a blank line within 64 KiB the read ends in an error and
// the connection closes without a reply.
constexpr size_t kMaxHead = 64 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, so bytes above 127 go through unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Parses the request line and the headers of `head` (which ends with the blank line).
bool parse_head(std::string_view head, RecordedRequest& out) {
  size_t eol = head.find("\r\n");
  if (eol == std::string_view::npos) return false;
  std::string_view line = head.substr(0, eol);
  // The target is what lies between the first and the last space: "GET /a HTTP/1.1" has them at 3
  // and 6, which gives the two characters from 4, "/a". With fewer than two spaces the request is
  // refused.
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  out.method = std::string(line.substr(0, sp1));
  out.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  head.remove_prefix(eol + 2);
  while (!head.empty()) {
    eol = head.find("\r\n");
    // An empty line is the end of the head.
    if (eol == std::string_view::npos || eol == 0) break;
    line = head.substr(0, eol);
    size_t colon = line.find(':');
    // A line without a colon is skipped and the rest still parsed.
    if (colon != std::string_view::npos) {
      out.headers.emplace_back(lower(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    head.remove_prefix(eol + 2);
  }
  return true;
}

// Reads and discards until the read fails, which includes the client's orderly close. A template,
// so that it takes plain and TLS streams alike.
template <class Stream>
asio::awaitable<void> wait_for_hangup(Stream& stream) {
  char sink[256];
  asio::error_code ec;
  while (!ec) co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
}

// A fresh P-256 key and a self-signed certificate for 127.0.0.1, valid for a day.
std::unique_ptr<asio::ssl::context> self_signed_context() {
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (key == nullptr || cert == nullptr) throw std::runtime_error("cannot make a test certificate");
  // The field counts from zero, so 2 means X.509 version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starts an hour in the past, so a small clock difference does not make the certificate not yet
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  // Issuer equal to subject, and signed below with its own key: this makes it self-signed.
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  // The signature covers the fields set above, so it comes after them.
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX_use_certificate(ctx->native_handle(), cert);
  SSL_CTX_use_PrivateKey(ctx->native_handle(), key);
  // The context holds its own references to the certificate and key; these calls release only the
  // local ones.
  X509_free(cert);
  EVP_PKEY_free(key);
  return ctx;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

struct FakeCodeService::Session {
  template <class Stream>
  static asio::awaitable<void> serve(FakeCodeService* service, Stream& stream) {
    asio::error_code ec;
    auto tok = asio::redirect_error(asio::use_awaitable, ec);
    std::string buf;
    // The read may take in bytes past the blank line. head_len ends just after that line, and the
    // rest of buf is the start of the body.
    const size_t head_len = co_await asio::async_read_until(stream, asio::dynamic_buffer(buf, kMaxHead), "\r\n\r\n", tok);
    if (ec) co_return;
    RecordedRequest request;
    if (!parse_head(std::string_view(buf).substr(0, head_len), request)) co_return;
    size_t content_length = 0;
    if (auto cl = request.header("content-length")) {
      // A value that is not a number leaves the length at 0, so the request counts as having no
      // body.
      std::from_chars(cl->data(), cl->data() + cl->size(), content_length);
    }
    // A client that sends this header may hold its body back until it sees the interim answer, so
    // that must go out before the body is read.
    if (auto expect = request.header("expect"); expect && lower(*expect) == "100-continue") {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await asio::async_write(stream, asio::buffer(kContinue), tok);
      if (ec) co_return;
    }
    std::string body = buf.substr(head_len);
    if (body.size() < content_length) {
      // Only the missing part is read: with a length of 10 and 4 bytes already here, 6 more are
      // awaited and placed after them.
      const size_t have = body.size();
      body.resize(content_length);
      co_await asio::async_read(stream, asio::buffer(body.data() + have, content_length - have), tok);
      if (ec) co_return;
    }
    // Drops anything received beyond the announced length.
    body.resize(content_length);
    request.body = std::move(body);
    // Recorded before any reply is sent, so a client that has its answer finds its request in
    // requests(), and held requests are listed too.
    service->record(std::move(request));

    const FakeReply reply = service->current_reply();
    if (reply.hold == FakeReply::Hold::kBeforeHead) {
      co_await wait_for_hangup(stream);
      co_return;
    }
    // Inside a held body, 1000 bytes that never come are added: "{}" is announced as 1002, so the
    // client goes on waiting after the first 2.
    const size_t announced = reply.body.size() + (reply.hold == FakeReply::Hold::kInsideBody ? 1000 : 0);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                      " Fake\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(announced) + "\r\n\r\n" + reply.body;
    co_await asio::async_write(stream, asio::buffer(out), tok);
    if (ec) co_return;
    // The client closes once it has what it wants (or gives up inside a held body).
    co_await wait_for_hangup(stream);
  }

  static asio::awaitable<void> run(FakeCodeService* service, tcp::socket socket) {
    if (!service->tls_) {
      co_await serve(service, socket);
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *service->tls_);
    asio::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    // A client that breaks off the handshake leaves no recorded request.
    if (ec) co_return;
    co_await serve(service, stream);
  }

  static asio::awaitable<void> accept_loop(FakeCodeService* service) {
    while (true) {
      asio::error_code ec;
      tcp::socket socket = co_await service->acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // A coroutine of its own for each connection, so a held one does not keep others from being
      // accepted.
      asio::co_spawn(service->io_, run(service, std::move(socket)), asio::detached);
    }
  }
};

FakeCodeService::FakeCodeService(Transport transport)
    : tls_(transport == Transport::kSelfSignedTls ? self_signed_context() : nullptr),
      acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
  // The acceptor was bound to port 0, so the real port is known only from its local endpoint. It
  // already listens here, and clients can connect once the constructor returns.
  port_ = acceptor_.local_endpoint().port();
  // Must be queued before the thread starts, since run() returns at once when the io_context has
  // no work.
  asio::co_spawn(io_, Session::accept_loop(this), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

FakeCodeService::~FakeCodeService() {
  // Makes run() return even while connections are held; the join then ensures that no coroutine is
  // running when the members are destroyed.
  io_.stop();
  thread_.join();
}

std::string FakeCodeService::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeCodeService::reply_with(FakeReply reply) {
  std::lock_guard lock(mu_);
  reply_ = std::move(reply);
}

std::vector<RecordedRequest> FakeCodeService::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

FakeReply FakeCodeService::current_reply() const {
  std::lock_guard lock(mu_);
  return reply_;
}

void FakeCodeService::record(RecordedRequest request) {
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(request));
}

}  // namespace brv::testing
