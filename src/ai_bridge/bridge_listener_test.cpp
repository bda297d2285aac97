// The local bridge in process: the discovery file it writes and removes, its answers to well-formed
// and hostile clients (raw sockets with bounded waits), its idle time-out on the session's manual
// clock, and the AI modes seen through the bridge client.
#include "ai_bridge/bridge_listener.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ai_bridge/bridge_client.h"
#include "ai_bridge/bridge_discovery_file.h"
#include "ai_bridge/bridge_request_line.h"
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
    ASSERT_TRUE(c.send(std::string(kMaxBridgeRequestLine + (1 << 20), ' ')));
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

// What connections buffer before their token is checked draws on one budget: a line that would pass
// it is refused like an overlong one, and every byte comes back once the lines are done.
TEST_F(BridgeListenerTest, UncheckedLinesShareOneBudget) {
  constexpr size_t kBudget = 256 * 1024;
  start({.unverified_line_budget = kBudget});
  const std::string status = line();
  const std::string head = status.substr(0, status.size() - 1);  // without its line feed
  const std::string padded = head + std::string(150 * 1024, ' ');

  RawClient holder(port);
  ASSERT_TRUE(holder.send(padded));
  ASSERT_TRUE(eventually([&] { return bridge->unverified_line_bytes() == padded.size(); }));
  {
    RawClient over(port);
    over.send(padded);  // the bridge may refuse before it has read everything
    EXPECT_EQ(over.read_to_end(), kLineTooLong);
    EXPECT_EQ(bridge->unverified_line_bytes(), padded.size());
  }
  // The line within the budget is served.
  ASSERT_TRUE(holder.send("\n"));
  EXPECT_TRUE(answered_ok(holder.read_to_end()));
  EXPECT_TRUE(eventually([&] { return bridge->unverified_line_bytes() == 0; }));
  // A line of nearly the whole budget fits again.
  const std::string nearly = head + std::string(kBudget - head.size() - 1, ' ') + "\n";
  EXPECT_TRUE(answered_ok(exchange(nearly)));
  EXPECT_EQ(bridge->unverified_line_bytes(), 0u);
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
