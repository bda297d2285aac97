// Length limits for texts a peer makes this side keep or show: the question for the person at the
// host, highlight labels, audit entries and the actor names they carry. A frame may be 4 MiB, and these
// texts are kept (up to 100 audit entries on each side) and copied into every snapshot a front-end
// takes, so each is cut to a length no legitimate use comes near. Cuts fall on character boundaries.
#pragma once

#include <cstddef>
#include <string>

#include "protocol/records.h"

namespace brv {

// Limits in characters (Unicode scalar values).
inline constexpr size_t kMaxActorNameChars = 64;
inline constexpr size_t kMaxPromptChars = 2000;
inline constexpr size_t kMaxAnnotationLabelChars = 200;
inline constexpr size_t kMaxAuditSummaryChars = 500;

// `text` cut to at most `max_chars` characters, in place.
void limit_text(std::string& text, size_t max_chars);

// The actor's name or agent name cut to kMaxActorNameChars.
void limit_actor(Actor& actor);

// The summary cut to kMaxAuditSummaryChars and the actor's name to kMaxActorNameChars.
void limit_audit_entry(AuditEntry& entry);

}  // namespace brv
