#include "fake_code_service.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cctype>
#include <charconv>

namespace brv::testing {
namespace {

using asio::ip::tcp;

constexpr size_t kMaxHead = 64 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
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
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  out.method = std::string(line.substr(0, sp1));
  out.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  head.remove_prefix(eol + 2);
  while (!head.empty()) {
    eol = head.find("\r\n");
    if (eol == std::string_view::npos || eol == 0) break;
    line = head.substr(0, eol);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      out.headers.emplace_back(lower(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    head.remove_prefix(eol + 2);
  }
  return true;
}

asio::awaitable<void> wait_for_hangup(tcp::socket& socket) {
  char sink[256];
  asio::error_code ec;
  while (!ec) co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

struct FakeCodeService::Session {
  static asio::awaitable<void> run(FakeCodeService* service, tcp::socket socket) {
    asio::error_code ec;
    auto tok = asio::redirect_error(asio::use_awaitable, ec);
    std::string buf;
    const size_t head_len = co_await asio::async_read_until(socket, asio::dynamic_buffer(buf, kMaxHead), "\r\n\r\n", tok);
    if (ec) co_return;
    RecordedRequest request;
    if (!parse_head(std::string_view(buf).substr(0, head_len), request)) co_return;
    size_t content_length = 0;
    if (auto cl = request.header("content-length")) {
      std::from_chars(cl->data(), cl->data() + cl->size(), content_length);
    }
    if (auto expect = request.header("expect"); expect && lower(*expect) == "100-continue") {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await asio::async_write(socket, asio::buffer(kContinue), tok);
      if (ec) co_return;
    }
    std::string body = buf.substr(head_len);
    if (body.size() < content_length) {
      const size_t have = body.size();
      body.resize(content_length);
      co_await asio::async_read(socket, asio::buffer(body.data() + have, content_length - have), tok);
      if (ec) co_return;
    }
    body.resize(content_length);
    request.body = std::move(body);
    service->record(std::move(request));

    const FakeReply reply = service->current_reply();
    if (reply.hold == FakeReply::Hold::kBeforeHead) {
      co_await wait_for_hangup(socket);
      co_return;
    }
    const size_t announced = reply.body.size() + (reply.hold == FakeReply::Hold::kInsideBody ? 1000 : 0);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                      " Fake\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(announced) + "\r\n\r\n" + reply.body;
    co_await asio::async_write(socket, asio::buffer(out), tok);
    if (ec) co_return;
    if (reply.hold == FakeReply::Hold::kInsideBody) {
      co_await wait_for_hangup(socket);
      co_return;
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
    co_await wait_for_hangup(socket);
  }

  static asio::awaitable<void> accept_loop(FakeCodeService* service) {
    while (true) {
      asio::error_code ec;
      tcp::socket socket = co_await service->acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(service->io_, run(service, std::move(socket)), asio::detached);
    }
  }
};

FakeCodeService::FakeCodeService()
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(io_, Session::accept_loop(this), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

FakeCodeService::~FakeCodeService() {
  io_.stop();
  thread_.join();
}

std::string FakeCodeService::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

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
