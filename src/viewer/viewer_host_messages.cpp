#include "viewer/viewer_host_messages.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "protocol/peer_text_limits.h"

namespace brv {
namespace {

constexpr uint64_t kMaxRttMs = 9999;

// Takes the waiting entry for `id` out of `table` (under the table's lock); none when nobody waits.
template <class Sender>
std::optional<Sender> take_waiter(SharedPendingReplies& replies, std::map<uint64_t, Sender>& table, uint64_t id) {
  std::lock_guard lock(replies.mu);
  auto it = table.find(id);
  if (it == table.end()) return std::nullopt;
  std::optional<Sender> out(std::move(it->second));
  table.erase(it);
  return out;
}

}  // namespace

uint32_t viewer_pong_rtt_ms(uint64_t now_us, uint64_t ts_us) {
  if (now_us < ts_us) return 0;
  return static_cast<uint32_t>(std::min((now_us - ts_us) / 1000, kMaxRttMs));
}

void viewer_apply_host_message(const ViewerTaskShares& shares, ControlMessage message, uint64_t now_us) {
  SharedViewerState& st = *shares.state;
  SharedPendingReplies& replies = *shares.pending_replies;
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, msg::PermissionChanged>) {
          std::lock_guard lock(st.mu);
          st.state.permission = m.permission;
          st.state.ai_paused = m.ai_paused;
          st.state.privacy_paused = m.privacy_paused;
        } else if constexpr (std::is_same_v<M, msg::UiTreeResult>) {
          auto waiter = take_waiter(replies, replies.replies.ui_tree, m.request_id);
          if (waiter) (void)waiter->send(std::move(m.tree));
        } else if constexpr (std::is_same_v<M, msg::SysInfoResult>) {
          {
            std::lock_guard lock(st.mu);
            st.state.sysinfo = m.info;
          }
          auto waiter = take_waiter(replies, replies.replies.sysinfo, m.request_id);
          if (waiter) (void)waiter->send(std::move(m.info));
        } else if constexpr (std::is_same_v<M, msg::ClipboardResult>) {
          auto waiter = take_waiter(replies, replies.replies.clipboard, m.request_id);
          if (waiter) (void)waiter->send(std::move(m.text));
        } else if constexpr (std::is_same_v<M, msg::AskUserReply>) {
          auto waiter = take_waiter(replies, replies.replies.ask_user, m.id);
          if (waiter) (void)waiter->send(AskUserAnswer{m.done, std::move(m.note)});
        } else if constexpr (std::is_same_v<M, msg::Pong>) {
          const uint32_t rtt = viewer_pong_rtt_ms(now_us, m.ts_us);
          std::lock_guard lock(st.mu);
          st.state.path.rtt_ms = rtt;
        } else if constexpr (std::is_same_v<M, msg::Audit>) {
          // Cut to its limits; a full ring drops its oldest entry without moving the others.
          limit_audit_entry(m.entry);
          std::lock_guard lock(st.mu);
          std::deque<AuditEntry>& kept = st.state.recent_audit;
          if (kept.size() >= kViewerAuditCapacity) kept.pop_front();
          kept.push_back(std::move(m.entry));
        } else if constexpr (std::is_same_v<M, msg::ActionRejected>) {
          std::lock_guard lock(st.mu);
          st.state.last_rejection = std::move(m.reason);
        }
        // Everything else is ignored: handshake messages, input, requests, pings.
      },
      message);
}

}  // namespace brv
