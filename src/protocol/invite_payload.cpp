#include "protocol/invite_payload.h"

#include <memory>

#include <fmt/format.h>
#include <zstd.h>

#include "base/base64.h"
#include "base/text.h"

namespace brv {
namespace {

constexpr int kInviteZstdLevel = 3;
// The decoder's window is bounded too, so a frame header cannot make it reserve much memory. 8 MiB is
// above the 2 MiB window that level 3 streaming compression announces when the size is not known.
constexpr int kMaxWindowLog = 23;

struct DctxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

Error zstd_error(size_t code) { return Error(ZSTD_getErrorName(code), ErrorKind::kInvalidInput); }

// What a person can act on when a code of the right characters does not decode: a code pasted in
// part, or with a character changed, fails there, and the decoder's own words ("invalid length 229",
// "incomplete zstd frame") tell them nothing.
Error cut_short_or_mistyped() {
  return Error("the code looks cut short or mistyped; paste it whole, from BRIV- to its last character",
               ErrorKind::kInvalidInput);
}

}  // namespace

std::string strip_invite_whitespace(std::string_view text) { return strip_white_space(text); }

Result<std::string> pack_invite_payload(std::string_view json) {
  std::string compressed(ZSTD_compressBound(json.size()), '\0');
  const size_t n = ZSTD_compress(compressed.data(), compressed.size(), json.data(), json.size(),
                                 kInviteZstdLevel);
  if (ZSTD_isError(n)) return Error(ZSTD_getErrorName(n));
  return std::string(kInviteCodePrefix) + base64url_encode(as_bytes(std::string_view(compressed).substr(0, n)));
}

Result<Bytes> zstd_decompress_bounded(ByteSpan input, size_t limit) {
  std::unique_ptr<ZSTD_DCtx, DctxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return Error("zstd decoder could not be created");
  if (size_t r = ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, kMaxWindowLog); ZSTD_isError(r)) {
    return zstd_error(r);
  }
  Bytes out;
  // One byte of room past the limit tells "exactly at the limit" from "over it".
  Bytes chunk(std::min<size_t>(limit + 1, ZSTD_DStreamOutSize()));
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  size_t last = 0;  // 0 when the last frame ended cleanly
  while (in.pos < in.size) {
    ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
    last = ZSTD_decompressStream(dctx.get(), &o, &in);
    if (ZSTD_isError(last)) return zstd_error(last);
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(o.pos));
    if (out.size() > limit) {
      return Error(fmt::format("decompressed data exceeds {} bytes", limit), ErrorKind::kTooLarge);
    }
  }
  // The input is used up; output the decoder still holds comes out with further calls.
  while (last != 0) {
    ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
    last = ZSTD_decompressStream(dctx.get(), &o, &in);
    if (ZSTD_isError(last)) return zstd_error(last);
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(o.pos));
    if (out.size() > limit) {
      return Error(fmt::format("decompressed data exceeds {} bytes", limit), ErrorKind::kTooLarge);
    }
    if (o.pos == 0) return Error("incomplete zstd frame", ErrorKind::kInvalidInput);
  }
  return out;
}

Result<Bytes> unpack_invite_payload(std::string_view text) {
  const std::string code = strip_invite_whitespace(text);
  const std::string_view head = std::string_view(code).substr(0, kInviteCodePrefix.size());
  if (head != "BRIV-" && head != "briv-") {
    return Error("Brivantale code must start with BRIV-", ErrorKind::kInvalidInput);
  }
  const std::string_view body = std::string_view(code).substr(kInviteCodePrefix.size());
  auto compressed = base64url_decode(body);
  if (!compressed.ok()) {
    // A character no code has is named as the decoder names it; with every character right, only the
    // length or the last character can be wrong.
    Error why = body.find_first_not_of(kBase64UrlAlphabet) == std::string_view::npos
                    ? cut_short_or_mistyped()
                    : std::move(compressed).error();
    return why.context("invalid Brivantale code");
  }
  auto json = zstd_decompress_bounded(*compressed, kMaxInvitePayloadSize);
  if (!json.ok()) {
    // A payload past the bound is no typo: that one keeps its own words.
    Error why = json.error().kind() == ErrorKind::kTooLarge ? std::move(json).error() : cut_short_or_mistyped();
    return why.context("corrupted Brivantale code");
  }
  return json;
}

}  // namespace brv
