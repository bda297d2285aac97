/*
 * Holds one stream to the relay from a single strand, so its state needs no locks. run() loops
 * over attempts, giving each a new Session, a watchdog() for the deadlines and session(), which
 * dials, upgrades, answers the challenge and dispatches incoming frames. Once the relay accepts
 * the key, write_loop() drains the queue that send() and the watchdog fill. A failure in any of
 * them leads to end_session(), which the others notice through the shared Session; run() then
 * waits and tries again until stop().
 */
#include "p2p/relay/relay_client.h"

#include <array>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/random.h"
#include "p2p/relay/frame_queue.h"
#include "p2p/relay/http_upgrade.h"
#include "p2p/relay/relay_target.h"

namespace brv::relay {
namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr size_t kWriteBatch = 64 * 1024;

Error io_error(std::string_view step, const std::error_code& ec) {
  return Error(fmt::format("{}: {}", step, ec.message()), ErrorKind::kIo);
}

}  // namespace

// State of one attempt. Each coroutine holds its own shared_ptr, so one that wakes late finds its
// own finished session, not the one that replaced it.
struct RelayClient::Session {
  explicit Session(const RelayStrand& s) : sock(s), out(s) {}
  asio::ip::tcp::socket sock;
  std::unique_ptr<StreamChannel> ch;
  bool dialled = false;  // the TCP connection is open
  bool authed = false;
  bool ended = false;
  FrameQueue out;
  Clock::time_point started, last_rx, last_keep_alive;
  std::optional<Clock::time_point> echo_sent;  // an echo waits for any frame from the relay
};

RelayClient::RelayClient(RelayStrand strand, RelayClientConfig config, RelayClientEvents events)
    : strand_(std::move(strand)), config_(std::move(config)), events_(std::move(events)) {}

RelayClient::~RelayClient() = default;

// The object must live in a shared_ptr because run() calls shared_from_this(); make_shared cannot
// reach the private constructor.
std::shared_ptr<RelayClient> RelayClient::create(RelayStrand strand, RelayClientConfig config,
                                                 RelayClientEvents events) {
  return std::shared_ptr<RelayClient>(new RelayClient(std::move(strand), std::move(config), std::move(events)));
}

void RelayClient::start() {
  if (started_) return;
  started_ = true;
  asio::co_spawn(strand_, run(), asio::detached);
}

// Final: started_ stays set, so a later start() does nothing. run() sees stopped_ when its current
// wait returns.
void RelayClient::stop() {
  stopped_ = true;
  if (current_) end_session(*current_);
  set_online(false);
}

bool RelayClient::send(const p2p::EndpointId& to, ByteSpan datagram) {
  // An oversized datagram must not reach the stream: the relay's FrameReader would refuse its
  // length and the whole connection would be dropped.
  if (!online_ || !current_ || datagram.size() > kMaxDatagram) return false;
  Session& s = *current_;
  if (s.out.frames() >= config_.queue_max_packets) return false;
  s.out.push(encode_packet_frame(FrameType::kSendPacket, to, datagram));
  return true;
}

void RelayClient::set_online(bool on) {
  if (online_ == on) return;
  // Set before the callback, so a handler that calls online(), send() or stop() works with the new
  // state.
  online_ = on;
  if (events_.on_online) events_.on_online(on);
}

void RelayClient::end_session(Session& s) {
  if (s.ended) return;
  s.ended = true;
  std::error_code ec;
  // The channel owns the socket once session() has moved it in; before that, closing the bare
  // socket cancels a connect in progress.
  if (s.ch) {
    s.ch->close();
  } else {
    s.sock.close(ec);
  }
  s.out.close();
}

asio::awaitable<void> RelayClient::run() {
  // Keeps the client alive while the loop runs, so dropping the last outside pointer does not end
  // it; stop() does.
  auto self = shared_from_this();
  int failures = 0;
  while (!stopped_) {
    auto s = std::make_shared<Session>(strand_);
    s->started = s->last_rx = s->last_keep_alive = config_.clock->now();
    current_ = s;
    asio::co_spawn(strand_, watchdog(s), asio::detached);
    Status st = co_await session(s);
    end_session(*s);
    if (current_ == s) current_.reset();
    bool was_up = s->authed;
    set_online(false);
    relay_udp_.reset();
    if (!st.ok()) last_error_ = std::move(st).error();
    if (stopped_) break;
    // A stream that was up starts the back-off afresh; failed attempts double it up to the limit.
    failures = was_up ? 0 : failures + 1;
    // With the defaults, a stream that was up waits 200 ms; failures in a row wait 400, 800, 1600,
    // then 2000 ms. The exponent stops at 16 so a long outage cannot overflow the shift.
    auto delay = config_.backoff_initial * (1LL << std::min(failures, 16));
    delay = std::min<std::chrono::milliseconds>(delay, config_.backoff_max);
    uint8_t jitter = 0;
    secure_random_fill({&jitter, 1});
    // Added after the cap, so the wait can pass backoff_max: 2000 ms with jitter 255 becomes 2498
    // ms.
    delay += delay * jitter / 1024;  // up to +25 %, so many clients do not retry in step
    co_await config_.clock->sleep_for(delay);
  }
}

// Has no successful return: the receive loop ends only with an error, and an orderly close by the
// relay counts as one.
asio::awaitable<Status> RelayClient::session(std::shared_ptr<Session> s) {
  BRV_CO_TRY(RelayTarget target, relay_target(config_.url));
  if (target.host.ends_with(".invalid")) {
    // Reserved names never resolve; do not ask the resolver.
    co_return Error(fmt::format("relay host {} does not exist", target.host), ErrorKind::kNotFound);
  }
  asio::ip::tcp::resolver resolver(strand_);
  auto [rec, results] = co_await resolver.async_resolve(target.host, std::to_string(target.port), kTuple);
  if (rec) co_return io_error(fmt::format("resolving relay host {}", target.host), rec);
  // The session may have ended during the lookup, which closing the socket does not cancel.
  // async_connect opens the socket itself, so going on would dial for a dead session.
  if (s->ended) co_return Error("relay connection stopped", ErrorKind::kCancelled);
  auto [cec, where] = co_await asio::async_connect(s->sock, results, kTuple);
  if (cec) co_return io_error("connecting to the relay", cec);
  s->dialled = true;
  std::error_code ec;
  s->sock.set_option(asio::ip::tcp::no_delay(true), ec);
  asio::ip::udp::endpoint udp_addr(where.address(), where.port());
  if (target.tls) {
    BRV_CO_TRY(s->ch, make_tls_client_channel(std::move(s->sock), target.host, config_.trust_file));
  } else {
    s->ch = make_plain_channel(std::move(s->sock));
  }
  // An end that came before the channel existed closed only the bare socket, and end_session()
  // acts just once, so it must be caught here.
  if (s->ended) co_return Error("relay connection stopped", ErrorKind::kCancelled);
  BRV_CO_CHECK(co_await s->ch->handshake());
  std::string req = upgrade_request(target.host);
  BRV_CO_CHECK(co_await s->ch->write_all(as_bytes(req)));
  BRV_CO_TRY(HttpHead head, co_await read_http_head(*s->ch));
  if (is_too_many_response(head.head)) {
    co_return Error("the relay refused the connection: too many connections from this address", ErrorKind::kRefused);
  }
  if (!is_upgrade_response(head.head)) co_return Error("the server is not a relay", ErrorKind::kRefused);

  FrameReader reader;
  // The relay sends its hello in the same write as the upgrade response, so the challenge may
  // already sit behind the HTTP head.
  reader.feed(head.rest);
  std::array<uint8_t, 16 * 1024> buf;
  for (;;) {
    // Checked before each frame, since an event handler may have called stop() during the previous
    // one.
    if (s->ended) co_return Error("relay connection stopped", ErrorKind::kCancelled);
    BRV_CO_TRY(std::optional<Frame> next, reader.next());
    if (!next) {
      BRV_CO_TRY(size_t got, co_await s->ch->read_some(buf));
      if (got == 0) co_return Error("the relay closed the connection", ErrorKind::kClosed);
      s->last_rx = config_.clock->now();
      reader.feed(ByteSpan(buf.data(), got));
      continue;
    }
    Frame& f = *next;
    switch (f.type) {
      case FrameType::kServerHello: {
        // The size check comes first: it makes payload[0] and the 32-byte span below valid.
        if (f.payload.size() != 1 + kChallengeLen || f.payload[0] != kProtocolVersion) {
          co_return Error("the relay speaks another protocol version", ErrorKind::kUnsupported);
        }
        std::span<const uint8_t, kChallengeLen> challenge(f.payload.data() + 1, kChallengeLen);
        BRV_CO_TRY(Bytes sig, config_.sign(challenge));
        Bytes payload(config_.id.bytes.begin(), config_.id.bytes.end());
        payload.insert(payload.end(), sig.begin(), sig.end());
        // 96 bytes of payload, id then signature; the relay refuses any other size. Written
        // directly because the queue has no writer until kAuthOk.
        Bytes frame = encode_frame(FrameType::kClientAuth, payload);
        BRV_CO_CHECK(co_await s->ch->write_all(frame));
        break;
      }
      case FrameType::kAuthOk: {
        // A repeated kAuthOk must not start a second writer on the same channel.
        if (s->authed) break;
        s->authed = true;
        // Set before set_online(), so an on_online handler can already read relay_udp().
        relay_udp_ = udp_addr;
        asio::co_spawn(strand_, write_loop(s), asio::detached);
        set_online(true);
        break;
      }
      case FrameType::kRefused: {
        std::string reason(f.payload.begin(), f.payload.end());
        co_return Error(fmt::format("the relay refused the connection: {}", reason), ErrorKind::kRefused);
      }
      case FrameType::kRecvPacket: {
        if (!s->authed) break;
        auto pkt = decode_packet_payload(f.payload);
        // Only the relay can say a datagram came from our own id: it is our echo, which has done its
        // work by arriving.
        if (!pkt.ok() || pkt.value().peer == config_.id) break;
        // The datagram points into this frame's payload, so a handler that keeps it must copy it.
        if (events_.on_packet) events_.on_packet(pkt.value().peer, pkt.value().datagram);
        break;
      }
      case FrameType::kPeerGone: {
        if (f.payload.size() == 32 && events_.on_peer_gone) {
          p2p::EndpointId id;
          std::copy(f.payload.begin(), f.payload.end(), id.bytes.begin());
          events_.on_peer_gone(id);
        }
        break;
      }
      default:
        break;  // keep-alives only refresh last_rx
    }
  }
}

asio::awaitable<void> RelayClient::write_loop(std::shared_ptr<Session> s) {
  auto self = shared_from_this();
  co_await s->out.write_to(*s->ch, kWriteBatch);
  end_session(*s);
}

// Sleeps until the nearest deadline, then works it out again from the current timestamps, so
// arriving traffic need not reset a timer.
asio::awaitable<void> RelayClient::watchdog(std::shared_ptr<Session> s) {
  auto self = shared_from_this();
  const Clock& clock = *config_.clock;
  while (!s->ended) {
    auto now = clock.now();
    if (!s->authed) {
      // Both limits count from started. With the defaults the TCP connection must open within 3 s;
      // once dialled, only the 10 s limit remains.
      const bool dial_late = !s->dialled && now - s->started >= config_.dial_timeout;
      if (dial_late || now - s->started >= config_.connect_timeout) {
        last_error_ = Error(dial_late ? "connecting to the relay timed out" : "joining the relay timed out",
                            ErrorKind::kTimeout);
        end_session(*s);
        break;
      }
      auto next = s->started + config_.connect_timeout;
      if (!s->dialled) next = std::min(next, s->started + config_.dial_timeout);
      co_await clock.sleep_until(next);
      continue;
    }
    if (s->echo_sent && s->last_rx > *s->echo_sent) s->echo_sent.reset();
    // With the defaults, 3 s of silence sends an echo and 3 s more gives up, long before the 45 s
    // idle limit.
    if (now - s->last_rx >= config_.idle_timeout || (s->echo_sent && now - *s->echo_sent >= config_.echo_timeout)) {
      last_error_ = Error("the relay connection fell silent", ErrorKind::kTimeout);
      end_session(*s);
      break;
    }
    if (!s->echo_sent && now - s->last_rx >= config_.echo_after) {
      s->echo_sent = now;
      static constexpr uint8_t kEcho[] = {0};
      // The relay forwards this packet back to us like any other. It skips the queue limit in
      // send(), so a full queue cannot suppress it.
      s->out.push(encode_packet_frame(FrameType::kSendPacket, config_.id, kEcho));
    }
    if (now - s->last_keep_alive >= config_.keep_alive) {
      s->last_keep_alive = now;
      s->out.push(encode_frame(FrameType::kKeepAlive, {}));
    }
    auto next = std::min(s->last_rx + config_.idle_timeout, s->last_keep_alive + config_.keep_alive);
    next = std::min(next, s->echo_sent ? *s->echo_sent + config_.echo_timeout : s->last_rx + config_.echo_after);
    co_await clock.sleep_until(next);
  }
}

}  // namespace brv::relay
