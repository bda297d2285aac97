/*
 * Creates, looks up and deletes rooms on the short-code service, as coroutines that hand their
 * single HTTP exchange to the blocking pool and resume to interpret the reply. The two that return
 * a result judge the status first: outside 200..299 the body only supplies an error text, inside
 * it the body must parse. Creation returns a room holding the base, code and token that deletion
 * later needs, so a room can be deleted without consulting the configured service again. Deletion
 * reports nothing to its caller.
 */
#include "rendezvous/rendezvous.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "base/text.h"
#include "protocol/invite_payload.h"
#include "rendezvous/code_service_url.h"
#include "rendezvous/rendezvous_records.h"
#include "rendezvous/short_code.h"
#include "runtime/runtime.h"

namespace brv {
namespace {

// Lets a path starting with "/" be appended without doubling the slash: "host//" becomes "host". A
// text made only of slashes becomes empty, and the URL built from it has no scheme, which the
// client refuses.
std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// `base` must already be without trailing slashes. The code is encoded because it can come from
// the service: a "/" in it becomes %2F and cannot add a path segment.
std::string room_url(std::string_view base, std::string_view code) {
  return fmt::format("{}/v1/rooms/{}", base, encode_path_segment(code));
}

// One exchange on the blocking pool; the client is consumed by it.
asio::awaitable<Result<HttpResponse>> exchange(const RendezvousContext& ctx, RendezvousClient client,
                                               HttpRequest request) {
  // The job owns the client and the request because it runs on another thread. It is mutable
  // because perform is not a const function.
  auto job = [client = std::move(client), request = std::move(request)]() mutable {
    return client.perform(request);
  };
  auto op = run_blocking(*ctx.blocking, std::move(job));
  co_return co_await std::move(op);
}

// The message of a reply outside 200..299: the service's `error` text, else "HTTP {status}".
std::string rejection_message(const HttpResponse& response) {
  // A body that was not read whole is not parsed, and one that does not parse as an error record
  // is ignored; both fall back to the status. A 410 with {"message":"gone"} gives "HTTP 410".
  if (!response.body_error) {
    auto parsed = ErrorResp::from_json(response.body);
    if (parsed.ok()) return std::move(parsed).value().error;
  }
  return fmt::format("HTTP {}", response.status);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

bool is_invite_text(std::string_view text) {
  // Upper case only: a "briv-" text is refused here even though the invite parser would take it.
  return text.starts_with(kInviteCodePrefix);
}

}  // namespace

asio::awaitable<Result<PublishedRoom>> rendezvous_create_room(RendezvousContext ctx, std::string base_url,
                                                              std::string invite) {
  // Kept beyond the request: the stripped base also goes into the room, so deletion reaches the
  // service that created it even if the setting has changed meanwhile.
  std::string base = without_trailing_slashes(std::move(base_url));
  BRV_CO_TRY(auto client, build_rendezvous_client(ctx.client));
  HttpRequest request;
  request.method = "POST";
  request.url = base + "/v1/rooms";
  request.json_body = CreateRoomRequest{std::move(invite)}.to_json();

  auto op = exchange(ctx, std::move(client), std::move(request));
  Result<HttpResponse> sent = co_await std::move(op);
  if (!sent.ok()) co_return std::move(sent).error().context("reach short-code service");
  HttpResponse response = std::move(sent).value();

  // Tested before body_error, so a 429 with an oversized body is reported as a refusal and not as
  // a parse failure.
  if (!is_success(response.status)) {
    co_return Error(fmt::format("short-code service rejected ticket: {}", rejection_message(response)),
                    ErrorKind::kRefused);
  }
  constexpr const char* kParseContext = "parse short-code response";
  if (response.body_error) co_return std::move(*response.body_error).context(kParseContext);
  auto parsed = CreateRoomResp::from_json(response.body);
  if (!parsed.ok()) co_return std::move(parsed).error().context(kParseContext);
  CreateRoomResp reply = std::move(parsed).value();

  PublishedRoom room;
  room.code = std::move(reply.code);
  room.formatted = std::move(reply.formatted);
  room.delete_token = std::move(reply.delete_token);
  room.base_url = std::move(base);
  // The clock is read after the reply has been parsed, so the lifetime counts from then and not
  // from the sending of the request.
  room.expires_at = room_expiry(ctx.clock->now(), reply.expires_in);
  co_return room;
}

asio::awaitable<Result<std::string>> resolve_join_code(RendezvousContext ctx, std::string typed, RelayChoice relay) {
  const std::string_view text = trim_white_space(typed);
  if (text.empty()) {
    co_return Error("Enter a 6-digit code (e.g. 482 917) or paste a BRIV-... invite.", ErrorKind::kInvalidInput);
  }
  // An invite needs no lookup, so it is accepted ahead of the relay and service checks and works
  // with relays disabled or the lookup switched off.
  if (is_invite_text(text)) co_return std::string(text);
  std::optional<std::string> code = normalize_short_code(text);
  if (!code) {
    co_return Error("Enter a 6-digit code (e.g. 482 917) or a full BRIV-... invite.", ErrorKind::kInvalidInput);
  }
  // Comes after the format check, so with relays disabled a mistyped "48291" gets the format
  // message and only a well-formed code gets this one.
  if (relay.kind() == RelayChoice::Kind::kDisabled) {
    co_return Error("6-digit codes need internet. Paste the full BRIV-... invite in --lan-only mode.",
                    ErrorKind::kUnsupported);
  }
  std::optional<std::string> service = code_service_url();
  if (!service) {
    co_return Error("Short-code lookup is disabled (BRIVANTALE_CODE_URL=off).", ErrorKind::kUnsupported);
  }
  std::string base = without_trailing_slashes(std::move(*service));
  BRV_CO_TRY(auto client, build_rendezvous_client(ctx.client));
  HttpRequest request;
  request.method = "GET";
  request.url = room_url(base, *code);

  auto op = exchange(ctx, std::move(client), std::move(request));
  Result<HttpResponse> sent = co_await std::move(op);
  if (!sent.ok()) co_return std::move(sent).error().context("reach short-code service");
  HttpResponse response = std::move(sent).value();

  // The service's text is passed on without a prefix, unlike in creation: an error of "room gone"
  // becomes the whole message.
  if (!is_success(response.status)) co_return Error(rejection_message(response), ErrorKind::kRefused);
  constexpr const char* kParseContext = "parse resolved invite";
  if (response.body_error) co_return std::move(*response.body_error).context(kParseContext);
  auto parsed = ClaimRoomResp::from_json(response.body);
  if (!parsed.ok()) co_return std::move(parsed).error().context(kParseContext);
  std::string invite = std::move(parsed).value().invite;
  // The same prefix test as for typed text, so both successful paths return text with the invite
  // prefix. What follows the prefix is not examined here: a bare "BRIV-" passes.
  if (!is_invite_text(invite)) {
    co_return Error("invalid invite ticket returned by short-code service", ErrorKind::kInvalidInput);
  }
  co_return invite;
}

asio::awaitable<void> rendezvous_delete_room(RendezvousContext ctx, PublishedRoom room) {
  if (room.delete_token.empty()) co_return;
  // A token that would break the header line is never sent.
  if (room.delete_token.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) co_return;
  // The context's clock must be the one that stamped expires_at, or the comparison means nothing.
  if (short_code_is_expired(room, *ctx.clock)) co_return;
  // This coroutine has no result to carry an error, so a failed build simply ends it.
  auto client = build_rendezvous_client(ctx.client);
  if (!client.ok()) co_return;
  HttpRequest request;
  request.method = "DELETE";
  request.url = room_url(room.base_url, room.code);
  request.headers.emplace_back("x-delete-token", std::move(room.delete_token));
  auto op = exchange(ctx, std::move(client).value(), std::move(request));
  Result<HttpResponse> outcome = co_await std::move(op);
  (void)outcome;  // fire-and-forget: neither an answer nor a failure changes anything
}

}  // namespace brv
