/*
 * Runs the room operations against a local fake service, with real libcurl and a real blocking
 * pool but a clock that moves only by hand. The fixture points BRIVANTALE_CODE_URL at the fake,
 * drives a coroutine to its end on the test's thread, and lets the test compare the result with
 * the requests the fake recorded. A reply set on the fake stays in force for later requests until
 * it is replaced. The environment is shared by the whole process, so these tests cannot run side
 * by side within it.
 */
#include "rendezvous/rendezvous.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "fake_code_service.h"
#include "rendezvous/short_code_slot.h"

namespace brv {
namespace {

using namespace std::chrono_literals;
using testing::FakeCodeService;
using testing::FakeReply;

// Replies that never finish end on a short deadline; every other exchange keeps the real 6 s, so a slow
// machine cannot turn an answer into a time-out. A reply whose head arrives before its body stalls
// gets a little more, so that the head is certainly in before the deadline.
constexpr auto kShortDeadline = 250ms;
constexpr auto kStalledBodyDeadline = 1000ms;

// Its 301 s lifetime is what the tests add to now_ when they check an expiry.
constexpr const char* kRoomReply =
    R"({"code":"482917","formatted":"482 917","expires_in":301,"delete_token":"tok-1"})";

// Passes a coroutine's result out through a pointer, since a detached spawn discards it. `out`
// must outlive the run; being an optional, it does not require T to have a default constructor.
template <class T>
asio::awaitable<void> store_into(asio::awaitable<T> op, std::optional<T>* out) {
  out->emplace(co_await std::move(op));
}

class RendezvousTest : public ::testing::Test {
 protected:
  // no_proxy keeps libcurl from sending these loopback requests through a proxy configured on the
  // machine.
  void SetUp() override {
    const char* saved = std::getenv("BRIVANTALE_CODE_URL");
    // Copied into a string at once, because later setenv calls may invalidate the pointer from
    // getenv.
    if (saved) saved_url_ = saved;
    ::setenv("no_proxy", "127.0.0.1", 1);
    // The added slash makes lookups that keep this setting go through the stripping of trailing
    // slashes as well.
    use_service_url(service_.base_url() + "/");
    ctx_.blocking = &pool_;
    // Time stands still unless a test moves it, so expiries can be compared exactly.
    ctx_.clock = &clock_;
  }
  void TearDown() override {
    // A variable that was unset before is removed again, since unset and empty are different
    // states.
    if (saved_url_) {
      ::setenv("BRIVANTALE_CODE_URL", saved_url_->c_str(), 1);
    } else {
      ::unsetenv("BRIVANTALE_CODE_URL");
    }
  }

  static void use_service_url(const std::string& url) { ::setenv("BRIVANTALE_CODE_URL", url.c_str(), 1); }

  // Runs one operation on a single-threaded context of this thread (standing in for a runtime worker).
  template <class T>
  T run(asio::awaitable<T> op) {
    asio::io_context io;
    std::optional<T> out;
    asio::co_spawn(io, store_into(std::move(op), &out), asio::detached);
    // Returns when the context has no work left, which is after the coroutine has finished and
    // filled `out`, even though the exchange itself ran on the pool.
    io.run();
    return std::move(*out);
  }
  void run(asio::awaitable<void> op) {
    asio::io_context io;
    asio::co_spawn(io, std::move(op), asio::detached);
    io.run();
  }

  // The context is copied into the coroutine, so a deadline changed on ctx_ takes effect from the
  // next call on.
  Result<PublishedRoom> create(std::string base, std::string invite = "BRIV-abc") {
    return run(rendezvous_create_room(ctx_, std::move(base), std::move(invite)));
  }
  Result<std::string> resolve(std::string typed, RelayChoice relay = RelayChoice::Default()) {
    return run(resolve_join_code(ctx_, std::move(typed), std::move(relay)));
  }
  // A room that deletion would accept: it has a token and 300 s left. Tests spoil one property at
  // a time to see which one stops the request.
  PublishedRoom live_room() {
    PublishedRoom room;
    room.code = "482917";
    room.formatted = "482 917";
    room.delete_token = "tok-1";
    room.base_url = service_.base_url();
    room.expires_at = now_ + 300s;
    return room;
  }

  FakeCodeService service_;
  // Declared after the service and so destroyed before it: the pool's threads are joined while the
  // fake still exists.
  asio::thread_pool pool_{2};
  RendezvousContext ctx_;
  ManualClock clock_;
  // Must stay below clock_, because members are initialised in the order of declaration.
  const MonotonicTime now_ = clock_.now();
  std::optional<std::string> saved_url_;
};

TEST_F(RendezvousTest, CreateSendsTheInviteAndKeepsTheRoom) {
  service_.reply_with({.status = 201, .body = kRoomReply});
  const std::string long_part(3000, 'A');  // real invites reach a few KiB
  // Two slashes test the stripping of the base, and the quote tests the JSON escaping of the
  // invite.
  auto room = create(service_.base_url() + "//", "BRIV-" + long_part + "\"def");
  ASSERT_TRUE(room.ok()) << room.error().joined();
  EXPECT_EQ(room->code, "482917");
  EXPECT_EQ(room->formatted, "482 917");
  EXPECT_EQ(room->delete_token, "tok-1");
  // Stored without the slashes it was given with, so that deletion can append its path directly.
  EXPECT_EQ(room->base_url, service_.base_url());
  EXPECT_EQ(room->expires_at, now_ + 301s);

  auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/rooms");
  EXPECT_EQ(requests[0].header("user-agent"), "Brivantale/6");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // The long invite arrives whole, with its quote escaped as \".
  EXPECT_EQ(requests[0].body, R"({"invite":"BRIV-)" + long_part + R"(\"def"})");
}

TEST_F(RendezvousTest, CreateReplyWithoutTokenGivesARoomThatIsNeverDeleted) {
  // The lifetime is the largest 64-bit unsigned value, far more seconds than the clock can hold.
  service_.reply_with({.status = 200, .body = R"({"code":"1","formatted":"1","expires_in":18446744073709551615})"});
  auto room = create(service_.base_url());
  ASSERT_TRUE(room.ok()) << room.error().joined();
  EXPECT_EQ(room->delete_token, "");
  EXPECT_EQ(room->expires_at, MonotonicTime::max());  // saturated, not wrapped
  // Returns before building a client, because the token is empty.
  run(rendezvous_delete_room(ctx_, *room));
  EXPECT_EQ(service_.requests().size(), 1u);  // only the creation
}

TEST_F(RendezvousTest, ResolveLooksUpTheNormalizedCode) {
  service_.reply_with({.status = 200, .body = R"({"invite":"BRIV-xyz"})"});
  // The outer spaces and the hyphen are gone by the time the code enters the path, so the target
  // ends in 482917.
  auto invite = resolve(" 482-917 ");
  ASSERT_TRUE(invite.ok()) << invite.error().joined();
  EXPECT_EQ(*invite, "BRIV-xyz");

  auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/rooms/482917");
  EXPECT_EQ(requests[0].header("user-agent"), "Brivantale/6");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(RendezvousTest, DeleteSendsTheTokenWithTheCodeEncoded) {
  // The code comes from the service: whatever it holds stays one segment of the path.
  struct Case {
    const char* code;
    const char* target;
  } cases[] = {
      {"482917", "/v1/rooms/482917"},
      {"../4 8?", "/v1/rooms/..%2F4%208%3F"},
      {"..", "/v1/rooms/%2E%2E"},
      {".", "/v1/rooms/%2E"},
      {"a#b%c\xc3\xa9", "/v1/rooms/a%23b%25c%C3%A9"},
  };
  // In "../4 8?" the dots stay as they are: with the slash encoded they are no longer a dot
  // segment. A code that is just "." or ".." has no slash to encode, so its dots are encoded
  // instead. "%" becomes %25 so that it is not taken for an escape, and the two bytes of the
  // accented letter are encoded one by one.
  for (const Case& c : cases) {
    PublishedRoom room = live_room();
    room.code = c.code;
    run(rendezvous_delete_room(ctx_, room));
  }
  auto requests = service_.requests();
  // Checked before the loop below, which indexes `cases` by request number. The calls ran one
  // after another, so the order matches.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "DELETE");
    EXPECT_EQ(requests[i].target, cases[i].target);
    EXPECT_EQ(requests[i].header("x-delete-token"), "tok-1");
    EXPECT_EQ(requests[i].header("user-agent"), "Brivantale/6");
  }
}

TEST_F(RendezvousTest, DeleteSendsNothingWithoutAUsableTokenOrOnceExpired) {
  PublishedRoom no_token = live_room();
  no_token.delete_token.clear();
  PublishedRoom expired = live_room();
  // Expiry is inclusive, so a room expiring right now already counts as expired.
  expired.expires_at = now_;
  PublishedRoom line_break = live_room();
  // Sent as it stands, this token would add a header line of its own.
  line_break.delete_token = "tok\r\nx-evil: 1";
  PublishedRoom lone_lf = live_room();
  // A lone line feed is refused too, not only the full CR LF pair.
  lone_lf.delete_token = "tok\n";
  for (const PublishedRoom& room : {no_token, expired, line_break, lone_lf}) {
    run(rendezvous_delete_room(ctx_, room));
  }
  // The fake would have recorded a request from any of the four rooms.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(RendezvousTest, DeleteIgnoresEveryOutcome) {
  service_.reply_with({.status = 500, .body = "boom"});
  run(rendezvous_delete_room(ctx_, live_room()));
  // Shortened only for the reply that never comes; the 500 before it had the normal deadline.
  ctx_.client.deadline = kShortDeadline;
  service_.reply_with({.body = "", .hold = FakeReply::Hold::kBeforeHead});
  run(rendezvous_delete_room(ctx_, live_room()));
  // Both requests arrived, so the ignored failures happened after sending and not because nothing
  // was sent.
  EXPECT_EQ(service_.requests().size(), 2u);
}

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 at -O3 takes the table's strings for uninitialised while it destroys them (a false report).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// How each kind of reply fails, for creation and for resolution. A context is checked as the outer
// message of a chain; a plain message as the whole error.
TEST_F(RendezvousTest, ServiceFailuresGiveTheirTexts) {
  // One byte over the cap, the smallest body that is refused.
  const std::string big(kMaxRendezvousReplyBytes + 1, ' ');
  struct Case {
    const char* name;
    FakeReply reply;
    std::string create_error;
    bool create_is_context;
    std::string resolve_error;
    bool resolve_is_context;
  } cases[] = {
      {"404 with an error body", {.status = 404, .body = R"({"error":"room \u001b not found"})"},
       "short-code service rejected ticket: room \x1b not found", false, "room \x1b not found", false},
      {"404 with an error body in array form", {.status = 404, .body = R"(["room gone"])"},
       "short-code service rejected ticket: room gone", false, "room gone", false},
      {"500 with a body that is not JSON", {.status = 500, .body = "<html>oops</html>"},
       "short-code service rejected ticket: HTTP 500", false, "HTTP 500", false},
      {"410 with an error body lacking its field", {.status = 410, .body = R"({"message":"gone"})"},
       "short-code service rejected ticket: HTTP 410", false, "HTTP 410", false},
      {"429 with an oversized body", {.status = 429, .body = big},
       "short-code service rejected ticket: HTTP 429", false, "HTTP 429", false},
      {"200 with a body that is not JSON", {.status = 200, .body = "not json"},
       "parse short-code response", true, "parse resolved invite", true},
      {"200 with null", {.status = 200, .body = "null"},
       "parse short-code response", true, "parse resolved invite", true},
      {"200 with an oversized body", {.status = 200, .body = big},
       "parse short-code response", true, "parse resolved invite", true},
      {"200 whose body stalls", {.status = 200, .body = "{", .hold = FakeReply::Hold::kInsideBody},
       "parse short-code response", true, "parse resolved invite", true},
      {"no reply head before the deadline", {.body = "", .hold = FakeReply::Hold::kBeforeHead},
       "reach short-code service", true, "reach short-code service", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.reply_with(c.reply);
    // Set anew for each row, since ctx_ keeps the deadline of the row before. A stalled body needs
    // time for its head to arrive; otherwise the row would fail as "reach short-code service".
    switch (c.reply.hold) {
      case FakeReply::Hold::kNone: ctx_.client.deadline = kRendezvousDeadline; break;
      case FakeReply::Hold::kBeforeHead: ctx_.client.deadline = kShortDeadline; break;
      case FakeReply::Hold::kInsideBody: ctx_.client.deadline = kStalledBodyDeadline; break;
    }

    auto room = create(service_.base_url());
    ASSERT_FALSE(room.ok());
    EXPECT_EQ(room.error().message(), c.create_error) << room.error().joined();
    // A context adds an outer message to the chain, so a chain longer than one means the cause was
    // kept beneath it. A plain message stands alone.
    EXPECT_EQ(room.error().chain().size() > 1, c.create_is_context) << room.error().joined();

    // No new reply is set, so the lookup receives the one the creation just had.
    auto invite = resolve("482917");
    ASSERT_FALSE(invite.ok());
    EXPECT_EQ(invite.error().message(), c.resolve_error) << invite.error().joined();
    EXPECT_EQ(invite.error().chain().size() > 1, c.resolve_is_context) << invite.error().joined();
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST_F(RendezvousTest, ResolveRefusesAnInviteThatIsNotOurs) {
  // A lower-case prefix, a prefix without its hyphen and an empty text are all refused, although
  // the service answered 200 with well-formed JSON.
  for (const char* body : {R"({"invite":"briv-abc"})", R"({"invite":"BRIV"})", R"({"invite":""})"}) {
    service_.reply_with({.status = 200, .body = body});
    auto invite = resolve("482917");
    ASSERT_FALSE(invite.ok()) << body;
    EXPECT_EQ(invite.error().joined(), "invalid invite ticket returned by short-code service");
  }
  // The bare prefix is enough here, because the rest of the invite is not examined at this stage.
  service_.reply_with({.status = 200, .body = R"({"invite":"BRIV-"})"});
  EXPECT_EQ(resolve("482917").value_or("failed"), "BRIV-");
}

TEST_F(RendezvousTest, UnreachableServicesFailToReach) {
  ctx_.client.deadline = kShortDeadline;  // the TLS case waits for a server hello that never comes
  // A port that is certainly closed: bound by a service that has gone away.
  std::string closed_url;
  {
    FakeCodeService gone;
    closed_url = gone.base_url();
  }
  // The empty, ftp and file bases are refused by the client's scheme check before any connection.
  // The closed port and the TLS attempt fail in the network. Callers see the same outer message
  // for all of them.
  const std::string bases[] = {
      closed_url,
      "",  // BRIVANTALE_CODE_URL made only of slashes
      "ftp://127.0.0.1:" + std::to_string(service_.port()),
      "file:///etc/passwd",
      "https://127.0.0.1:" + std::to_string(service_.port()),  // TLS against a plain HTTP server
  };
  for (const std::string& base : bases) {
    SCOPED_TRACE(base);
    auto room = create(base);
    ASSERT_FALSE(room.ok());
    EXPECT_EQ(room.error().message(), "reach short-code service");
    // The particular cause must remain beneath the context, since the outer message is the same
    // for every base.
    EXPECT_GT(room.error().chain().size(), 1u);

    // The lookup takes its base from the environment. Three slashes stand in for the empty base
    // because they strip down to it.
    use_service_url(base.empty() ? "///" : base);
    auto invite = resolve("482917");
    ASSERT_FALSE(invite.ok());
    EXPECT_EQ(invite.error().message(), "reach short-code service");
  }
}

// A service whose certificate no trust store vouches for is not reached, however well it answers.
TEST_F(RendezvousTest, CertificatesAreChecked) {
  FakeCodeService tls(FakeCodeService::Transport::kSelfSignedTls);
  // The reply would be good enough to create a room, so only the certificate can make this fail.
  tls.reply_with({.status = 200, .body = kRoomReply});
  auto room = create(tls.base_url());
  ASSERT_FALSE(room.ok());
  EXPECT_EQ(room.error().message(), "reach short-code service");
  // Shows that the failure comes from the certificate check and not, say, from a refused
  // connection.
  EXPECT_NE(room.error().joined().find("certificate"), std::string::npos) << room.error().joined();
  // The handshake fails first, so the invite is never sent to the unverified server.
  EXPECT_TRUE(tls.requests().empty());
}

TEST_F(RendezvousTest, TypedTextsAreCheckedInOrderBeforeAnyRequest) {
  const std::string empty_text = "Enter a 6-digit code (e.g. 482 917) or paste a BRIV-... invite.";
  const std::string bad_code = "Enter a 6-digit code (e.g. 482 917) or a full BRIV-... invite.";
  const std::string lan_only = "6-digit codes need internet. Paste the full BRIV-... invite in --lan-only mode.";
  const std::string off = "Short-code lookup is disabled (BRIVANTALE_CODE_URL=off).";
  // Rows that break two rules at once show which check comes first. An invite passes with relays
  // disabled and the lookup off; "48291" with relays disabled gets the format message; "482 917"
  // with relays disabled and the lookup off gets the LAN-only one. The second row shows that a
  // no-break space is trimmed like other white space, and the setting is recognised as off in
  // upper case or with spaces around it.
  struct Case {
    const char* typed;
    RelayChoice relay;
    const char* setting;  // BRIVANTALE_CODE_URL; null leaves the fake service's URL
    std::string want_error;
    std::string want_invite;
  } cases[] = {
      {"", RelayChoice::Default(), nullptr, empty_text, ""},
      {" \t\xc2\xa0 ", RelayChoice::Default(), nullptr, empty_text, ""},
      {"  BRIV-abc ", RelayChoice::Disabled(), "off", "", "BRIV-abc"},
      {"BRIV-", RelayChoice::Default(), "none", "", "BRIV-"},
      {"briv-abc", RelayChoice::Default(), nullptr, bad_code, ""},
      {"BRIV", RelayChoice::Default(), nullptr, bad_code, ""},
      {"48291", RelayChoice::Disabled(), nullptr, bad_code, ""},
      {"482 917", RelayChoice::Disabled(), "off", lan_only, ""},
      {"482 917", RelayChoice::Default(), "OFF", off, ""},
      {"482 917", RelayChoice::Default(), " 0 ", off, ""},
      {"482 917", RelayChoice::Custom("http://127.0.0.1:9"), "none", off, ""},  // only Disabled is LAN-only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Set for each row, so that an "off" from one row does not carry over into the next.
    use_service_url(c.setting ? c.setting : service_.base_url());
    auto got = resolve(c.typed, c.relay);
    // An empty want_error marks a row that must succeed.
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().joined();
      EXPECT_EQ(*got, c.want_invite);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().joined(), c.want_error);
    }
  }
  // Covers all rows together: accepted invites and refused texts alike were settled without the
  // service.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(RendezvousTest, PublishTaskStoresTheOutcomeInTheSlot) {
  // Shared ownership, because the publishing task takes the slot as well as the test.
  auto slot = std::make_shared<SharedShortCodeSlot>();
  EXPECT_TRUE(std::holds_alternative<ShortCodeSlot::Idle>(slot->get().value));

  slot->set({ShortCodeSlot::Creating{}});
  service_.reply_with({.status = 200, .body = kRoomReply});
  run(ui_publish_short_code_task(ctx_, service_.base_url(), "BRIV-abc", slot));
  // live_room matches the fields of kRoomReply except for the expiry, which is 300 s there and 301
  // s in the reply.
  PublishedRoom want = live_room();
  want.expires_at = now_ + 301s;
  EXPECT_EQ(slot->get(), ShortCodeSlot{ShortCodeSlot::Ready{want}});

  // A failure replaces whatever the slot holds, even a Ready room (not deleted), and keeps no message.
  service_.reply_with({.status = 503, .body = R"({"error":"busy"})"});
  run(ui_publish_short_code_task(ctx_, service_.base_url(), "BRIV-abc", slot));
  // Unavailable holds no text, so the service's "busy" is not found in the slot.
  EXPECT_TRUE(std::holds_alternative<ShortCodeSlot::Unavailable>(slot->get().value));
  EXPECT_EQ(service_.requests().size(), 2u);  // the replaced room was not deleted

  // Replacing a code hands the old room over in the same locked step.
  slot->set({ShortCodeSlot::Ready{want}});
  ShortCodeSlot previous = slot->exchange({ShortCodeSlot::Creating{}});
  // The returned value is the Ready room, which gives the caller what it needs to delete it.
  EXPECT_EQ(previous, ShortCodeSlot{ShortCodeSlot::Ready{want}});
  EXPECT_TRUE(std::holds_alternative<ShortCodeSlot::Creating>(slot->get().value));
}

// The exchange runs on the blocking pool: a second task on the same single-threaded context runs
// while the first still waits for the service.
TEST_F(RendezvousTest, RequestsDoNotBlockTheCallingThread) {
  service_.reply_with({.body = "", .hold = FakeReply::Hold::kBeforeHead});
  // The reply is withheld, so this deadline is what ends the first task and lets io.run() return.
  ctx_.client.deadline = kShortDeadline;
  asio::io_context io;
  std::optional<Result<std::string>> resolved;
  std::optional<bool> resolved_when_other_ran;
  // Spawned first, so it starts first and gives up the thread only when it waits for the pool. Had
  // it blocked instead, it would have finished before the second task ran.
  asio::co_spawn(io, store_into(resolve_join_code(ctx_, "482917", RelayChoice::Default()), &resolved),
                 asio::detached);
  auto other = [&]() -> asio::awaitable<void> {
    resolved_when_other_ran = resolved.has_value();
    co_return;
  };
  // The lambda is passed uncalled, so co_spawn keeps it alive while its coroutine uses the
  // captures.
  asio::co_spawn(io, other, asio::detached);
  io.run();
  ASSERT_TRUE(resolved.has_value());
  // An empty optional does not equal false, so this also proves that the second task ran.
  EXPECT_EQ(resolved_when_other_ran, false);
  EXPECT_EQ(resolved->error().message(), "reach short-code service");
}

}  // namespace
}  // namespace brv
