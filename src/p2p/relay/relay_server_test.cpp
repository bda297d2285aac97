#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include <atomic>
#include <functional>

#include "net/tcp_proxy.h"
#include "p2p/relay/http_upgrade.h"
#include "p2p/path_messages.h"
#include "p2p/relay/endpoint_relay.h"
#include "p2p/relay/relay_auth.h"
#include "p2p/relay/relay_frames.h"
#include "p2p/relay/relay_server.h"
#include "p2p/relay/relay_test_support.h"

namespace brv::relay {
namespace {

using testing::RecordingClient;

class RelayServerTest : public ::testing::Test {
 protected:
  void start(RelayServerConfig cfg = {}) {
    cfg.clock = &server_clock_;
    auto s = RelayServer::start(rt_.executor(), cfg);
    ASSERT_TRUE(s.ok()) << s.error().joined();
    server_ = s.value();
  }
  void TearDown() override {
    if (server_) server_->stop();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", server_->port()); }
  // Blocks until `pred` holds (guarded against a hang).
  template <class Pred>
  bool eventually(Pred pred) {
    for (int i = 0; i < 2000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool wait_clients(size_t n) {
    return eventually([&] { return server_->stats().clients == n; });
  }
  bool wait_evicted(uint64_t n) {
    return eventually([&] { return server_->stats().evicted == n; });
  }
  // A raw TCP connection that has done the upgrade and read the server's hello.
  asio::ip::tcp::socket upgraded_socket() {
    asio::ip::tcp::socket sock(io_);
    sock.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
    asio::write(sock, asio::buffer(upgrade_request("127.0.0.1")));
    std::string head;
    asio::read_until(sock, asio::dynamic_buffer(head), "\r\n\r\n");
    return sock;
  }

  // A raw TCP connection from a chosen loopback address; every read is bounded.
  asio::ip::tcp::socket connect_from(const std::string& local) {
    asio::ip::tcp::socket sock(io_);
    sock.open(asio::ip::tcp::v4());
    sock.bind({asio::ip::make_address(local), 0});
    sock.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
    return sock;
  }
  // One read bounded by `guard`: what arrived and how the read ended (aborted after `guard`).
  std::pair<Bytes, std::error_code> read_once(asio::ip::tcp::socket& sock, std::chrono::milliseconds guard) {
    std::array<uint8_t, 4096> buf;
    size_t got = 0;
    std::error_code end;
    sock.async_read_some(asio::buffer(buf), [&](std::error_code ec, size_t n) {
      end = ec;
      got = n;
    });
    io_.restart();
    io_.run_for(guard);
    if (!io_.stopped()) {
      sock.cancel();
      io_.restart();
      io_.run();
    }
    return {Bytes(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(got)), end};
  }
  // Some bytes, or none at the end of the stream or after `guard`.
  Bytes read_some(asio::ip::tcp::socket& sock, std::chrono::milliseconds guard = std::chrono::seconds(10)) {
    return read_once(sock, guard).first;
  }
  // Whether the server ended the stream (end of stream or reset) within 10 s, with nothing sent.
  bool closed_by_server(asio::ip::tcp::socket& sock) {
    auto [bytes, end] = read_once(sock, std::chrono::seconds(10));
    return bytes.empty() && (end == asio::error::eof || end == asio::error::connection_reset);
  }
  // Whether a connection that has said nothing yet is still served: its upgrade is answered.
  bool still_served(asio::ip::tcp::socket& sock) {
    asio::write(sock, asio::buffer(upgrade_request("127.0.0.1")));
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      Bytes got = read_some(sock);
      if (got.empty()) return false;
      head.append(got.begin(), got.end());
    }
    return is_upgrade_response(head.substr(0, head.find("\r\n\r\n") + 4));
  }
  // What a relay client from `local` gets: "in" once its fresh key is accepted, else the start of the
  // server's answer ("" when closed without one). `before_auth` runs between the server's hello and the
  // client's proof.
  std::string join_from(const std::string& local, const std::function<void()>& before_auth = {}) {
    return join(connect_from(local), before_auth);
  }
  // The same over a connection opened earlier.
  std::string join(asio::ip::tcp::socket sock, const std::function<void()>& before_auth = {}) {
    asio::write(sock, asio::buffer(upgrade_request("127.0.0.1")));
    std::string head;
    FrameReader frames;
    std::optional<Frame> hello;
    while (!hello) {
      Bytes got = read_some(sock);
      if (got.empty()) return head.substr(0, 12);
      if (head.find("\r\n\r\n") == std::string::npos) {
        head.append(got.begin(), got.end());
        size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        if (!is_upgrade_response(head.substr(0, end + 4))) return head.substr(0, 12);
        frames.feed(as_bytes(std::string_view(head).substr(end + 4)));
      } else {
        frames.feed(got);
      }
      auto f = frames.next();
      if (!f.ok()) return "bad frame";
      hello = std::move(f.value());
    }
    if (hello->type != FrameType::kServerHello || hello->payload.size() != 1 + kChallengeLen) return "bad hello";
    if (before_auth) before_auth();
    auto key = p2p::Identity::generate().value();
    auto sig = sign_challenge(key->credentials(), std::span<const uint8_t, kChallengeLen>(hello->payload.data() + 1,
                                                                                         kChallengeLen));
    Bytes auth(key->id().bytes.begin(), key->id().bytes.end());
    auth.insert(auth.end(), sig.value().begin(), sig.value().end());
    asio::write(sock, asio::buffer(encode_frame(FrameType::kClientAuth, auth)));
    for (;;) {
      auto f = frames.next();
      if (!f.ok()) return "bad frame";
      if (f.value() && f.value()->type == FrameType::kAuthOk) {
        joined_.push_back(std::move(sock));  // stays connected for the rest of the test
        return "in";
      }
      if (f.value()) return "refused";
      Bytes got = read_some(sock);
      if (got.empty()) return "";
      frames.feed(got);
    }
  }

  // The clocks outlive the runtime: stop() only posts the server's end, so a connection accepted just
  // before it may still read the server's clock until the runtime's threads are joined.
  ManualClock clock_;         // the clients'
  ManualClock server_clock_;  // the server's
  Runtime rt_{{.workers = 2, .blocking_threads = 1}};
  std::shared_ptr<RelayServer> server_;
  asio::io_context io_;
  std::vector<asio::ip::tcp::socket> joined_;
};

TEST_F(RelayServerTest, ForwardsDatagramsBetweenAuthenticatedIds) {
  start();
  RecordingClient a(rt_, url(), clock_), b(rt_, url(), clock_);
  ASSERT_TRUE(a.wait_online());
  ASSERT_TRUE(b.wait_online());
  ASSERT_TRUE(a.send(b.id(), "to b"));
  auto got = b.next_packet();
  EXPECT_EQ(got.first, a.id());
  EXPECT_EQ(got.second, "to b");
  ASSERT_TRUE(b.send(a.id(), std::string(kMaxDatagram, 'x')));
  EXPECT_EQ(a.next_packet().second.size(), kMaxDatagram);
  EXPECT_FALSE(b.send(a.id(), std::string(kMaxDatagram + 1, 'x')));

  // A packet for an id that is not connected is answered, so the sender can stop trying.
  p2p::EndpointId nobody;
  ASSERT_TRUE(a.send(nobody, "?"));
  EXPECT_TRUE(a.wait_gone(nobody));

  // A client that goes away is forgotten at once.
  b.stop();
  ASSERT_TRUE(wait_clients(1));
  ASSERT_TRUE(a.send(b.id(), "late"));
  EXPECT_TRUE(a.wait_gone(b.id()));
}

TEST_F(RelayServerTest, RefusesAClientThatCannotSignForItsId) {
  start();
  auto other = p2p::Identity::generate().value();
  RecordingClient liar(rt_, url(), clock_, other);
  ASSERT_TRUE(liar.wait_error("the relay refused the connection: authentication failed")) << liar.last_error();
  EXPECT_FALSE(liar.online());
  EXPECT_TRUE(wait_clients(0));
}

TEST_F(RelayServerTest, LimitsConnectionsPerAddress) {
  RelayServerConfig cfg;
  cfg.max_clients_per_address = 2;
  start(cfg);
  RecordingClient a(rt_, url(), clock_), b(rt_, url(), clock_);
  ASSERT_TRUE(a.wait_online());
  ASSERT_TRUE(b.wait_online());
  RecordingClient c(rt_, url(), clock_);
  ASSERT_TRUE(c.wait_error("the relay refused the connection: too many connections from this address"))
      << c.last_error();
  EXPECT_FALSE(c.online());
  // Once one leaves, a retry gets in.
  a.stop();
  ASSERT_TRUE(wait_clients(1));
  EXPECT_TRUE(c.drive_online(clock_, std::chrono::seconds(1)));
}

TEST_F(RelayServerTest, OneAddressCannotCrowdOutOthers) {
  RelayServerConfig cfg;
  cfg.max_clients_per_address = 4;
  start(cfg);
  // Another address's handshake, older than anything that follows.
  auto early = connect_from("127.0.0.9");
  ASSERT_TRUE(wait_clients(1));
  // Idle connections far over every limit, all from one address: each one past the address's room
  // takes the place of that address's oldest handshake, never of another address's.
  std::vector<asio::ip::tcp::socket> flood;
  for (int i = 0; i < 40; ++i) flood.push_back(connect_from("127.0.0.1"));
  ASSERT_TRUE(wait_evicted(36));
  EXPECT_EQ(server_->stats().clients, 5u);
  EXPECT_TRUE(closed_by_server(flood[0]));
  EXPECT_TRUE(closed_by_server(flood[35]));
  EXPECT_TRUE(still_served(flood[36]));
  EXPECT_TRUE(still_served(early));
  EXPECT_EQ(join_from("127.0.0.9"), "in");
  EXPECT_EQ(server_->stats().evicted, 36u);
}

TEST_F(RelayServerTest, AnAddressOfAuthenticatedClientsIsToldWhyWhileThereIsRoomForThat) {
  RelayServerConfig cfg;
  cfg.max_clients_per_address = 2;
  cfg.max_refusing = 2;
  start(cfg);
  EXPECT_EQ(join_from("127.0.0.1"), "in");
  EXPECT_EQ(join_from("127.0.0.1"), "in");
  // With no handshake of its own to replace, the address's excess is refused: told why two at a time
  // here, closed unanswered beyond that.
  std::vector<asio::ip::tcp::socket> flood;
  for (int i = 0; i < 10; ++i) flood.push_back(connect_from("127.0.0.1"));
  EXPECT_TRUE(closed_by_server(flood[2]));
  EXPECT_TRUE(closed_by_server(flood[9]));
  asio::write(flood[1], asio::buffer(upgrade_request("127.0.0.1")));
  Bytes answer = read_some(flood[1]);
  EXPECT_TRUE(is_too_many_response(std::string(answer.begin(), answer.end())));
  EXPECT_EQ(server_->stats().clients, 2u);
  EXPECT_EQ(server_->stats().evicted, 0u);
}

TEST_F(RelayServerTest, AFullHandshakeTableMakesRoomFromTheBusiestAddress) {
  RelayServerConfig cfg;
  cfg.max_pending = 4;
  cfg.max_pending_per_address = 3;
  cfg.handshake_timeout = std::chrono::seconds(10);
  start(cfg);
  EXPECT_EQ(join_from("127.0.0.2"), "in");  // authenticated: no longer pending
  auto lone = connect_from("127.0.0.5");    // the oldest handshake
  ASSERT_TRUE(wait_clients(2));
  std::vector<asio::ip::tcp::socket> busy;
  for (int i = 0; i < 3; ++i) busy.push_back(connect_from("127.0.0.2"));
  ASSERT_TRUE(wait_clients(5));
  // The table is full: a newcomer from elsewhere takes the place of the busiest address's oldest
  // handshake, not of the oldest one overall.
  EXPECT_EQ(join_from("127.0.0.9"), "in");
  EXPECT_TRUE(closed_by_server(busy[0]));
  // Full again; at its own limit an address makes room from its own handshakes only.
  busy.push_back(connect_from("127.0.0.2"));
  ASSERT_TRUE(wait_clients(6));
  busy.push_back(connect_from("127.0.0.2"));
  ASSERT_TRUE(wait_evicted(2));
  EXPECT_TRUE(closed_by_server(busy[1]));
  EXPECT_TRUE(still_served(busy[4]));
  EXPECT_TRUE(still_served(lone));
  EXPECT_EQ(server_->stats().clients, 6u);
  // Handshakes that never finish give their room back when their time runs out.
  server_clock_.advance(cfg.handshake_timeout);
  EXPECT_TRUE(wait_clients(2));
}

TEST_F(RelayServerTest, AClosedConnectionIsFreedAtOnce) {
  start();  // 8 handshakes from one address
  // The server's clock stands still, so no deadline may be what frees anything here.
  std::vector<asio::ip::tcp::socket> flood;
  for (int i = 0; i < 40; ++i) flood.push_back(connect_from("127.0.0.1"));
  ASSERT_TRUE(wait_evicted(32));
  for (int i = 32; i < 36; ++i) flood[i].close();  // handshakes the client ends
  ASSERT_TRUE(wait_clients(4));
  EXPECT_EQ(join_from("127.0.0.2"), "in");
  joined_.clear();  // an authenticated client leaves
  ASSERT_TRUE(wait_clients(4));
  EXPECT_TRUE(eventually([&] { return server_->stats().held == 4; })) << server_->stats().held;
  EXPECT_TRUE(still_served(flood[39]));
}

TEST_F(RelayServerTest, AFullHandshakeTableMakesRoomFromTheHandshakeStalledLongest) {
  RelayServerConfig cfg;
  cfg.max_pending = 4;
  start(cfg);
  using std::chrono::milliseconds;
  // One a millisecond of the server's clock: the connection from `local` once it is counted (or has
  // made room for itself).
  std::vector<asio::ip::tcp::socket> silent;
  auto arrive = [&](const std::string& local) {
    server_clock_.advance(milliseconds(1));
    const RelayServerStats before = server_->stats();
    auto sock = connect_from(local);
    EXPECT_TRUE(eventually([&] {
      const RelayServerStats now = server_->stats();
      return now.clients > before.clients || now.evicted > before.evicted;
    }));
    return sock;
  };
  // A login arrives first; then silent connections from other addresses fill the table. The login's
  // upgrade request comes after them, so it is the oldest handshake but has stalled least.
  auto login = arrive("127.0.0.1");
  for (int i = 0; i < 3; ++i) silent.push_back(arrive(fmt::format("127.0.0.{}", 10 + i)));
  server_clock_.advance(milliseconds(1));
  auto newcomer = [&] { silent.push_back(arrive("127.0.0.13")); };  // while the login signs
  EXPECT_EQ(join(std::move(login), newcomer), "in");
  EXPECT_EQ(server_->stats().evicted, 1u);
  EXPECT_TRUE(closed_by_server(silent[0]));

  // A handshake that got as far as its upgrade and then stalls is displaced in its turn, after the
  // silent ones that came before its request and before those that came after.
  auto stalled = arrive("127.0.0.30");
  server_clock_.advance(milliseconds(1));
  asio::write(stalled, asio::buffer(upgrade_request("127.0.0.1")));
  std::string answer;
  FrameReader frames;
  while (answer.find("\r\n\r\n") == std::string::npos) {
    Bytes got = read_some(stalled);
    ASSERT_FALSE(got.empty());
    answer.append(got.begin(), got.end());
  }
  frames.feed(as_bytes(std::string_view(answer).substr(answer.find("\r\n\r\n") + 4)));
  for (auto f = frames.next(); f.ok() && !f.value(); f = frames.next()) {
    Bytes got = read_some(stalled);
    ASSERT_FALSE(got.empty());
    frames.feed(got);
  }
  for (int i = 0; i < 4; ++i) silent.push_back(arrive(fmt::format("127.0.0.{}", 40 + i)));
  EXPECT_EQ(server_->stats().evicted, 5u);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(closed_by_server(silent[i])) << i;
  EXPECT_TRUE(closed_by_server(stalled));
  for (int i = 4; i <= 7; ++i) EXPECT_TRUE(still_served(silent[i])) << i;
}

// Idle connections from many loopback addresses, each opened again the moment the server closes it,
// as an attacker holding handshake slots would. Runs on a thread of its own.
class IdleFleet {
 public:
  IdleFleet(uint16_t port, int addresses, int per_address) : server_(asio::ip::make_address("127.0.0.1"), port) {
    for (int a = 0; a < addresses; ++a) {
      const auto from = asio::ip::make_address(fmt::format("127.0.0.{}", 2 + a));
      for (int i = 0; i < per_address; ++i) slots_.push_back(std::make_unique<Slot>(io_, from));
    }
    for (auto& s : slots_) open(*s);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~IdleFleet() {
    asio::post(io_, [this] {
      stopping_ = true;
      std::error_code ec;
      for (auto& s : slots_) s->sock.close(ec);
    });
    work_.reset();
    thread_.join();
  }
  uint64_t reopened() const { return reopened_.load(); }

 private:
  struct Slot {
    Slot(asio::io_context& io, asio::ip::address a) : sock(io), from(std::move(a)) {}
    asio::ip::tcp::socket sock;
    asio::ip::address from;
    std::array<uint8_t, 256> buf;
  };

  void open(Slot& s) {
    if (stopping_) return;
    std::error_code ec;
    s.sock.close(ec);
    s.sock.open(asio::ip::tcp::v4(), ec);
    if (!ec) s.sock.bind({s.from, 0}, ec);
    if (ec) {
      asio::post(io_, [this, &s] { open(s); });
      return;
    }
    s.sock.async_connect(server_, [this, &s](std::error_code cec) {
      if (stopping_) return;
      if (cec) {
        open(s);
        return;
      }
      read_until_closed(s);
    });
  }
  void read_until_closed(Slot& s) {
    s.sock.async_read_some(asio::buffer(s.buf), [this, &s](std::error_code ec, size_t) {
      if (stopping_) return;
      if (!ec) {
        read_until_closed(s);
        return;
      }
      reopened_.fetch_add(1);
      open(s);
    });
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  asio::ip::tcp::endpoint server_;
  std::vector<std::unique_ptr<Slot>> slots_;
  bool stopping_ = false;  // fleet thread only
  std::atomic<uint64_t> reopened_{0};
  std::thread thread_;
};

TEST_F(RelayServerTest, LoginsCompleteWhileManyAddressesHoldEveryHandshakeSlot) {
  start();  // the default limits: 256 handshakes, 8 from one address
  const RelayServerConfig defaults;
  const int addresses = static_cast<int>(defaults.max_pending / defaults.max_pending_per_address);
  IdleFleet fleet(server_->port(), addresses, static_cast<int>(defaults.max_pending_per_address));
  ASSERT_TRUE(wait_clients(defaults.max_pending));
  for (int login = 0; login < 60; ++login) {
    // Every login meets a full table that the fleet refills as fast as the server empties it.
    ASSERT_TRUE(wait_clients(defaults.max_pending)) << "login " << login;
    RecordingClient c(rt_, url(), clock_);
    ASSERT_TRUE(c.wait_online()) << "login " << login << ": " << c.last_error();
    EXPECT_EQ(c.last_error(), "") << "login " << login;  // in at its first attempt
  }
  EXPECT_GE(server_->stats().evicted, 60u);
  EXPECT_GE(fleet.reopened(), 60u);
  EXPECT_EQ(server_->stats().authenticated, 60u);

  // A login as slow as one over a long path: the fleet turns the whole table over twice while it
  // waits, and it still gets in.
  ASSERT_TRUE(wait_clients(defaults.max_pending));
  const uint64_t before = server_->stats().evicted;
  bool turned_over = false;
  auto wait_turnover = [&] {
    turned_over = eventually([&] { return server_->stats().evicted >= before + 2 * defaults.max_pending; });
  };
  EXPECT_EQ(join_from("127.0.0.1", wait_turnover), "in");
  EXPECT_TRUE(turned_over);
}

TEST_F(RelayServerTest, ReconnectsWithBackOffAfterTheServerReturns) {
  start();
  uint16_t port = server_->port();
  RecordingClient a(rt_, url(), clock_);
  ASSERT_TRUE(a.wait_online());
  server_->stop();
  ASSERT_TRUE(a.wait_offline());
  RelayServerConfig cfg;
  cfg.port = port;
  // The client fails against the closed port for a while, sleeping on the clock between attempts.
  for (int i = 0; i < 5; ++i) {
    clock_.advance(std::chrono::seconds(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(a.last_error(), "");
  start(cfg);
  EXPECT_TRUE(a.drive_online(clock_, std::chrono::seconds(1), 2));
}

// A stream cut and left stalled after the cut, as TCP can stay for minutes after a long one: the client
// gives it up once an echo through it goes unanswered, joins anew when the link is back, and is
// reachable again.
TEST_F(RelayServerTest, ClientReplacesAStreamThatFallsSilent) {
  start();
  brv::testing::TcpProxy link("127.0.0.1", server_->port());
  RecordingClient a(rt_, fmt::format("http://127.0.0.1:{}", link.port()), clock_), b(rt_, url(), clock_);
  ASSERT_TRUE(a.wait_online());
  ASSERT_TRUE(b.wait_online());
  link.set_cut(true);
  // Ten seconds of silence, well inside the 45 s idle limit.
  for (int i = 0; i < 20 && a.online(); ++i) {
    clock_.advance(std::chrono::milliseconds(500));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(a.online());
  EXPECT_NE(a.last_error(), "");
  link.set_cut(false);
  ASSERT_TRUE(a.drive_online(clock_, std::chrono::milliseconds(200), 2));
  // With the clock running this fast, b's own echo can miss its deadline on a loaded machine and b
  // joins anew too; the clock stands still from here, so once b is in it stays in.
  ASSERT_TRUE(b.drive_online(clock_, std::chrono::milliseconds(200)));
  ASSERT_TRUE(b.send(a.id(), "back"));
  EXPECT_EQ(a.next_packet().second, "back");
  EXPECT_GE(link.accepted(), 2u);  // the stalled stream and the new one
}

// Datagrams an endpoint sends while its relay connection is being made wait for it, but only the last
// moment's after an outage: one held through the outage would reach the peer as a replay.
TEST_F(RelayServerTest, AnEndpointsRelayKeepsOnlyRecentDatagramsThroughAnOutage) {
  start();
  brv::testing::TcpProxy link("127.0.0.1", server_->port());
  RecordingClient b(rt_, url(), clock_);
  ASSERT_TRUE(b.wait_online());
  auto id = p2p::Identity::generate().value();
  RelayClientConfig cfg;
  cfg.url = fmt::format("http://127.0.0.1:{}", link.port());
  cfg.id = id->id();
  cfg.sign = [id](std::span<const uint8_t, kChallengeLen> ch) { return sign_challenge(id->credentials(), ch); };
  cfg.clock = &clock_;
  RelayStrand strand = asio::make_strand(rt_.executor());
  std::atomic<int> ups{0};
  EndpointRelay::Hooks hooks;
  hooks.on_online = [&ups] { ++ups; };
  std::shared_ptr<EndpointRelay> a;
  auto on_strand = [&](auto fn) {
    std::promise<decltype(fn())> done;
    asio::post(strand, [&] { done.set_value(fn()); });
    return done.get_future().get();
  };
  // Stopped on every way out of the test, since its hooks point at this frame.
  struct StopAtEnd {
    std::function<void()> stop;
    ~StopAtEnd() { stop(); }
  } stop_at_end{[&] {
    if (a) on_strand([&] { return (a->stop(), 0); });
  }};
  auto send = [&](const std::string& text) { return on_strand([&] { return a->send(b.id(), as_bytes(text)); }); };
  auto online = [&] { return on_strand([&] { return a->online(); }); };

  // Before the first connection: sent with the cable cut, a datagram waits a second and is delivered.
  link.set_cut(true);
  a = on_strand([&] { return EndpointRelay::create(strand, cfg, hooks); });
  on_strand([&] { return (a->start(), 0); });
  ASSERT_TRUE(eventually([&] { return link.accepted() == 1; }));
  EXPECT_TRUE(send("first"));
  clock_.advance(std::chrono::seconds(1));
  link.set_cut(false);
  ASSERT_TRUE(eventually([&] { return ups == 1; }));
  EXPECT_EQ(b.next_packet().second, "first");

  // An outage: the stream stalls and is given up; the next attempt hangs on the cut link. The clock
  // moves in small steps, so that b's own echoes through the working server are answered in time.
  auto advance = [&](Clock::duration d) {
    for (Clock::duration done{}; done < d; done += std::chrono::milliseconds(100)) {
      clock_.advance(std::chrono::milliseconds(100));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  link.set_cut(true);
  for (int i = 0; i < 40 && online(); ++i) advance(std::chrono::milliseconds(500));
  ASSERT_FALSE(online());
  for (int i = 0; i < 40 && link.accepted() < 2; ++i) advance(std::chrono::milliseconds(500));
  ASSERT_EQ(link.accepted(), 2u);  // the stalled stream and the attempt now waiting
  EXPECT_TRUE(send("from the outage"));
  advance(std::chrono::seconds(1));
  EXPECT_TRUE(send("at the return"));
  ASSERT_TRUE(b.online());
  link.set_cut(false);
  ASSERT_TRUE(eventually([&] { return ups == 2; }));
  EXPECT_EQ(b.next_packet().second, "at the return");
}

TEST_F(RelayServerTest, ForgetsAClientThatFallsSilent) {
  start();
  RecordingClient a(rt_, url(), clock_);
  ASSERT_TRUE(a.wait_online());
  // The client's own keep-alives run on its clock, which stands still: to the server it has vanished.
  ASSERT_TRUE(server_clock_.wait_for_sleepers(1));
  server_clock_.advance(RelayServerConfig{}.idle_timeout);
  EXPECT_TRUE(wait_clients(0));
  EXPECT_TRUE(a.wait_offline());
}

TEST_F(RelayServerTest, DropsStreamsThatStallOrMisbehave) {
  RelayServerConfig cfg;
  cfg.handshake_timeout = std::chrono::seconds(10);
  start(cfg);
  // Upgraded but never authenticated: dropped when the handshake time runs out.
  auto idle = upgraded_socket();
  ASSERT_TRUE(wait_clients(1));
  ASSERT_TRUE(server_clock_.wait_for_sleepers(1));
  server_clock_.advance(std::chrono::seconds(10));
  EXPECT_TRUE(wait_clients(0));

  // A frame header announcing more than the limit ends the stream.
  auto big = upgraded_socket();
  ASSERT_TRUE(wait_clients(1));
  const uint8_t header[] = {2, 0, 1, 0, 0};
  asio::write(big, asio::buffer(header));
  EXPECT_TRUE(wait_clients(0));

  // Anything but the upgrade gets a short page and the door.
  asio::ip::tcp::socket web(io_);
  web.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
  asio::write(web, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
  std::string page;
  std::error_code ec;
  asio::read(web, asio::dynamic_buffer(page), ec);
  EXPECT_TRUE(page.starts_with("HTTP/1.1 404")) << page;
}

TEST_F(RelayServerTest, TlsRelayForwardsForTrustingClientsOnly) {
  testing::TestCert tc;
  auto cred = TlsCredentials::load(tc.cert.string(), tc.key.string());
  ASSERT_TRUE(cred.ok()) << cred.error().joined();
  RelayServerConfig cfg;
  cfg.tls = cred.value();
  start(cfg);
  std::string url = fmt::format("https://localhost:{}", server_->port());
  RecordingClient a(rt_, url, clock_, nullptr, tc.cert.string());
  RecordingClient b(rt_, url, clock_, nullptr, tc.cert.string());
  ASSERT_TRUE(a.wait_online()) << a.last_error();
  ASSERT_TRUE(b.wait_online()) << b.last_error();
  ASSERT_TRUE(a.send(b.id(), "sealed"));
  EXPECT_EQ(b.next_packet().second, "sealed");
  // The name the certificate must match may be a temporary of the caller's.
  asio::ip::tcp::socket raw(rt_.executor());
  raw.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
  auto channel = make_tls_client_channel(std::move(raw), std::string("local") + "host", tc.cert.string());
  ASSERT_TRUE(channel.ok()) << channel.error().joined();
  Status handshake = rt_.block_on(channel.value()->handshake());
  EXPECT_TRUE(handshake.ok()) << handshake.error().joined();
  // Without the certificate in its trust store a client refuses the relay.
  RecordingClient stranger(rt_, url, clock_);
  EXPECT_TRUE(stranger.wait_error("the relay's TLS certificate is not trusted")) << stranger.last_error();
  EXPECT_FALSE(stranger.online());
}

TEST_F(RelayServerTest, UdpProbeReportsTheObservedAddress) {
  start();
  asio::ip::udp::socket sock(io_, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  p2p::AddrProbe probe{p2p::random_txid()};
  sock.send_to(asio::buffer(p2p::encode_path_message(probe)), {asio::ip::make_address("127.0.0.1"), server_->port()});
  std::array<uint8_t, 256> buf;
  asio::ip::udp::endpoint from;
  size_t n = sock.receive_from(asio::buffer(buf), from);
  auto reply = p2p::decode_path_message(ByteSpan(buf.data(), n));
  ASSERT_TRUE(reply.ok());
  const auto& r = std::get<p2p::AddrReply>(reply.value());
  EXPECT_EQ(r.tx, probe.tx);
  EXPECT_EQ(r.observed, p2p::SocketAddr::v4_addr({127, 0, 0, 1}, sock.local_endpoint().port()));
  EXPECT_LE(n, p2p::encode_path_message(probe).size());
}

}  // namespace
}  // namespace brv::relay
