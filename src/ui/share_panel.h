// The sharing screen's panel while nobody is connected: the 6-digit code or the invite, with copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rendezvous/short_code_slot.h"
#include "runtime/clock.h"

namespace brv::ui {

enum class ShareVariant { kCreating, kCode, kExpired, kInvite };

// Creating -> creating; Ready before its expiry -> code, at or after it -> expired; Idle and
// Unavailable -> invite.
ShareVariant share_variant(const ShortCodeSlot& slot, Clock::time_point now);

// "Valid for {m}:{ss} · Single use · P2P encrypted" for whole seconds left.
std::string validity_text(uint64_t seconds_left);

// The invite as the panel shows it: whole below 55 bytes, else the first 28 and the last 16 bytes
// around "  ...  ".
std::string shortened_invite(std::string_view invite);

}  // namespace brv::ui
