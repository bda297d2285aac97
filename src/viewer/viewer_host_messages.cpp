/*
 * Applies one control message by its type: state changes go through update_state, while answers
 * are moved into the sender that take_pending_reply finds for the request id. The message is taken
 * by value, so its texts, trees and entries can be moved on. A system-info result does both, state
 * first. A type without a branch changes nothing.
 */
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

}  // namespace

uint32_t viewer_pong_rtt_ms(uint64_t now_us, uint64_t ts_us) {
  // Tested before the unsigned subtraction, which would otherwise wrap for a later stamp and show
  // as 9999. For 5,000,000 and 4,987,500 the difference of 12,500 us gives 12 ms.
  if (now_us < ts_us) return 0;
  return static_cast<uint32_t>(std::min((now_us - ts_us) / 1000, kMaxRttMs));
}

void viewer_apply_host_message(const ViewerSessionParts& shares, ControlMessage message, uint64_t now_us) {
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, msg::PermissionChanged>) {
          shares.update_state([&m](ViewerState& s) {
            s.permission = m.permission;
            s.ai_paused = m.ai_paused;
            s.privacy_paused = m.privacy_paused;
          });
        } else if constexpr (std::is_same_v<M, msg::UiTreeResult>) {
          // Taking removes the entry, so a repeated result with the same id finds no waiter and is
          // dropped.
          auto waiter = shares.take_pending_reply(&PendingReplies::ui_tree, m.request_id);
          if (waiter) (void)waiter->send(std::move(m.tree));
        } else if constexpr (std::is_same_v<M, msg::SysInfoResult>) {
          // Copied before the move below, which would leave nothing to store. It is kept even when
          // nobody waits for this id.
          shares.update_state([&m](ViewerState& s) { s.sysinfo = m.info; });
          auto waiter = shares.take_pending_reply(&PendingReplies::sysinfo, m.request_id);
          if (waiter) (void)waiter->send(std::move(m.info));
        } else if constexpr (std::is_same_v<M, msg::ClipboardResult>) {
          auto waiter = shares.take_pending_reply(&PendingReplies::clipboard, m.request_id);
          if (waiter) (void)waiter->send(std::move(m.text));
        } else if constexpr (std::is_same_v<M, msg::AskUserReply>) {
          auto waiter = shares.take_pending_reply(&PendingReplies::ask_user, m.id);
          if (waiter) (void)waiter->send(AskUserAnswer{m.done, std::move(m.note)});
        } else if constexpr (std::is_same_v<M, msg::Pong>) {
          const uint32_t rtt = viewer_pong_rtt_ms(now_us, m.ts_us);
          shares.update_state([rtt](ViewerState& s) { s.path.rtt_ms = rtt; });
        } else if constexpr (std::is_same_v<M, msg::Audit>) {
          // Cut to its limits; a full ring drops its oldest entry without moving the others.
          limit_audit_entry(m.entry);
          shares.update_state([&m](ViewerState& s) {
            std::deque<AuditEntry>& kept = s.recent_audit;
            // Dropping before adding keeps the size at 100 or less. After 150 entries the ring
            // holds 51 to 150, while audit_received has grown by 150.
            if (kept.size() >= kViewerAuditCapacity) kept.pop_front();
            kept.push_back(std::move(m.entry));
            ++s.audit_received;
          });
        } else if constexpr (std::is_same_v<M, msg::ActionRejected>) {
          shares.update_state([&m](ViewerState& s) { s.last_rejection = std::move(m.reason); });
        }
        // Everything else is ignored: handshake messages, input, requests, pings.
      },
      message);
}

}  // namespace brv
