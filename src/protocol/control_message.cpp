/*
 * Ties each control message struct to its JSON form through tables that the generic reader and
 * writer in brv::json work from. The record tables give the keys of a message and how a missing
 * one is treated; the union table maps each tag to a variant index and so picks the record to use.
 * The functions at the end go through these tables, so the wire format is changed here and not in
 * parsing code. A new message needs a place in the variant, an entry in the union table and,
 * unless it is flat, a record.
 */
#include "protocol/control_message.h"

namespace brv::json {

// Defines the field table of a message with at least one field: the array's size is deduced from
// its elements, which an empty list would not allow. Name is a string literal joined to the
// prefix, and the result shows up in faults such as "expected struct variant ControlMessage::Hello
// with 4 elements".
#define BRV_VARIANT_RECORD(Type, Name, ...)                                           \
  template <>                                                                        \
  struct Record<msg::Type> {                                                         \
    static constexpr std::string_view kDescription = "struct variant ControlMessage::" Name; \
    static constexpr std::array kFields = {__VA_ARGS__};                             \
  };
// For messages that consist of the tag alone. The array type is spelled out because nothing can be
// deduced from an empty list, and #Type turns the struct's name into the end of the description.
#define BRV_UNIT_RECORD(Type)                                                         \
  template <>                                                                        \
  struct Record<msg::Type> {                                                         \
    static constexpr std::string_view kDescription = "struct variant ControlMessage::" #Type; \
    static constexpr std::array<FieldDesc, 0> kFields{};                             \
  };

using namespace msg;  // NOLINT: field tables below

// The order of the entries is part of the format: the writer emits keys in it and the array form
// is read by position, so ["hello",1,"S","Ann"] fills version, secret_b32 and helper_name. The
// quoted text is the JSON key and may differ from the member, as with Click::double_click and
// "double". A defaulted_field may be missing but not null, while an optional_field reads both as
// no value.
BRV_VARIANT_RECORD(Hello, "Hello", field<&Hello::version>("version"),
                   field<&Hello::secret_b32>("secret_b32"), field<&Hello::helper_name>("helper_name"),
                   defaulted_field<&Hello::prefer_lossless>("prefer_lossless"))
BRV_VARIANT_RECORD(AwaitingApproval, "AwaitingApproval", field<&AwaitingApproval::sas_code>("sas_code"),
                   field<&AwaitingApproval::host_label>("host_label"))
BRV_VARIANT_RECORD(Welcome, "Welcome", field<&Welcome::version>("version"),
                   field<&Welcome::host_label>("host_label"), field<&Welcome::sas_code>("sas_code"),
                   field<&Welcome::width>("width"), field<&Welcome::height>("height"),
                   field<&Welcome::permission>("permission"), field<&Welcome::ai_paused>("ai_paused"),
                   field<&Welcome::privacy_paused>("privacy_paused"), field<&Welcome::codec>("codec"),
                   field<&Welcome::sysinfo>("sysinfo"))
BRV_VARIANT_RECORD(Rejected, "Rejected", field<&Rejected::reason>("reason"))
BRV_VARIANT_RECORD(PermissionChanged, "PermissionChanged",
                   field<&PermissionChanged::permission>("permission"),
                   field<&PermissionChanged::ai_paused>("ai_paused"),
                   field<&PermissionChanged::privacy_paused>("privacy_paused"))
BRV_VARIANT_RECORD(PointerMove, "PointerMove", field<&PointerMove::x>("x"), field<&PointerMove::y>("y"),
                   field<&PointerMove::actor>("actor"))
BRV_VARIANT_RECORD(MouseButton, "MouseButton", field<&MouseButton::button>("button"),
                   field<&MouseButton::down>("down"), optional_field<&MouseButton::x>("x"),
                   optional_field<&MouseButton::y>("y"), field<&MouseButton::actor>("actor"))
BRV_VARIANT_RECORD(Click, "Click", field<&Click::button>("button"), field<&Click::x>("x"),
                   field<&Click::y>("y"), field<&Click::double_click>("double"),
                   field<&Click::actor>("actor"))
BRV_VARIANT_RECORD(Drag, "Drag", field<&Drag::x1>("x1"), field<&Drag::y1>("y1"), field<&Drag::x2>("x2"),
                   field<&Drag::y2>("y2"), field<&Drag::button>("button"), field<&Drag::actor>("actor"))
BRV_VARIANT_RECORD(Key, "Key", field<&Key::key>("key"), field<&Key::down>("down"),
                   field<&Key::actor>("actor"))
BRV_VARIANT_RECORD(KeyCombo, "KeyCombo", field<&KeyCombo::keys>("keys"), field<&KeyCombo::actor>("actor"))
BRV_VARIANT_RECORD(TypeText, "TypeText", field<&TypeText::text>("text"), field<&TypeText::actor>("actor"))
BRV_VARIANT_RECORD(Scroll, "Scroll", field<&Scroll::dx>("dx"), field<&Scroll::dy>("dy"),
                   optional_field<&Scroll::x>("x"), optional_field<&Scroll::y>("y"),
                   field<&Scroll::actor>("actor"))
BRV_UNIT_RECORD(ReleaseAll)
BRV_UNIT_RECORD(ClearAnnotations)
BRV_VARIANT_RECORD(AskUser, "AskUser", field<&AskUser::id>("id"), field<&AskUser::message>("message"),
                   field<&AskUser::actor>("actor"))
BRV_VARIANT_RECORD(AskUserReply, "AskUserReply", field<&AskUserReply::id>("id"),
                   field<&AskUserReply::done>("done"), optional_field<&AskUserReply::note>("note"))
BRV_VARIANT_RECORD(GetUiTree, "GetUiTree", field<&GetUiTree::request_id>("request_id"))
BRV_VARIANT_RECORD(UiTreeResult, "UiTreeResult", field<&UiTreeResult::request_id>("request_id"),
                   field<&UiTreeResult::tree>("tree"))
BRV_VARIANT_RECORD(GetSysInfo, "GetSysInfo", field<&GetSysInfo::request_id>("request_id"))
BRV_VARIANT_RECORD(SysInfoResult, "SysInfoResult", field<&SysInfoResult::request_id>("request_id"),
                   field<&SysInfoResult::info>("info"))
BRV_VARIANT_RECORD(GetClipboard, "GetClipboard", field<&GetClipboard::request_id>("request_id"))
BRV_VARIANT_RECORD(ClipboardResult, "ClipboardResult", field<&ClipboardResult::request_id>("request_id"),
                   optional_field<&ClipboardResult::text>("text"))
BRV_VARIANT_RECORD(SetClipboard, "SetClipboard", field<&SetClipboard::text>("text"),
                   field<&SetClipboard::actor>("actor"))
BRV_UNIT_RECORD(RequestKeyframe)
BRV_VARIANT_RECORD(Ping, "Ping", field<&Ping::ts_us>("ts_us"))
BRV_VARIANT_RECORD(Pong, "Pong", field<&Pong::ts_us>("ts_us"), field<&Pong::host_us>("host_us"))
BRV_VARIANT_RECORD(ActionRejected, "ActionRejected", field<&ActionRejected::reason>("reason"))

#undef BRV_VARIANT_RECORD
#undef BRV_UNIT_RECORD

const UnionDesc& Union<ControlMessage>::desc() {
  using M = ControlMessage;
  // Built once, on the first call, and shared afterwards; the language makes that initialisation
  // thread-safe. The place in this list, the number given to tagged and the variant index must
  // agree, because control_message_type looks a tag up by index. With accept_index false the tag
  // must be a string, so {"type":5} is refused. The tagged_flat entries use the record of the
  // member they name, which is why Annotate and Audit have no table above.
  static const UnionDesc d = make_union_desc<M>(
      "ControlMessage", "type", /*accept_index=*/false,
      {
          tagged<M, 0>("hello"),
          tagged<M, 1>("awaiting_approval"),
          tagged<M, 2>("welcome"),
          tagged<M, 3>("rejected"),
          tagged<M, 4>("permission_changed"),
          tagged<M, 5>("pointer_move"),
          tagged<M, 6>("mouse_button"),
          tagged<M, 7>("click"),
          tagged<M, 8>("drag"),
          tagged<M, 9>("key"),
          tagged<M, 10>("key_combo"),
          tagged<M, 11>("type_text"),
          tagged<M, 12>("scroll"),
          tagged<M, 13>("release_all"),
          tagged_flat<M, 14, &Annotate::annotation>("annotate"),
          tagged<M, 15>("clear_annotations"),
          tagged<M, 16>("ask_user"),
          tagged<M, 17>("ask_user_reply"),
          tagged<M, 18>("get_ui_tree"),
          tagged<M, 19>("ui_tree_result"),
          tagged<M, 20>("get_sys_info"),
          tagged<M, 21>("sys_info_result"),
          tagged<M, 22>("get_clipboard"),
          tagged<M, 23>("clipboard_result"),
          tagged<M, 24>("set_clipboard"),
          tagged<M, 25>("request_keyframe"),
          tagged<M, 26>("ping"),
          tagged<M, 27>("pong"),
          tagged_flat<M, 28, &Audit::entry>("audit"),
          tagged<M, 29>("action_rejected"),
      });
  return d;
}

}  // namespace brv::json

namespace brv {

// Odd values do not stop the writer: a NaN coordinate becomes null and invalid UTF-8 becomes
// U+FFFD, so such a message does not read back as it was.
std::string control_message_to_json(const ControlMessage& m) { return json::to_json(m); }

// Faults in the syntax, the tag or the fields come back as an error result. Coordinates are not
// range-checked here: a pointer position of 2 or -1 is accepted as it stands.
Result<ControlMessage> control_message_from_json(std::string_view bytes) {
  return json::from_json<ControlMessage>(bytes);
}

// Ping is variant 26, so variants[26] yields "ping". The view refers to the static table and not
// to the message, so it may outlive m.
std::string_view control_message_type(const ControlMessage& m) {
  return json::Union<ControlMessage>::desc().variants[m.index()].tag;
}

}  // namespace brv
