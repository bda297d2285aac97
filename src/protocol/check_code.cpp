/*
 * Hashes the label, both endpoint ids and the session secret into one digest and maps its leading
 * bytes to symbols.
 */
#include "protocol/check_code.h"

#include <algorithm>

#include "base/blake3.h"

namespace brv {

static_assert(kSasDomainLabel.size() == 17);

std::string sas_symbols_string(ByteSpan bytes) {
  std::string out;
  const size_t n = std::min<size_t>(bytes.size(), Blake3::kOutLen);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(kSasAlphabet[bytes[i] % kSasAlphabet.size()]);
  return out;
}

std::string compute_sas_code(const EndpointIdBytes& host_id, const EndpointIdBytes& viewer_id,
                             const SessionSecretBytes& secret) {
  Blake3 h;
  // The parts need no separators: label and ids have fixed lengths, so a byte's place tells which
  // part it belongs to.
  h.update(as_bytes(kSasDomainLabel));
  h.update(host_id);
  h.update(viewer_id);
  h.update(secret);
  const Blake3::Digest digest = h.finalize();
  return sas_symbols_string(ByteSpan(digest.data(), 4));
}

}  // namespace brv
