#include "services/crypto/default_providers.h"

#include "services/crypto/capi_providers.h"
#include "services/crypto/crypto_context.h"

int CryptoCtxCreate(CryptoContext** out, ErrorRecord* err) {
  const CryptoBackends backends = {
      .digests = CapiDigestDescriptors(),
      .macs = CapiMacDescriptors(),
      .signatures = CapiSignatureDescriptors(),
      .ciphers = CapiCipherDescriptors(),
  };
  return CryptoCtxCreateWith(out, &backends, err);
}
