// A byte stream to or from a relay: plain TCP (http:// relays, loopback tests) or TLS over TCP
// through GnuTLS (https://). All calls on one channel come from one strand; a read and a write may be
// pending at the same time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <gnutls/gnutls.h>

#include "base/bytes.h"
#include "base/result.h"

namespace brv::relay {

class StreamChannel {
 public:
  virtual ~StreamChannel() = default;
  // Called on the channel's strand, during handshake(), each time a handshake message of the peer has
  // arrived whole (TLS only): a server tells a handshake that moves from one that stalls by it.
  void set_handshake_progress(std::function<void()> fn) { on_progress_ = std::move(fn); }
  // The TLS handshake; nothing for plain streams. Must finish before reads and writes.
  virtual asio::awaitable<Status> handshake() = 0;
  // Some bytes, or 0 at a clean end of the stream.
  virtual asio::awaitable<Result<size_t>> read_some(std::span<uint8_t> buf) = 0;
  virtual asio::awaitable<Status> write_all(ByteSpan data) = 0;
  // Ends pending reads and writes with an error. Safe to call twice.
  virtual void close() = 0;

 protected:
  std::function<void()> on_progress_;
};

std::unique_ptr<StreamChannel> make_plain_channel(asio::ip::tcp::socket sock);

// GnuTLS certificate credentials: the relay server's certificate chain and key loaded once from PEM
// files, or a client's trust store. Any thread.
class TlsCredentials {
 public:
  static Result<std::shared_ptr<TlsCredentials>> load(const std::string& cert_file, const std::string& key_file);
  // Takes ownership of `cred`.
  static std::shared_ptr<TlsCredentials> adopt(gnutls_certificate_credentials_t cred);
  ~TlsCredentials();
  gnutls_certificate_credentials_t get() const { return cred_; }

 private:
  TlsCredentials() = default;
  gnutls_certificate_credentials_t cred_ = nullptr;
};

Result<std::unique_ptr<StreamChannel>> make_tls_server_channel(asio::ip::tcp::socket sock,
                                                               std::shared_ptr<TlsCredentials> cred);
// The handshake verifies the server's certificate for `host` against the system's trust store, or
// against `trust_file` (PEM) when given.
Result<std::unique_ptr<StreamChannel>> make_tls_client_channel(asio::ip::tcp::socket sock, const std::string& host,
                                                               const std::optional<std::string>& trust_file);

}  // namespace brv::relay
