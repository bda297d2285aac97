/*
 * Gives relay connections one stream interface over plain TCP or GnuTLS, so callers handshake,
 * read, write and close the same way on both. The make_ functions take over a socket and return a
 * channel; handshake() must succeed before data flows over TLS. In the TLS case GnuTLS does the
 * socket I/O itself on the raw descriptor, and asio only waits for readiness when GnuTLS reports
 * that it would block. In both channels read_some returns 0 for the end of the stream and an error
 * for a failure. TlsCredentials is shared and frees its GnuTLS handle with the last owner.
 */
#include "p2p/relay/stream_channel.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

namespace brv::relay {
namespace {

// Makes co_await return the error code as part of a tuple instead of throwing, so each failure can
// become a Status or Result.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

Error io_error(std::string_view step, const std::error_code& ec) {
  return Error(fmt::format("{}: {}", step, ec.message()), ErrorKind::kIo);
}

Error tls_error(std::string_view step, int rv) {
  return Error(fmt::format("{}: {}", step, gnutls_strerror(rv)), ErrorKind::kIo);
}

class PlainChannel final : public StreamChannel {
 public:
  explicit PlainChannel(asio::ip::tcp::socket s) : sock_(std::move(s)) {}

  asio::awaitable<Status> handshake() override { co_return ok_status(); }

  asio::awaitable<Result<size_t>> read_some(std::span<uint8_t> buf) override {
    auto [ec, n] = co_await sock_.async_read_some(asio::buffer(buf.data(), buf.size()), kTuple);
    // The peer closing is not a failure: it is reported as 0 bytes, so callers must pass a
    // non-empty buffer to tell the two apart.
    if (ec == asio::error::eof) co_return size_t{0};
    if (ec) co_return io_error("reading from the relay stream", ec);
    co_return n;
  }

  asio::awaitable<Status> write_all(ByteSpan data) override {
    // async_write repeats partial writes itself and completes only when all of data is sent or an
    // error occurs. The bytes must stay valid until then.
    auto [ec, n] = co_await asio::async_write(sock_, asio::buffer(data.data(), data.size()), kTuple);
    if (ec) co_return io_error("writing to the relay stream", ec);
    co_return ok_status();
  }

  void close() override {
    std::error_code ec;
    // Errors are ignored because the socket may already be disconnected. Closing also cancels a
    // pending read or write, which then returns an I/O error.
    sock_.shutdown(asio::socket_base::shutdown_both, ec);
    sock_.close(ec);
  }

 private:
  asio::ip::tcp::socket sock_;
};

// Registers its own address with GnuTLS, so it must not move after init(); the factories keep it
// on the heap behind a unique_ptr.
class TlsChannel final : public StreamChannel {
 public:
  TlsChannel(asio::ip::tcp::socket s, std::shared_ptr<TlsCredentials> cred)
      : sock_(std::move(s)), cred_(std::move(cred)) {}
  gnutls_certificate_credentials_t cred() const { return cred_->get(); }
  ~TlsChannel() override {
    // Runs before the members are destroyed, so the credentials and the host name still exist
    // while the session is torn down. session_ is null if init() never created one.
    if (session_) gnutls_deinit(session_);
  }

  // Must succeed before any other use of the session. GNUTLS_NONBLOCK and the non-blocking socket
  // belong together: without the latter a GnuTLS call could block the whole thread instead of
  // returning GNUTLS_E_AGAIN.
  Status init(unsigned flags, gnutls_certificate_credentials_t cred) {
    int rv = gnutls_init(&session_, flags | GNUTLS_NONBLOCK);
    if (rv < 0) return tls_error("starting TLS", rv);
    rv = gnutls_set_default_priority(session_);
    if (rv >= 0) rv = gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, cred);
    if (rv < 0) return tls_error("configuring TLS", rv);
    std::error_code ec;
    sock_.non_blocking(true, ec);
    if (ec) return io_error("making the socket non-blocking", ec);
    // GnuTLS only borrows the descriptor; sock_ still owns and closes it.
    gnutls_transport_set_int(session_, sock_.native_handle());
    gnutls_session_set_ptr(session_, this);
    gnutls_handshake_set_hook_function(session_, GNUTLS_HANDSHAKE_ANY, GNUTLS_HOOK_POST, &TlsChannel::on_message);
    return ok_status();
  }

  gnutls_session_t session() { return session_; }
  // GnuTLS keeps the name it verifies the certificate against by pointer: the channel holds it.
  void verify_host(std::string host) {
    verify_host_ = std::move(host);
    gnutls_session_set_verify_cert(session_, verify_host_.c_str(), 0);
  }

  asio::awaitable<Status> handshake() override {
    for (;;) {
      // Checked on every round because close() may run while the coroutine is suspended, and
      // GnuTLS would then use a descriptor number that is closed or already reused.
      if (closed_) co_return Error("relay stream closed", ErrorKind::kClosed);
      int rv = gnutls_handshake(session_);
      if (rv >= 0) co_return ok_status();
      if (rv != GNUTLS_E_AGAIN && rv != GNUTLS_E_INTERRUPTED) {
        if (rv == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
          co_return Error("the relay's TLS certificate is not trusted", ErrorKind::kRefused);
        }
        co_return tls_error("TLS handshake", rv);
      }
      // A handshake can stall in either direction, and waiting for the wrong one could hang: 1
      // means GnuTLS was stopped while writing, 0 while reading.
      bool want_write = gnutls_record_get_direction(session_) == 1;
      auto [ec] = co_await sock_.async_wait(want_write ? asio::socket_base::wait_write : asio::socket_base::wait_read,
                                            kTuple);
      if (ec) co_return io_error("TLS handshake", ec);
    }
  }

  asio::awaitable<Result<size_t>> read_some(std::span<uint8_t> buf) override {
    for (;;) {
      if (closed_) co_return Error("relay stream closed", ErrorKind::kClosed);
      // Receive is tried before any wait because GnuTLS may already hold decrypted data, for which
      // the socket would never become readable.
      ssize_t rv = gnutls_record_recv(session_, buf.data(), buf.size());
      if (rv >= 0) co_return static_cast<size_t>(rv);
      // The peer closed TCP without a TLS close_notify. That counts as the end of the stream, as
      // in the plain channel, so only the framing above can tell whether a message was cut off.
      if (rv == GNUTLS_E_PREMATURE_TERMINATION) co_return size_t{0};
      if (rv != GNUTLS_E_AGAIN && rv != GNUTLS_E_INTERRUPTED) co_return tls_error("reading from the relay stream", int(rv));
      auto [ec] = co_await sock_.async_wait(asio::socket_base::wait_read, kTuple);
      if (ec) co_return io_error("reading from the relay stream", ec);
    }
  }

  asio::awaitable<Status> write_all(ByteSpan data) override {
    while (!data.empty()) {
      if (closed_) co_return Error("relay stream closed", ErrorKind::kClosed);
      // One call sends at most one record, up to 16384 bytes, so 40000 bytes take at least three
      // rounds. After GNUTLS_E_AGAIN data is unchanged, as GnuTLS expects the retry to pass the
      // same buffer.
      ssize_t rv = gnutls_record_send(session_, data.data(), data.size());
      if (rv > 0) {
        data = data.subspan(static_cast<size_t>(rv));
        continue;
      }
      if (rv != GNUTLS_E_AGAIN && rv != GNUTLS_E_INTERRUPTED) co_return tls_error("writing to the relay stream", int(rv));
      auto [ec] = co_await sock_.async_wait(asio::socket_base::wait_write, kTuple);
      if (ec) co_return io_error("writing to the relay stream", ec);
    }
    co_return ok_status();
  }

  // Sends no close_notify, so a TlsChannel at the other end sees a premature termination and reads
  // it as 0.
  void close() override {
    if (closed_) return;
    closed_ = true;
    std::error_code ec;
    sock_.shutdown(asio::socket_base::shutdown_both, ec);
    sock_.close(ec);
  }

 private:
  // GnuTLS calls this inside gnutls_handshake, after each handshake message sent or received.
  static int on_message(gnutls_session_t session, unsigned, unsigned, unsigned incoming, const gnutls_datum_t*) {
    auto* self = static_cast<TlsChannel*>(gnutls_session_get_ptr(session));
    // Only received messages count as progress, so our own sends do not trigger the callback.
    if (incoming && self && self->on_progress_) self->on_progress_();
    return 0;
  }

  asio::ip::tcp::socket sock_;
  std::shared_ptr<TlsCredentials> cred_;  // outlives the session that uses it
  gnutls_session_t session_ = nullptr;
  std::string verify_host_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<StreamChannel> make_plain_channel(asio::ip::tcp::socket sock) {
  return std::make_unique<PlainChannel>(std::move(sock));
}

Result<std::shared_ptr<TlsCredentials>> TlsCredentials::load(const std::string& cert_file,
                                                                         const std::string& key_file) {
  // Wrapping the object before allocating lets its destructor free the credentials when a later
  // step fails.
  std::shared_ptr<TlsCredentials> self(new TlsCredentials());
  int rv = gnutls_certificate_allocate_credentials(&self->cred_);
  if (rv < 0) return tls_error("allocating TLS credentials", rv);
  rv = gnutls_certificate_set_x509_key_file(self->cred_, cert_file.c_str(), key_file.c_str(), GNUTLS_X509_FMT_PEM);
  if (rv < 0) return tls_error("loading the certificate and key", rv);
  return self;
}

// Takes ownership: the caller may go on using the handle but must not free it.
std::shared_ptr<TlsCredentials> TlsCredentials::adopt(gnutls_certificate_credentials_t cred) {
  std::shared_ptr<TlsCredentials> self(new TlsCredentials());
  self->cred_ = cred;
  return self;
}

TlsCredentials::~TlsCredentials() {
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

Result<std::unique_ptr<StreamChannel>> make_tls_server_channel(asio::ip::tcp::socket sock,
                                                               std::shared_ptr<TlsCredentials> cred) {
  auto ch = std::make_unique<TlsChannel>(std::move(sock), std::move(cred));
  // cred was moved into the channel above, so the handle is read back from there.
  BRV_CHECK(ch->init(GNUTLS_SERVER, ch->cred()));
  return std::unique_ptr<StreamChannel>(std::move(ch));
}

Result<std::unique_ptr<StreamChannel>> make_tls_client_channel(asio::ip::tcp::socket sock, const std::string& host,
                                                               const std::optional<std::string>& trust_file) {
  gnutls_certificate_credentials_t raw = nullptr;
  int rv = gnutls_certificate_allocate_credentials(&raw);
  if (rv < 0) return tls_error("allocating TLS credentials", rv);
  // Adopted at once so that the error returns below free it. raw stays usable because the channel
  // keeps cred alive.
  std::shared_ptr<TlsCredentials> cred = TlsCredentials::adopt(raw);
  // A trust file replaces the system's trusted certificates and is not added to them.
  rv = trust_file ? gnutls_certificate_set_x509_trust_file(raw, trust_file->c_str(), GNUTLS_X509_FMT_PEM)
                  : gnutls_certificate_set_x509_system_trust(raw);
  if (rv < 0) return tls_error("loading trusted certificates", rv);
  auto ch = std::make_unique<TlsChannel>(std::move(sock), std::move(cred));
  BRV_CHECK(ch->init(GNUTLS_CLIENT, raw));
  // Tells the server which name is wanted, so it can choose a certificate; this alone verifies
  // nothing.
  gnutls_server_name_set(ch->session(), GNUTLS_NAME_DNS, host.data(), host.size());
  // The certificate must be valid for the relay's host name.
  ch->verify_host(host);
  return std::unique_ptr<StreamChannel>(std::move(ch));
}

}  // namespace brv::relay
