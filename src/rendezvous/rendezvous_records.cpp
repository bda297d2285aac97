// Interim readers and writer until the project's strict JSON reader is available.
#include "rendezvous/rendezvous_records.h"

#include <nlohmann/json.hpp>

namespace brv {
namespace {

Result<nlohmann::json> parse_object(std::string_view text, const char* what) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return Error("invalid JSON", ErrorKind::kInvalidInput);
  if (!j.is_object()) return Error(std::string("invalid type, expected ") + what, ErrorKind::kInvalidInput);
  return j;
}

Result<std::string> string_field(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return Error(std::string("missing field `") + key + "`", ErrorKind::kInvalidInput);
  if (!it->is_string()) return Error("invalid type, expected a string", ErrorKind::kInvalidInput);
  return it->get<std::string>();
}

}  // namespace

std::string CreateRoomRequest::to_json() const {
  return nlohmann::json{{"invite", invite}}.dump();
}

Result<CreateRoomResp> CreateRoomResp::from_json(std::string_view text) {
  BRV_TRY(auto j, parse_object(text, "struct CreateRoomResp"));
  CreateRoomResp r;
  BRV_TRY(r.code, string_field(j, "code"));
  BRV_TRY(r.formatted, string_field(j, "formatted"));
  auto it = j.find("expires_in");
  if (it == j.end()) return Error("missing field `expires_in`", ErrorKind::kInvalidInput);
  if (!it->is_number_unsigned()) return Error("invalid type, expected u64", ErrorKind::kInvalidInput);
  r.expires_in = it->get<uint64_t>();
  if (j.contains("delete_token")) {
    BRV_TRY(r.delete_token, string_field(j, "delete_token"));
  }
  return r;
}

Result<ClaimRoomResp> ClaimRoomResp::from_json(std::string_view text) {
  BRV_TRY(auto j, parse_object(text, "struct ClaimRoomResp"));
  ClaimRoomResp r;
  BRV_TRY(r.invite, string_field(j, "invite"));
  return r;
}

Result<ErrorResp> ErrorResp::from_json(std::string_view text) {
  BRV_TRY(auto j, parse_object(text, "struct ErrorResp"));
  ErrorResp r;
  BRV_TRY(r.error, string_field(j, "error"));
  return r;
}

}  // namespace brv
