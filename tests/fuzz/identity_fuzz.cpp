// libFuzzer target for IdentityCreate: any blob is read or refused, the accessors keep to the
// record, and a created identity is destroyed without a trace on the tracked heap. The
// checksum is rewritten first (a wrong one is refused before anything else is read).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "services/core/big_endian.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/signing/identity_data.h"
#include "tests/fuzz/fix_checksums.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x100000) return 0;
  const std::uint32_t before = TrackedGetBytesInUse();
  std::vector<std::uint8_t> input(data, data + size);
  FixChecksums(input.data(), static_cast<std::uint32_t>(size));
  ErrorRecord* err = nullptr;
  ErrCreate(&err, 0);
  IdentityData* identity = nullptr;
  if (IdentityCreate(&identity, size != 0 ? input.data() : nullptr,
                     static_cast<std::uint32_t>(size), err)) {
    if (std::strlen(IdentityGetVendorName(identity)) > 10) std::abort();
    const char* text = IdentityGetTag128String(identity);
    if (text != nullptr) (void)std::strlen(text);
    const std::uint32_t state = IdentityGetState(identity);
    if (state < 1 || state > 3) std::abort();
    const std::uint32_t type = IdentitySignatureType(identity);
    if (type != 0 && type != 3 && type != 4) std::abort();
    for (std::uint32_t slot : {0u, 1u, 4u}) {
      const IdentityKey* key = IdentityKeySlot(identity, slot, 0);
      if (key == nullptr || key->kind != slot) std::abort();
      std::uint32_t sum = 0;
      for (std::uint32_t i = 0; i < key->length; ++i) sum += key->bytes[i];
      (void)sum;
    }
    if (!IdentityDestroy(&identity, err) || identity != nullptr) std::abort();
  } else if (identity != nullptr) {
    std::abort();
  }
  ErrDestroy(&err);
  if (TrackedGetBytesInUse() != before) std::abort();
  return 0;
}
