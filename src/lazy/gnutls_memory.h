// Frees memory that GnuTLS handed out. GnuTLS exports its deallocator as a data symbol
// (`gnutls_free`), which a call stub cannot stand in for: this reaches it once the library is bound.
#pragma once

namespace brv {

void gnutls_release(void* memory);

}  // namespace brv
