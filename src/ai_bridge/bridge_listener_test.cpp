// The local bridge in process: the discovery file it writes and removes, its answers to well-formed
// and hostile clients (raw sockets with bounded waits), its idle time-out on the session's manual
// clock, and the AI modes seen through the bridge client.
#include "ai_bridge/bridge_listener.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "ai_bridge/bridge_client.h"
#include "ai_bridge/bridge_discovery_file.h"
#include "ai_bridge/bridge_line_buffer.h"
#include "ai_bridge/bridge_request_line.h"
#include "net/client_flood.h"
#include "net/loopback_sockets.h"
#include "viewer/ai_gate.h"
#include "viewer/ai_test_session.h"
#include "wait/eventually.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace brv {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

using testing::eventually;
using testing::RawClient;

const std::string kLineTooLong =
    "{\"ok\":false,\"message\":\"Invalid bridge request: request line exceeds 16777216 bytes\"}\n";

bool answered_ok(const std::string& reply) { return reply.rfind("{\"ok\":true,", 0) == 0; }

class BridgeListenerTest : public ai_test::AiSessionTest {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "brv-listener-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    file = dir / "run" / "bridge.json";
    start();
  }
  void TearDown() override {
    bridge.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void start(AiBridgeOptions options = {}) {
    options.discovery_path = file;
    Result<AiBridgeHandle> h = rt.block_on(start_ai_bridge_listener(session, options));
    ASSERT_TRUE(h.ok()) << h.error().joined();
    bridge.emplace(std::move(*h));
    port = static_cast<uint16_t>(std::stoi(bridge->addr().substr(bridge->addr().rfind(':') + 1)));
  }

  std::string line(std::string_view request = R"({"tool":"status"})", std::string token = "") {
    return "{\"token\":\"" + (token.empty() ? bridge->token() : token) + "\",\"request\":" + std::string(request) +
           "}\n";
  }

  // One exchange over a raw connection: the bytes the bridge wrote before closing.
  std::string exchange(std::string_view bytes, bool half_close = true) {
    RawClient c(port);
    EXPECT_TRUE(c.connected());
    c.send(bytes);
    if (half_close) c.finish_sending();
    return c.read_to_end();
  }

  // Polls (bounded) until an AI action waits for the helper.
  bool await_pending() {
    for (int i = 0; i < 2000; ++i) {
      if (!pending().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  Result<AiToolResponse> ask(AiToolRequest r) { return rt.block_on(bridge_request_via(file, std::move(r))); }

  fs::path dir;
  fs::path file;
  std::optional<AiBridgeHandle> bridge;
  uint16_t port = 0;
};

TEST_F(BridgeListenerTest, DiscoveryFileNamesTheBridge) {
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '}');
  Result<BridgeDiscovery> d = bridge_discovery_from_json(text);
  ASSERT_TRUE(d.ok()) << d.error().joined();
  EXPECT_EQ(d->addr, "127.0.0.1:" + std::to_string(port));
  // 52 characters of the base32 alphabet.
  EXPECT_EQ(d->token.size(), 52u);
  EXPECT_EQ(d->token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << d->token;
  EXPECT_EQ(d->pid, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(text, "{\n  \"addr\": \"" + d->addr + "\",\n  \"token\": \"" + d->token + "\",\n  \"pid\": " +
                      std::to_string(::getpid()) + "\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Every start makes a new token.
  const std::string first = bridge->token();
  start();
  EXPECT_NE(bridge->token(), first);
}

TEST_F(BridgeListenerTest, AnswersWithTheExecutorsResponse) {
  Result<AiToolResponse> status = ask(ai_tool::Status{});
  ASSERT_TRUE(status.ok()) << status.error().joined();
  EXPECT_TRUE(status->ok);
  EXPECT_TRUE(status->data.has_value());
  // A refusal: ok false with the executor's text, and neither data nor image.
  edit_state([](ViewerState& s) { s.ai_mode = AiMode::kOff; });
  Result<AiToolResponse> click = ask(ai_tool::Click{.x = 1, .y = 1});
  ASSERT_TRUE(click.ok());
  EXPECT_EQ(ai_tool_response_to_json(*click), R"({"ok":false,"message":"AI bridge is currently Off in Brivantale"})");
}

TEST_F(BridgeListenerTest, HostileClients) {
  const std::string unauthorized = "{\"ok\":false,\"message\":\"Unauthorized local bridge token\"}\n";
  std::string changed = bridge->token();
  changed[10] = changed[10] == 'A' ? 'B' : 'A';
  std::string lower = bridge->token();
  for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
  const std::string status_line = line();
  struct Case {
    const char* name;
    std::string sent;
    std::string reply_prefix;  // empty: closed without a reply
  };
  const Case cases[] = {
      {"one character changed", line(R"({"tool":"status"})", changed), unauthorized},
      {"other case", line(R"({"tool":"status"})", lower), unauthorized},
      {"other length", line(R"({"tool":"status"})", bridge->token() + "A"), unauthorized},
      {"empty line", "\n", "{\"ok\":false,\"message\":\"Invalid bridge request: EOF while parsing"},
      {"no final line feed", status_line.substr(0, status_line.size() - 1), "{\"ok\":true,"},
      {"nothing sent", "", ""},
      {"invalid UTF-8", "\xff\n", ""},
  };
  for (const Case& c : cases) {
    const std::string reply = exchange(c.sent);
    if (c.reply_prefix.empty()) {
      EXPECT_EQ(reply, "") << c.name;
    } else {
      EXPECT_EQ(reply.rfind(c.reply_prefix, 0), 0u) << c.name << ": " << reply;
      EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 1) << c.name;
      EXPECT_EQ(reply.back(), '\n') << c.name;
    }
  }

  // Two lines: only the first is answered, even while the client keeps sending.
  {
    RawClient c(port);
    ASSERT_TRUE(c.send(status_line + line(R"({"tool":"fly"})") + std::string(1 << 20, 'x')));
    c.finish_sending();
    const std::string reply = c.read_to_end();
    EXPECT_EQ(reply.rfind("{\"ok\":true,", 0), 0u) << reply;
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 1);
  }
  // A line past the cap is answered without being read further, and the reply is not lost to a reset
  // although the client sends a megabyte more.
  {
    RawClient c(port);
    const std::string token_first = "{\"token\":\"" + bridge->token() + "\",";
    ASSERT_TRUE(c.send(token_first + std::string(kMaxBridgeRequestLine + (1 << 20), ' ')));
    EXPECT_EQ(c.read_to_end(), kLineTooLong);
  }
  // 200 clients at once, each answered.
  {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 200; ++i) {
      clients.push_back(std::make_unique<RawClient>(port));
      ASSERT_TRUE(clients.back()->connected());
      ASSERT_TRUE(clients.back()->send(status_line));
    }
    for (auto& c : clients) EXPECT_EQ(c->read_to_end().rfind("{\"ok\":true,", 0), 0u);
  }
  Result<AiToolResponse> after = ask(ai_tool::Status{});
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->ok);
}

// With a cap of three connections: a newcomer at the cap closes the oldest connection that has not
// sent its line yet; a connection being served is never the one closed, and when only such
// connections are open the newcomer waits in the queue until one of them ends.
TEST_F(BridgeListenerTest, AtTheCapTheOldestIdleConnectionMakesRoom) {
  start({.max_connections = 3});
  connect(PermissionLevel::kControl, AiMode::kSupervised);
  auto click = [&] {
    return ai_test::start_task(rt, bridge_request_via(file, ai_tool::Click{.x = 0.5, .y = 0.5, .normalized = true}));
  };
  auto approve_all = [&] {
    for (const PendingAiActionInfo& p : pending()) viewer_approve_ai_action(session, p.id);
  };
  auto served = click();
  ASSERT_TRUE(await_pending());
  {
    // Accepted in the order they were made; each newcomer past the cap closes the oldest idle one
    // (the click, older still, stays).
    RawClient first(port);
    RawClient second(port);
    RawClient third(port);
    EXPECT_EQ(first.read_to_end(), "");
    RawClient fourth(port);
    EXPECT_EQ(second.read_to_end(), "");
    RawClient fifth(port);
    EXPECT_EQ(third.read_to_end(), "");
    for (RawClient* c : {&fourth, &fifth}) {
      ASSERT_TRUE(c->send(line()));
      EXPECT_TRUE(answered_ok(c->read_to_end()));
    }
  }
  approve_all();
  ASSERT_EQ(served.wait_for(seconds(10)), std::future_status::ready);
  Result<AiToolResponse> r = served.get();
  ASSERT_TRUE(r.ok()) << r.error().joined();
  EXPECT_TRUE(r->ok);

  // Three clicks awaiting approval fill the cap: the newcomer is taken only once one of them ends.
  // (Once the connections above are gone: a click still waiting for its line could make room.)
  ASSERT_TRUE(eventually([&] { return bridge->connections().open == 0; }));
  std::vector<std::future<Result<AiToolResponse>>> clicks;
  for (int i = 0; i < 3; ++i) clicks.push_back(click());
  ASSERT_TRUE(eventually([&] { return pending().size() == 3; }));
  RawClient waiting(port);
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(waiting.send(line()));
  approve_all();
  EXPECT_TRUE(answered_ok(waiting.read_to_end()));
  for (auto& c : clicks) {
    ASSERT_EQ(c.wait_for(seconds(10)), std::future_status::ready);
    Result<AiToolResponse> done = c.get();
    ASSERT_TRUE(done.ok()) << done.error().joined();
    EXPECT_TRUE(done->ok) << ai_tool_response_to_json(*done);
  }
}

// At the cap a connection answered without being served makes room before one still waiting for its
// line, however much older that one is.
TEST_F(BridgeListenerTest, AtTheCapRefusedConnectionsMakeRoomFirst) {
  start({.max_connections = 3});
  const std::string unauthorized = "{\"ok\":false,\"message\":\"Unauthorized local bridge token\"}\n";
  RawClient idle(port);
  ASSERT_TRUE(idle.connected());
  RawClient refused(port);
  ASSERT_TRUE(refused.send(line(R"({"tool":"status"})", std::string(52, 'A'))));
  ASSERT_TRUE(eventually([&] { return bridge->connections().refused == 1; }));
  RawClient third(port);
  RawClient newcomer(port);
  EXPECT_EQ(refused.read_to_end(), unauthorized);
  for (RawClient* c : {&idle, &third, &newcomer}) {
    ASSERT_TRUE(c->send(line()));
    EXPECT_TRUE(answered_ok(c->read_to_end()));
  }
}

// Clients that each send a wrong token, read the refusal and stay open, one after the other as fast as
// the bridge answers: the open connections stay within the cap and the few being closed, and every
// request of the token holder meanwhile is served.
TEST_F(BridgeListenerTest, AWrongTokenFloodKeepsTheCapAndTheTokenHoldersPlace) {
  constexpr size_t kCap = 16;
  constexpr size_t kClosingAtOnce = 16;
  start({.max_connections = kCap});
  const std::string wrong = line(R"({"tool":"status"})", std::string(52, 'A'));
  std::atomic<size_t> most_open{0};
  testing::ClientFlood flood({.port = port, .line = wrong, .held = 8 * kCap, .after_each = [&] {
                                const size_t open = bridge->connections().open;
                                if (open > most_open.load()) most_open.store(open);
                              }});
  ASSERT_TRUE(eventually([&] { return flood.made() > 4 * kCap; }));
  for (int i = 0; i < 20; ++i) {
    auto status = ai_test::start_task(rt, bridge_request_via(file, ai_tool::Status{}));
    ASSERT_EQ(status.wait_for(seconds(10)), std::future_status::ready);
    Result<AiToolResponse> r = status.get();
    ASSERT_TRUE(r.ok()) << "request " << i << ": " << r.error().joined();
    EXPECT_TRUE(r->ok);
  }
  flood.stop();
  EXPECT_LE(most_open.load(), kCap + kClosingAtOnce + 1) << flood.made() << " flood connections";
}

// Clients that show the right token at once, each served and then lingering while its client keeps it
// open, as fast as they can be made: they pass the cap no more than wrong-token clients do (they used
// to, up to the descriptor limit, since each had left the evictable ones by the time the next came).
TEST_F(BridgeListenerTest, ConnectionsWithTheRightTokenKeepTheCapToo) {
  constexpr size_t kCap = 16;
  constexpr size_t kClosingAtOnce = 16;
  start({.max_connections = kCap});
  std::atomic<size_t> most_open{0};
  testing::ClientFlood flood({.port = port, .line = line(), .held = 8 * kCap, .per_second = 2000, .after_each = [&] {
                                const size_t open = bridge->connections().open;
                                if (open > most_open.load()) most_open.store(open);
                              }});
  ASSERT_TRUE(eventually([&] { return flood.made() > 6 * kCap; }));
  flood.stop();
  EXPECT_LE(most_open.load(), kCap + kClosingAtOnce) << flood.made() << " connections";
  // Once they are gone, the bridge serves as before.
  Result<AiToolResponse> after = ask(ai_tool::Status{});
  ASSERT_TRUE(after.ok()) << after.error().joined();
  EXPECT_TRUE(after->ok);
}

// Lines count against one total of lines in flight whatever their token: token holders cannot grow the
// viewer past it, a line that would pass it is refused with a reply that names it, and a request that
// comes in one read is served all the same.
TEST_F(BridgeListenerTest, AllLinesInFlightShareOneTotal) {
  constexpr size_t kTotal = 1024 * 1024;
  start({.line_total = kTotal});
  // Without a line feed, each line stays in flight.
  const std::string part = "{\"token\":\"" + bridge->token() + "\",\"request\":{\"tool\":\"status\",\"pad\":\"" +
                           std::string(400 * 1024, 'x');
  std::vector<std::unique_ptr<RawClient>> holders;
  for (int i = 0; i < 2; ++i) {
    holders.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(holders.back()->send(part));
  }
  ASSERT_TRUE(eventually([&] { return bridge->line_bytes() == 2 * (part.size() - BridgeLineBuffer::kUncharged); }));
  EXPECT_EQ(bridge->unverified_line_bytes(), 0u);
  RawClient over(port);
  over.send(part);  // may be cut short once refused
  EXPECT_EQ(over.read_to_end(),
            "{\"ok\":false,\"message\":\"Local AI bridge busy: the request lines in flight hold all of its 1048576 "
            "bytes for lines; try again shortly\"}\n");
  EXPECT_LE(bridge->line_bytes(), kTotal);
  Result<AiToolResponse> status = ask(ai_tool::Status{});
  ASSERT_TRUE(status.ok()) << status.error().joined();
  EXPECT_TRUE(status->ok);
  // A holder that ends its line is served; the bytes come back as the lines go.
  ASSERT_TRUE(holders[0]->send("\"}}\n"));
  EXPECT_TRUE(answered_ok(holders[0]->read_to_end()));
  holders.clear();
  EXPECT_TRUE(eventually([&] { return bridge->line_bytes() == 0; }));
}

// Every connection has a strand of its own, not one inside the strand of whoever started the bridge,
// and a line longer than one read is checked on the blocking pool: with both the starter's strand and
// the pool held up, a status request is served while a long line waits for its check.
TEST_F(BridgeListenerTest, NoConnectionWaitsForAnothersLine) {
  asio::thread_pool pool(1);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  struct OpenGate {
    std::promise<void>& gate;
    bool done = false;
    void open() {
      if (!std::exchange(done, true)) gate.set_value();
    }
    ~OpenGate() { open(); }
  } open_gate{gate};
  asio::any_io_executor starter = rt.make_strand();
  AiBridgeOptions options{.blocking_pool = &pool, .discovery_path = file};
  auto promise = std::make_shared<std::promise<Result<AiBridgeHandle>>>();
  std::future<Result<AiBridgeHandle>> started = promise->get_future();
  auto run = [](ViewerSession s, AiBridgeOptions o,
                std::shared_ptr<std::promise<Result<AiBridgeHandle>>> p) -> asio::awaitable<void> {
    p->set_value(co_await start_ai_bridge_listener(std::move(s), std::move(o)));
  };
  asio::co_spawn(starter, run(session, options, promise), asio::detached);
  ASSERT_EQ(started.wait_for(seconds(10)), std::future_status::ready);
  Result<AiBridgeHandle> h = started.get();
  ASSERT_TRUE(h.ok()) << h.error().joined();
  bridge.emplace(std::move(*h));
  port = static_cast<uint16_t>(std::stoi(bridge->addr().substr(bridge->addr().rfind(':') + 1)));

  asio::post(starter, [opened] { opened.wait(); });
  asio::post(pool, [opened] { opened.wait(); });
  RawClient long_line(port);
  ASSERT_TRUE(long_line.send(line(R"({"tool":"status","pad":")" + std::string(100000, 'x') + "\"}")));
  auto status = ai_test::start_task(rt, bridge_request_via(file, ai_tool::Status{}));
  ASSERT_EQ(status.wait_for(seconds(10)), std::future_status::ready);
  Result<AiToolResponse> r = status.get();
  ASSERT_TRUE(r.ok()) << r.error().joined();
  EXPECT_TRUE(r->ok);
  open_gate.open();
  EXPECT_TRUE(answered_ok(long_line.read_to_end()));
}

// Lines that have not shown the token draw on one budget, each on no more than an eighth of it, and a
// line refused for either is told which. A line that shows the right token at its start draws
// nothing: however full the budget, the token holder's long request is served.
TEST_F(BridgeListenerTest, LinesWithoutTheTokenCannotCrowdOutTheTokenHolder) {
  constexpr size_t kBudget = 256 * 1024;
  constexpr size_t kShare = kBudget / 8;
  start({.unverified_line_budget = kBudget});
  const std::string over_share = "{\"ok\":false,\"message\":\"Invalid bridge request: request line exceeds " +
                                 std::to_string(kShare) + " bytes before a valid token\"}\n";
  const std::string budget_full =
      "{\"ok\":false,\"message\":\"Local AI bridge busy: request lines without a valid token hold all of its " +
      std::to_string(kBudget) + " bytes; send the token first\"}\n";
  {
    RawClient c(port);
    c.send(std::string(kShare + 1, ' '));  // the bridge may refuse before it has read everything
    EXPECT_EQ(c.read_to_end(), over_share);
  }
  // Lines without a token fill the budget (their first read's worth is not charged).
  const std::string tokenless(BridgeLineBuffer::kUncharged + kBudget / 16, ' ');
  std::vector<std::unique_ptr<RawClient>> holders;
  for (int i = 0; i < 16; ++i) {
    holders.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(holders.back()->send(tokenless));
  }
  ASSERT_TRUE(eventually([&] { return bridge->unverified_line_bytes() == kBudget; }));
  {
    RawClient c(port);
    c.send(tokenless);
    EXPECT_EQ(c.read_to_end(), budget_full);
  }
  // The token holder's requests, longer than the whole budget, or sent in pieces, are served.
  const std::string long_status = line(R"({"tool":"status","pad":")" + std::string(kBudget + 1, 'x') + "\"}");
  EXPECT_TRUE(answered_ok(exchange(long_status)));
  for (size_t first_piece : {size_t{20}, size_t{70}, BridgeLineBuffer::kUncharged - 10}) {
    RawClient c(port);
    ASSERT_TRUE(c.send(long_status.substr(0, first_piece)));
    ASSERT_TRUE(c.send(long_status.substr(first_piece)));
    EXPECT_TRUE(answered_ok(c.read_to_end())) << first_piece;
  }
  EXPECT_EQ(bridge->unverified_line_bytes(), kBudget);
  holders.clear();
  EXPECT_TRUE(eventually([&] { return bridge->unverified_line_bytes() == 0; }));
}

// The soft descriptor limit lowered to the lowest free descriptor plus one for the life of the
// object: the next descriptor can be made, the one after fails with "too many open files".
class OneFreeDescriptor {
 public:
  OneFreeDescriptor() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowest);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest) + 1;
    ok_ = lowest >= 0 && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~OneFreeDescriptor() { restore(); }
  void restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// An accept that fails leaves the client queued and the bridge serving: the loop pauses briefly (on
// the session's clock) and accepts it once a descriptor is free again.
TEST_F(BridgeListenerTest, KeepsServingAfterAcceptFails) {
  OneFreeDescriptor limit;
  ASSERT_TRUE(limit.ok());
  RawClient client(port);  // takes the free descriptor; the bridge's accept finds none
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  limit.restore();
  clock.advance(seconds(1));
  ASSERT_TRUE(client.send(line()));
  EXPECT_TRUE(answered_ok(client.read_to_end()));
  Result<AiToolResponse> after = ask(ai_tool::Status{});
  ASSERT_TRUE(after.ok()) << after.error().joined();
  EXPECT_TRUE(after->ok);
}

TEST_F(BridgeListenerTest, ALineMustArriveWithinTheTimeOut) {
  {
    RawClient silent(port);
    ASSERT_TRUE(silent.connected());
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(kBridgeLineTimeout);
    EXPECT_EQ(silent.read_to_end(), "");
  }
  // A line that completes just before the limit is served.
  RawClient slow(port);
  const std::string l = line();
  ASSERT_TRUE(slow.send(l.substr(0, 10)));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(kBridgeLineTimeout - seconds(1));
  ASSERT_TRUE(slow.send(l.substr(10)));
  EXPECT_EQ(slow.read_to_end().rfind("{\"ok\":true,", 0), 0u);
}

TEST_F(BridgeListenerTest, SupervisedActionsWaitForTheHelper) {
  connect(PermissionLevel::kControl, AiMode::kSupervised);
  auto approved = ai_test::start_task(rt, bridge_request_via(file, ai_tool::Click{.x = 0.5, .y = 0.5, .normalized = true}));
  ASSERT_TRUE(await_pending());
  viewer_approve_ai_action(session, pending()[0].id);
  ASSERT_EQ(approved.wait_for(seconds(10)), std::future_status::ready);
  Result<AiToolResponse> a = approved.get();
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->ok) << ai_tool_response_to_json(*a);

  auto unanswered = ai_test::start_task(rt, bridge_request_via(file, ai_tool::TypeText{.text = "hi"}));
  ASSERT_TRUE(await_pending());
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(kAiApprovalTimeout);
  ASSERT_EQ(unanswered.wait_for(seconds(10)), std::future_status::ready);
  Result<AiToolResponse> t = unanswered.get();
  ASSERT_TRUE(t.ok());
  EXPECT_FALSE(t->ok);
  EXPECT_EQ(t->message.value_or("").rfind("Helper approval timed out for AI action: ", 0), 0u) << *t->message;
}

TEST_F(BridgeListenerTest, DropStopsListeningAndRemovesOnlyItsOwnFile) {
  connect(PermissionLevel::kControl, AiMode::kSupervised);
  auto in_flight = ai_test::start_task(rt, bridge_request_via(file, ai_tool::Click{.x = 0.5, .y = 0.5, .normalized = true}));
  ASSERT_TRUE(await_pending());
  bridge.reset();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(RawClient(port).connected());
  // The request already running still gets its reply.
  viewer_approve_ai_action(session, pending().at(0).id);
  ASSERT_EQ(in_flight.wait_for(seconds(10)), std::future_status::ready);
  Result<AiToolResponse> r = in_flight.get();
  ASSERT_TRUE(r.ok()) << r.error().joined();
  EXPECT_TRUE(r->ok);

  // A later viewer's file survives an earlier viewer's exit.
  start();
  const std::string earlier_token = bridge->token();
  AiBridgeHandle earlier = std::move(*bridge);
  start();
  const std::string later_token = bridge->token();
  { AiBridgeHandle gone = std::move(earlier); }
  Result<std::string> text = read_bridge_discovery_text(file);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(bridge_discovery_from_json(*text)->token, later_token);
  EXPECT_NE(later_token, earlier_token);
}

}  // namespace
}  // namespace brv
