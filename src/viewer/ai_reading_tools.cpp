// The tools that read from the remote side or ask the remote user: status, screenshot, ui_tree,
// sys_info, get_clipboard and ask_user. None passes the AI gate; none changes the viewer's state.
#include <algorithm>
#include <map>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/base64.h"
#include "protocol/records_json.h"
#include "runtime/runtime.h"
#include "viewer/ai_screenshot.h"
#include "viewer/ai_tool_text.h"
#include "viewer/ai_tools_internal.h"
#include "viewer/viewer_operations.h"

namespace brv::ai_tools {
namespace {

// An upper limit, not a fixed length: a shorter audit list gives fewer entries, and an empty one
// gives an empty array.
constexpr size_t kStatusAuditEntries = 10;

// The width and height are those of the picture after crop and reduction, not those of the stream.
struct EncodedShot {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string base64;
};

// The view points either into the frame or into the local shaped picture, so both must stay alive
// until encode_png_rgba has returned. The frame must already have passed check_frame_buffer,
// because shape_screenshot relies on that.
Result<EncodedShot> encode_shot(const VideoFrame& frame, const ScreenshotShape& shape) {
  const ShapedScreenshot shaped = shape_screenshot(frame, shape);
  const RgbaView view = shaped.view(frame);
  BRV_TRY(Bytes png, encode_png_rgba(view));
  return EncodedShot{view.width, view.height, base64_encode(png)};
}

}  // namespace

// Must work with no connection and no frame: viewer_execute_ai_tool calls it before its mode and
// phase checks.
AiToolOutput status_tool(const ViewerSession& session, const ViewerStatus& status) {
  const bool connected = std::holds_alternative<ViewerConnected>(status.phase);
  uint32_t width = status.width;
  uint32_t height = status.height;
  // The size of the latest frame wins over the one in the status snapshot, which stays as the
  // fallback until a frame has arrived.
  if (auto frame = viewer_latest_frame(session)) {
    width = frame->width;
    height = frame->height;
  }
  nlohmann::json audit = nlohmann::json::array();
  const size_t n = std::min(kStatusAuditEntries, status.recent_audit.size());
  for (size_t i = 0; i < n; ++i) {
    // Walks back from the end of the list, so the last entry comes first: with 25 entries, i = 0
    // reads index 24 and i = 9 reads index 15. As n never exceeds the list's size, the unsigned
    // index cannot wrap.
    audit.push_back(json::to_json_value(status.recent_audit[status.recent_audit.size() - 1 - i]));
  }
  nlohmann::json data = nlohmann::json::object();
  data["connected"] = connected;
  // By default nlohmann::json throws when it dumps a string that is not valid UTF-8, so free text
  // is cleaned before it goes in.
  data["host_label"] = json::sanitize_utf8(status.host_label);
  data["sas_code"] = json::sanitize_utf8(status.sas_code);
  data["screen_width"] = width;
  data["screen_height"] = height;
  data["permission"] = permission_json_name(status.permission);
  data["ai_mode"] = ai_mode_json_name(status.ai_mode);
  data["ai_paused_by_host"] = status.ai_paused;
  data["privacy_paused"] = status.privacy_paused;
  data["path"] = status.path.serialize();
  data["frames_received"] = status.frames_received;
  data["recent_audit"] = std::move(audit);

  AiToolOutput out;
  out.message = fmt::format("Connected={} | Host={} | Permission={} | AI={} | Path={}", connected, status.host_label,
                            permission_display_name(status.permission), ai_mode_display_name(status.ai_mode),
                            status.path.label);
  out.data = std::move(data);
  return out;
}

// The parameters are taken by value because the coroutine can suspend during the encode, and
// references could then outlive what they point to.
asio::awaitable<Result<AiToolOutput>> screenshot_tool(ViewerSession session, ViewerStatus status,
                                                      ai_tool::Screenshot request, AiToolOptions options) {
  // Holding the shared pointer keeps this one frame alive to the end, so the pixels and the sizes
  // reported below belong together even if a newer frame arrives during the encode.
  std::shared_ptr<const VideoFrame> frame = viewer_latest_frame(session);
  if (!frame) co_return Error("no video frame received from host yet");
  // Must come before shaping: shape_screenshot computes width - 1 and height - 1, which would wrap
  // on a zero side, and it reads the buffer without checking its length.
  if (Status ok = check_frame_buffer(*frame); !ok.ok()) co_return ok.error();
  const ScreenshotShape shape{request.crop_x, request.crop_y, request.crop_w, request.crop_h, request.max_width};

  // A placeholder that both branches below overwrite.
  Result<EncodedShot> shot = Error("not encoded");
  if (options.blocking_pool) {
    // Captures the shared pointer and the shape by value, so the job holds the pixels itself and
    // needs none of this coroutine's locals.
    auto job = [frame, shape] { return encode_shot(*frame, shape); };
    shot = co_await run_blocking(*options.blocking_pool, std::move(job));
  } else {
    // Without a pool the crop, the reduction and the PNG encoding run right here, and the
    // coroutine does not yield until they are done.
    shot = encode_shot(*frame, shape);
  }
  if (!shot.ok()) co_return shot.error();

  AiToolOutput out;
  out.message = fmt::format("Captured remote frame {}x{} (full stream {}x{})", shot->width, shot->height,
                            frame->width, frame->height);
  nlohmann::json data = nlohmann::json::object();
  // The size of the picture sent, next to the size of the full stream, so a reader can relate one
  // to the other. A 1920x1080 frame with max_width 800 and no crop gives 800x450 here and
  // 1920x1080 below.
  data["width"] = shot->width;
  data["height"] = shot->height;
  data["stream_width"] = frame->width;
  data["stream_height"] = frame->height;
  data["captured_us"] = frame->captured_us;
  // Comes from the snapshot passed in by the caller; it is not read again after the encode.
  data["privacy_paused"] = status.privacy_paused;
  out.data = std::move(data);
  out.image_png_base64 = std::move(shot->base64);
  co_return out;
}

// Gives ask_host the reply table to wait on, a function that builds the message once an id is
// known, a time limit and the text for a timeout. An error from the wait ends the tool at
// BRV_CO_TRY, so the code after it can rely on a complete tree. The other tools that ask the host
// follow the same pattern.
asio::awaitable<Result<AiToolOutput>> ui_tree_tool(ViewerSession session) {
  auto make = [](uint64_t id) { return ControlMessage(msg::GetUiTree{id}); };
  auto op = ask_host<UiTree>(session, &PendingReplies::ui_tree, make, kAiHostRequestTimeout,
                             "timed out waiting for remote UI tree");
  BRV_CO_TRY(UiTree tree, co_await std::move(op));
  AiToolOutput out;
  out.message = fmt::format("UI tree ({} nodes, active_window={}, password_focused={})", tree.nodes.size(),
                            debug_optional_text(tree.active_window), tree.password_field_focused);
  out.data = json::to_json_value(tree);
  co_return out;
}

// Works as ui_tree_tool does, but the reply table and the reply type must change together: SysInfo
// goes with PendingReplies::sysinfo.
asio::awaitable<Result<AiToolOutput>> sys_info_tool(ViewerSession session) {
  auto make = [](uint64_t id) { return ControlMessage(msg::GetSysInfo{id}); };
  auto op = ask_host<SysInfo>(session, &PendingReplies::sysinfo, make, kAiHostRequestTimeout,
                              "timed out waiting for remote sysinfo");
  BRV_CO_TRY(SysInfo info, co_await std::move(op));
  AiToolOutput out;
  out.message = fmt::format("{} ({}) \u00b7 {}", info.os, info.arch, info.host_label);
  out.data = json::to_json_value(info);
  co_return out;
}

// There are two layers of absence: an error means that no usable reply came, while an empty
// optional is a reply without text and counts as success.
asio::awaitable<Result<AiToolOutput>> get_clipboard_tool(ViewerSession session) {
  auto make = [](uint64_t id) { return ControlMessage(msg::GetClipboard{id}); };
  auto op = ask_host<std::optional<std::string>>(session, &PendingReplies::clipboard, make, kAiHostRequestTimeout,
                                                 "timed out waiting for clipboard");
  BRV_CO_TRY(std::optional<std::string> text, co_await std::move(op));
  AiToolOutput out;
  nlohmann::json data = nlohmann::json::object();
  // Tests for presence, not for length: an empty string still takes this branch and is returned as
  // text, not as null.
  if (text) {
    out.message = fmt::format("Clipboard ({} chars)", char_count(*text));
    data["text"] = json::sanitize_utf8(*text);
  } else {
    out.message = "Clipboard empty or blocked";
    // An explicit null keeps the "text" key in the result in both cases.
    data["text"] = nullptr;
  }
  out.data = std::move(data);
  co_return out;
}

asio::awaitable<Result<AiToolOutput>> ask_user_tool(ViewerSession session, ai_tool::AskUser request) {
  // The longest id stands in for the one not taken yet.
  if (Status fits = check_fits_control_frame(msg::AskUser{UINT64_MAX, request.message, Actor::ai(request.agent)});
      !fits.ok()) {
    // Leaves before ask_host is called, so an oversized question fails at once and does not wait
    // for an answer. UINT64_MAX has 20 decimal digits, the most a 64-bit id can have, so a message
    // that fits with it also fits with the real id.
    co_return fits.error();
  }
  // Capturing by reference works because request lives in this coroutine's frame until the awaited
  // call is over. The message is copied out of it, not moved, so the lambda leaves request intact.
  auto make = [&request](uint64_t id) {
    return ControlMessage(msg::AskUser{id, request.message, Actor::ai(request.agent)});
  };
  // Uses a time limit of its own, since this reply depends on a person and not just on the remote
  // program.
  auto op = ask_host<AskUserAnswer>(session, &PendingReplies::ask_user, make, kAiAskUserTimeout,
                                    "timed out waiting for user response");
  BRV_CO_TRY(AskUserAnswer answer, co_await std::move(op));
  AiToolOutput out;
  // Skipping is a valid answer: the tool still succeeds, and the caller has to look at "done" to
  // tell the two apart.
  out.message = answer.done ? "User completed the requested step" : "User skipped the requested step";
  nlohmann::json data = nlohmann::json::object();
  data["done"] = answer.done;
  // Both arms are spelled out as json so that the conditional has one type; a missing note becomes
  // null and the key stays.
  data["note"] = answer.note ? nlohmann::json(json::sanitize_utf8(*answer.note)) : nlohmann::json(nullptr);
  out.data = std::move(data);
  co_return out;
}

}  // namespace brv::ai_tools
