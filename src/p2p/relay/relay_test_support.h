// Test helpers: a relay client with its own identity whose events are recorded for the test thread, and
// a TLS certificate for a relay on loopback.
#pragma once

#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <asio/post.hpp>
#include <fmt/format.h>
#include <gnutls/x509.h>
#include <unistd.h>

#include "lazy/gnutls_memory.h"
#include "p2p/identity.h"
#include "p2p/relay/relay_auth.h"
#include "p2p/relay/relay_client.h"
#include "runtime/runtime.h"

namespace brv::relay::testing {

// Two sides meet here: RelayClient work runs on strand_, and its callbacks record events under mu_
// and wake cv_, where the test thread waits. After construction, methods that touch client_ post
// to the strand and block on a promise, so calling them from the strand would deadlock. The
// runtime must keep running handlers until the destructor returns.
class RecordingClient {
 public:
  RecordingClient(Runtime& rt, std::string url, const Clock& clock,
                  std::shared_ptr<const p2p::Identity> signer = nullptr,
                  std::optional<std::string> trust_file = std::nullopt)
      : strand_(asio::make_strand(rt.executor())) {
    identity_ = p2p::Identity::generate().value();
    // With a signer given, the client still claims its own new id but answers the challenge with
    // the signer's key, so id and signature do not match.
    auto key = signer ? signer : identity_;
    RelayClientConfig cfg;
    cfg.url = std::move(url);
    cfg.id = identity_->id();
    cfg.sign = [key](std::span<const uint8_t, kChallengeLen> ch) { return sign_challenge(key->credentials(), ch); };
    // Kept as a pointer, so the clock must outlive this object.
    cfg.clock = &clock;
    cfg.trust_file = std::move(trust_file);
    RelayClientEvents ev;
    ev.on_packet = [this](const p2p::EndpointId& from, ByteSpan d) {
      std::lock_guard lock(mu_);
      packets_.emplace_back(from, std::string(d.begin(), d.end()));
      cv_.notify_all();
    };
    ev.on_online = [this](bool on) {
      std::lock_guard lock(mu_);
      online_ = on;
      if (on) ++online_count_;
      cv_.notify_all();
    };
    ev.on_peer_gone = [this](const p2p::EndpointId& id) {
      std::lock_guard lock(mu_);
      gone_.push_back(id);
      cv_.notify_all();
    };
    client_ = RelayClient::create(strand_, std::move(cfg), std::move(ev));
    asio::post(strand_, [c = client_] { c->start(); });
  }
  ~RecordingClient() { stop(); }

  // Blocks until the stop has run on the strand, because the callbacks hold a raw this and the
  // destructor goes on to destroy mu_, cv_ and the queues they use.
  void stop() {
    std::promise<void> done;
    asio::post(strand_, [c = client_, &done] {
      c->stop();
      done.set_value();
    });
    done.get_future().wait();
  }

  const p2p::EndpointId& id() const { return identity_->id(); }

  bool send(const p2p::EndpointId& to, std::string data) {
    std::promise<bool> done;
    // Capturing by reference works only because get() blocks until the handler has set the result.
    asio::post(strand_, [&] { done.set_value(client_->send(to, as_bytes(data))); });
    return done.get_future().get();
  }

  // Runs pred with mu_ held, so pred reads the recorded fields directly and must not call online()
  // or anything else that locks mu_. Returns false if pred still fails after guard.
  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds guard = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, guard, [&] { return pred(); });
  }
  // Moves `clock` on in `step`s until the client is online (for the `count`th time).
  bool drive_online(ManualClock& clock, Clock::duration step, int count = 1) {
    // At most 400 rounds of 10 ms, about 4 s of real time; each short wait lets the strand react
    // to the last clock step.
    for (int i = 0; i < 400; ++i) {
      if (wait([&] { return online_ && online_count_ >= count; }, std::chrono::milliseconds(10))) return true;
      clock.advance(step);
    }
    return false;
  }
  // Polls the client's last error (kept on its strand) until it holds `text`.
  bool wait_error(const std::string& text) {
    // Errors do not signal cv_, hence the polling: 2000 rounds of 10 ms, so at least 20 s before
    // giving up.
    for (int i = 0; i < 2000; ++i) {
      if (last_error().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool wait_online(int count = 1) {
    return wait([&] { return online_ && online_count_ >= count; });
  }
  // online_ starts false, so this returns true at once before the first connection.
  bool wait_offline() {
    return wait([&] { return !online_; });
  }
  std::pair<p2p::EndpointId, std::string> next_packet() {
    std::pair<p2p::EndpointId, std::string> out;
    wait([&] { return !packets_.empty(); });
    std::lock_guard lock(mu_);
    // wait() may have timed out, and it released the lock before returning, so the queue is
    // checked again. A timeout yields a default pair.
    if (packets_.empty()) return out;
    out = packets_.front();
    packets_.pop_front();
    return out;
  }
  // gone_ is never trimmed, so a departure recorded earlier also satisfies this.
  bool wait_gone(const p2p::EndpointId& id) {
    return wait([&] { return std::find(gone_.begin(), gone_.end(), id) != gone_.end(); });
  }
  std::string last_error() {
    std::promise<std::string> done;
    asio::post(strand_, [&] { done.set_value(client_->last_error() ? client_->last_error()->joined() : ""); });
    return done.get_future().get();
  }
  bool online() {
    std::lock_guard lock(mu_);
    return online_;
  }

 private:
  RelayStrand strand_;
  std::shared_ptr<const p2p::Identity> identity_;
  std::shared_ptr<RelayClient> client_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<p2p::EndpointId, std::string>> packets_;
  std::vector<p2p::EndpointId> gone_;
  bool online_ = false;
  // Grows with each on_online(true) and never falls, so a count of 2 waits for a reconnect.
  int online_count_ = 0;
};

// A self-signed certificate for "localhost", written as PEM files into a fresh directory.
struct TestCert {
  std::filesystem::path dir, cert, key;
  TestCert() {
    // The name depends only on the process id, so keep one TestCert alive at a time: the
    // destructor removes the whole directory.
    dir = std::filesystem::temp_directory_path() / fmt::format("brv-relay-cert-{}", ::getpid());
    std::filesystem::create_directories(dir);
    cert = dir / "cert.pem";
    key = dir / "key.pem";
    gnutls_x509_privkey_t k;
    gnutls_x509_crt_t c;
    gnutls_x509_privkey_init(&k);
    gnutls_x509_privkey_generate(k, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
    gnutls_x509_crt_init(&c);
    gnutls_x509_crt_set_version(c, 3);
    const uint8_t serial[] = {1, 2, 3};
    gnutls_x509_crt_set_serial(c, serial, sizeof serial);
    time_t now = time(nullptr);
    gnutls_x509_crt_set_activation_time(c, now - 3600);
    gnutls_x509_crt_set_expiration_time(c, now + 3600);
    gnutls_x509_crt_set_dn_by_oid(c, GNUTLS_OID_X520_COMMON_NAME, 0, "localhost", 9);
    gnutls_x509_crt_set_subject_alt_name(c, GNUTLS_SAN_DNSNAME, "localhost", 9, GNUTLS_FSAN_SET);
    // Marked as a CA with no path length limit, so the same certificate can also be used as the
    // trust file.
    gnutls_x509_crt_set_basic_constraints(c, 1, -1);
    gnutls_x509_crt_set_key(c, k);
    // Passing c as its own issuer makes it self-signed. The signature covers the fields above, so
    // they must be set before this call.
    gnutls_x509_crt_sign2(c, c, k, GNUTLS_DIG_SHA256, 0);
    gnutls_datum_t out{};
    gnutls_x509_crt_export2(c, GNUTLS_X509_FMT_PEM, &out);
    // The temporary stream is closed at the end of the statement, so the file is written before
    // the buffer is released.
    std::ofstream(cert) << std::string(reinterpret_cast<char*>(out.data), out.size);
    gnutls_release(out.data);
    gnutls_x509_privkey_export2(k, GNUTLS_X509_FMT_PEM, &out);
    std::ofstream(key) << std::string(reinterpret_cast<char*>(out.data), out.size);
    gnutls_release(out.data);
    gnutls_x509_crt_deinit(c);
    gnutls_x509_privkey_deinit(k);
  }
  ~TestCert() { std::filesystem::remove_all(dir); }
};

}  // namespace brv::relay::testing
