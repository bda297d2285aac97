#include "protocol/peer_text_limits.h"

#include <variant>

#include "base/text.h"

namespace brv {

void limit_text(std::string& text, size_t max_chars) {
  // Every character takes at least one byte: a text this short needs no scan.
  if (text.size() <= max_chars) return;
  text = truncate_chars(text, max_chars);
}

void limit_actor(Actor& actor) {
  if (auto* human = std::get_if<HumanActor>(&actor.v)) limit_text(human->name, kMaxActorNameChars);
  if (auto* ai = std::get_if<AiActor>(&actor.v)) limit_text(ai->agent, kMaxActorNameChars);
}

void limit_audit_entry(AuditEntry& entry) {
  limit_text(entry.summary, kMaxAuditSummaryChars);
  limit_actor(entry.actor);
}

}  // namespace brv
