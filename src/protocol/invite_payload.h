// The text layer of the invite code, below its JSON: "BRIV-" + unpadded base64url of one zstd frame
// (level 3) holding the invite's compact JSON. Unpacking is strict and bounded, because the text may
// come from anyone (a pasted code, or a short-code service's answer).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace brv {

inline constexpr std::string_view kInviteCodePrefix = "BRIV-";
// Real invites are a few hundred bytes to about 2 KiB; anything that inflates past this is refused.
inline constexpr size_t kMaxInvitePayloadSize = 65536;

// Every Unicode White_Space character removed, wherever it stands.
std::string strip_invite_whitespace(std::string_view text);

// The compressor's error is passed on.
Result<std::string> pack_invite_payload(std::string_view json);

// Steps of reading a code up to its JSON bytes, each failure final:
//   White_Space removed; prefix exactly "BRIV-" or "briv-" ("Brivantale code must start with BRIV-");
//   strict base64url ("invalid Brivantale code" over the decoder's error for a character no code has,
//   else over the plain cause that the code looks cut short or mistyped);
//   zstd to the end of the input, bounded ("corrupted Brivantale code" over the same plain cause, or
//   over "decompressed data exceeds N bytes").
Result<Bytes> unpack_invite_payload(std::string_view text);

// Whole zstd frames to the end of the input, at most `limit` bytes of output. A cut-off frame, trailing
// bytes that are no frame, or output past the limit fail.
Result<Bytes> zstd_decompress_bounded(ByteSpan input, size_t limit);

}  // namespace brv
