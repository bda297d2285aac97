// Reads arbitrary bytes as each kind of record. A successful read must write back as text the reader
// accepts, and that text must read back to an equal value (unless a 32-bit float overflowed to
// infinity, which is written as null).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/parser.h"
#include "json/record.h"
#include "protocol/control_message.h"
#include "protocol/records_json.h"
#include "protocol/session_invite.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

template <class T>
void round_trip(std::string_view text) {
  auto first = brv::json::from_json<T>(text);
  if (!first.ok()) {
    check(!first.error().message().empty());
    return;
  }
  const std::string written = brv::json::to_json(*first);
  brv::json::Parser p(written);
  check(p.parse_value().ok() && p.expect_end().ok());
  auto second = brv::json::from_json<T>(written);
  if (second.ok()) {
    check(*second == *first);
    check(brv::json::to_json(*second) == written);
  } else {
    check(written.find("null") != std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<brv::ControlMessage>(text);
  round_trip<brv::SessionInvite>(text);
  round_trip<brv::UiTree>(text);
  round_trip<brv::SysInfo>(text);
  round_trip<brv::Actor>(text);
  round_trip<brv::KeyToken>(text);
  auto free_form = brv::json::from_json<nlohmann::json>(text);
  if (free_form.ok()) {
    (void)brv::json::dump_pretty(*free_form);
    auto nodes = brv::ui_nodes_from_json_value(*free_form);
    (void)nodes;
  }
  return 0;
}
