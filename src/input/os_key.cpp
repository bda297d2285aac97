// key_token_to_os_key: shared by every input backend.
#include "input/input_backend.h"

namespace brv {
namespace {
using Kind = KeyToken::Kind;
}  // namespace

// Fills only the fields its kind uses: ch for characters, number for function keys; the rest keep
// their defaults. The switch has no default label, so compilers that check enum coverage can point
// out a newly added kind.
OsKey key_token_to_os_key(const KeyToken& token) {
  using K = OsKey::Kind;
  OsKey k;
  switch (token.kind) {
    case Kind::kChar: k.kind = K::kChar; k.ch = token.ch; break;
    case Kind::kEnter: k.kind = K::kReturn; break;
    case Kind::kTab: k.kind = K::kTab; break;
    case Kind::kEscape: k.kind = K::kEscape; break;
    case Kind::kBackspace: k.kind = K::kBackspace; break;
    case Kind::kDelete: k.kind = K::kDelete; break;
    case Kind::kSpace: k.kind = K::kSpace; break;
    case Kind::kUp: k.kind = K::kUp; break;
    case Kind::kDown: k.kind = K::kDown; break;
    case Kind::kLeft: k.kind = K::kLeft; break;
    case Kind::kRight: k.kind = K::kRight; break;
    case Kind::kHome: k.kind = K::kHome; break;
    case Kind::kEnd: k.kind = K::kEnd; break;
    case Kind::kPageUp: k.kind = K::kPageUp; break;
    case Kind::kPageDown: k.kind = K::kPageDown; break;
    case Kind::kControl: k.kind = K::kControl; break;
    case Kind::kAlt: k.kind = K::kAlt; break;
    case Kind::kShift: k.kind = K::kShift; break;
    case Kind::kMeta: k.kind = K::kMeta; break;
    case Kind::kCapsLock: k.kind = K::kCapsLock; break;
    case Kind::kF:
      k.kind = K::kFunction;
      // Numbers 1 to 11 pass through and everything else becomes 12, so 0 and 255 both give F12
      // and a backend gets a number from 1 to 12.
      k.number = (token.f >= 1 && token.f <= 11) ? token.f : 12;
      break;
  }
  return k;
}

}  // namespace brv
