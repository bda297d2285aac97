/*
 * Describes the service's JSON records to the generic reader and writer by specialising
 * json::Record, then forwards the structs' own functions to them. The specialisations stand before
 * the functions that instantiate them, as the language requires.
 */
#include "rendezvous/rendezvous_records.h"

#include <array>

#include "json/record.h"

namespace brv::json {

template <>
struct Record<CreateRoomRequest> {
  static constexpr std::string_view kDescription = "struct CreateRoomRequest";
  static constexpr std::array kFields = {field<&CreateRoomRequest::invite>("invite")};
};

template <>
struct Record<CreateRoomResp> {
  // Appears in error messages, as in "expected struct CreateRoomResp with 4 elements".
  static constexpr std::string_view kDescription = "struct CreateRoomResp";
  // The order is part of the format: a reply in array form is read by position, as in
  // ["482917","482 917",301,"tok"]. The token is the one field that may be absent, and it stands
  // last so that a three-element array still fits.
  static constexpr std::array kFields = {
      field<&CreateRoomResp::code>("code"),
      field<&CreateRoomResp::formatted>("formatted"),
      field<&CreateRoomResp::expires_in>("expires_in"),
      defaulted_field<&CreateRoomResp::delete_token>("delete_token"),
  };
};

template <>
struct Record<ClaimRoomResp> {
  static constexpr std::string_view kDescription = "struct ClaimRoomResp";
  static constexpr std::array kFields = {field<&ClaimRoomResp::invite>("invite")};
};

template <>
struct Record<ErrorResp> {
  static constexpr std::string_view kDescription = "struct ErrorResp";
  static constexpr std::array kFields = {field<&ErrorResp::error>("error")};
};

}  // namespace brv::json

namespace brv {

std::string CreateRoomRequest::to_json() const { return json::to_json(*this); }

Result<CreateRoomResp> CreateRoomResp::from_json(std::string_view text) {
  return json::from_json<CreateRoomResp>(text);
}

Result<ClaimRoomResp> ClaimRoomResp::from_json(std::string_view text) {
  return json::from_json<ClaimRoomResp>(text);
}

Result<ErrorResp> ErrorResp::from_json(std::string_view text) { return json::from_json<ErrorResp>(text); }

}  // namespace brv
