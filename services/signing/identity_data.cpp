#include "services/signing/identity_data.h"

#include <cstring>

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/memory.h"
#include "services/core/tracked_alloc.h"
#include "services/message/tlv_walk.h"
#include "services/signing/identity_key.h"

namespace {

constexpr ErrorSite kSite{unit::kIdentity};

constexpr std::uint16_t kLineCreateArgument = 41;
constexpr std::uint16_t kLineOptionCount = 62;
constexpr std::uint16_t kLineDestroyArgument = 88;
constexpr std::uint16_t kLineDestroyInUse = 92;
constexpr std::uint16_t kLineRefArgument = 120;
constexpr std::uint16_t kLineRefOverflow = 123;
constexpr std::uint16_t kLineReleaseUnreferenced = 137;
constexpr std::uint16_t kLineKeySpec = 190;
constexpr std::uint16_t kLineSignatureType = 240;
constexpr std::uint16_t kLineSixthOption = 252;
constexpr std::uint16_t kLineIdentityVersion = 268;
constexpr std::uint16_t kLineIdentityText = 277;

enum class Action {
  kAlgorithmId,
  kSignatureType,
  kBlob,
  kSecretBlob,  // key material: wiped when replaced or freed
  kCryptoOption,
  kPublisherName,
  kIdentityVersion,
  kKey,
  kIdentityText,
  kBlob162,
  kFlag249,
  kValue251,
  kValue252,
  kFlag277,
};

struct TagRule {
  std::uint16_t tag;
  Action action;
  IdentityBlob IdentityData::*blob;
  IdentityKey IdentityData::*key;
};

// What each top-level tag of the blob does; other tags are ignored.
constexpr TagRule kTagRules[] = {
    {83, Action::kAlgorithmId, nullptr, nullptr},
    {108, Action::kSignatureType, nullptr, nullptr},
    {109, Action::kBlob, &IdentityData::blob109, nullptr},
    {110, Action::kCryptoOption, nullptr, nullptr},
    {111, Action::kPublisherName, nullptr, nullptr},
    {112, Action::kSecretBlob, &IdentityData::key_spec, nullptr},
    {114, Action::kIdentityVersion, nullptr, nullptr},
    {115, Action::kKey, nullptr, &IdentityData::key_slot0},
    {128, Action::kIdentityText, nullptr, nullptr},
    {137, Action::kBlob, &IdentityData::blob137, nullptr},
    {140, Action::kKey, nullptr, &IdentityData::key_slot1},
    {161, Action::kBlob, &IdentityData::blob161, nullptr},
    {162, Action::kBlob162, &IdentityData::blob162, nullptr},
    {249, Action::kFlag249, nullptr, nullptr},
    {250, Action::kKey, nullptr, &IdentityData::key_slot4},
    {251, Action::kValue251, nullptr, nullptr},
    {252, Action::kValue252, nullptr, nullptr},
    {262, Action::kBlob, &IdentityData::blob262, nullptr},
    {277, Action::kFlag277, nullptr, nullptr},
    {296, Action::kBlob, &IdentityData::blob296, nullptr},
};

const TagRule* FindRule(std::uint32_t tag) {
  for (const TagRule& rule : kTagRules) {
    if (rule.tag == tag) return &rule;
  }
  return nullptr;
}

constexpr std::uint32_t kSignatureTypeRsa = 3;
constexpr std::uint32_t kSignatureTypeEcdsa = 4;

void ReleaseBytes(std::uint8_t** bytes, bool secret) {
  if (secret) {
    MemWipeFree(*bytes);
  } else {
    MemFree(*bytes);
  }
  *bytes = nullptr;
}

// A non-empty blob replacing whatever the field held.
int ReplaceBytes(const BinElementView* view, std::uint8_t** bytes, std::uint32_t* length,
                 bool secret, ErrorRecord* err) {
  std::uint8_t* copy = nullptr;
  std::uint32_t count = 0;
  if (!TlvDupBlob(view, &copy, &count, err)) return 0;
  ReleaseBytes(bytes, secret);
  *bytes = copy;
  *length = count;
  return 1;
}

int HandleTag(void* context, const BinElementView* view, std::uint32_t* /*stop*/,
              ErrorRecord* err) {
  auto* identity = static_cast<IdentityData*>(context);
  const TagRule* rule = FindRule(view->tag);
  if (rule == nullptr) return 1;
  std::uint32_t number = 0;
  switch (rule->action) {
    case Action::kAlgorithmId:
      return TlvGetU32(view, &identity->algorithm_id, err);
    case Action::kSignatureType:
      if (!TlvGetU32(view, &number, err)) return 0;
      if (number != kSignatureTypeRsa && number != kSignatureTypeEcdsa) {
        return kSite.Fail(err::kSignatureType, number, kLineSignatureType, err);
      }
      identity->signature_type = number;
      return 1;
    case Action::kBlob:
    case Action::kSecretBlob: {
      IdentityBlob& blob = identity->*(rule->blob);
      return ReplaceBytes(view, &blob.bytes, &blob.length, rule->action == Action::kSecretBlob,
                          err);
    }
    case Action::kBlob162: {
      IdentityBlob& blob = identity->*(rule->blob);
      if (!ReplaceBytes(view, &blob.bytes, &blob.length, false, err)) return 0;
      identity->blob162_words[0] = 1;
      identity->blob162_words[1] = 0;
      return 1;
    }
    case Action::kCryptoOption:
      if (!TlvGetU32(view, &number, err)) return 0;
      if (identity->crypto_option_count == kIdentityCryptoOptionCount) {
        return kSite.Fail(err::kDataCorrupt, kIdentityCryptoOptionCount + 1, kLineSixthOption, err);
      }
      identity->crypto_options[identity->crypto_option_count++] = number;
      return 1;
    case Action::kPublisherName:
      std::memset(identity->publisher_name, 0, sizeof identity->publisher_name);
      return TlvCopyString(view, identity->publisher_name, sizeof identity->publisher_name, err);
    case Action::kIdentityVersion:
      if (!TlvGetU32(view, &number, err)) return 0;
      if (number != 0) return kSite.Fail(err::kIdentityVersion, number, kLineIdentityVersion, err);
      return 1;
    case Action::kKey: {
      IdentityKey& key = identity->*(rule->key);
      return ReplaceBytes(view, &key.bytes, &key.length, true, err);
    }
    case Action::kIdentityText:
      // A second identity text is refused: the first one stays the identity's.
      if (identity->identity_text != nullptr) {
        return kSite.MissingInternal(kLineIdentityText, err);
      }
      return TlvDupString(view, &identity->identity_text, err);
    case Action::kFlag249:
      identity->flag249 = 1;
      return 1;
    case Action::kValue251:
      return TlvGetU32(view, &identity->value251, err);
    case Action::kValue252:
      if (!TlvGetU32(view, &identity->value252, err)) return 0;
      identity->value252_kind = identity->value252 != 0 ? 4 : 2;
      return 1;
    case Action::kFlag277:
      identity->flags |= kIdentityFlagTag277;
      return 1;
  }
  return 1;
}

void FreeBlob(IdentityBlob* blob, bool secret) {
  ReleaseBytes(&blob->bytes, secret);
  blob->length = 0;
}

void FreeIdentity(IdentityData* identity) {
  ReleaseBytes(&identity->key_slot0.bytes, true);
  ReleaseBytes(&identity->key_slot1.bytes, true);
  ReleaseBytes(&identity->key_slot4.bytes, true);
  FreeBlob(&identity->key_spec, true);
  FreeBlob(&identity->blob109, false);
  FreeBlob(&identity->blob137, false);
  FreeBlob(&identity->blob161, false);
  FreeBlob(&identity->blob162, false);
  FreeBlob(&identity->blob262, false);
  FreeBlob(&identity->blob296, false);
  MemFree(identity->identity_text);
  SigningMacCacheFree(&identity->mac_cache);
  MemFree(identity);
}

}  // namespace

int IdentityCreate(IdentityData** out, const std::uint8_t* blob, std::uint32_t length,
                   ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || blob == nullptr || length == 0) {
    return kSite.Missing(kLineCreateArgument, err);
  }
  auto* identity = static_cast<IdentityData*>(MemAllocZero(sizeof(IdentityData), err));
  if (identity == nullptr) return 0;
  identity->key_slot0.kind = 0;
  identity->key_slot1.kind = 1;
  identity->key_slot4.kind = 4;
  int ok = TlvWalkMessage(blob, length, identity, HandleTag, err);
  if (ok && identity->crypto_option_count != kIdentityCryptoOptionCount) {
    ok = kSite.Fail(err::kDataCorrupt, identity->crypto_option_count, kLineOptionCount, err);
  }
  if (!ok) {
    FreeIdentity(identity);
    return 0;
  }
  if (identity->blob109.bytes != nullptr) {
    identity->state = kIdentityStateTag109;
  } else if (identity->blob162.bytes != nullptr) {
    identity->state = kIdentityStateTag162;
  } else {
    identity->state = kIdentityStatePlain;
  }
  // Without one, every signature sets its MAC up anew.
  identity->mac_cache = SigningMacCacheCreate();
  *out = identity;
  return 1;
}

int IdentityDestroy(IdentityData** identity, ErrorRecord* err) {
  ErrClear(err);
  if (identity == nullptr || *identity == nullptr) {
    return kSite.Missing(kLineDestroyArgument, err);
  }
  if ((*identity)->ref_count != 0) {
    return kSite.Fail(err::kInUse, (*identity)->ref_count, kLineDestroyInUse, err);
  }
  FreeIdentity(*identity);
  *identity = nullptr;
  return 1;
}

int IdentityAddRef(IdentityData* identity, ErrorRecord* err) {
  if (identity == nullptr) return kSite.MissingInternal(kLineRefArgument, err);
  if (identity->ref_count == UINT32_MAX) return kSite.MissingInternal(kLineRefOverflow, err);
  ++identity->ref_count;
  return 1;
}

int IdentityRelease(IdentityData* identity, ErrorRecord* err) {
  if (identity == nullptr) return kSite.MissingInternal(kLineRefArgument, err);
  if (identity->ref_count == 0) {
    return kSite.MissingInternal(kLineReleaseUnreferenced, err);
  }
  --identity->ref_count;
  return 1;
}

std::uint32_t IdentityGetRefCount(const IdentityData* identity) {
  return identity == nullptr ? 0 : identity->ref_count;
}

const char* IdentityGetVendorName(const IdentityData* identity) {
  return identity == nullptr ? nullptr : identity->publisher_name;
}

const char* IdentityGetTag128String(const IdentityData* identity) {
  return identity == nullptr ? nullptr : identity->identity_text;
}

std::uint32_t IdentityGetState(const IdentityData* identity) {
  return identity == nullptr ? 0 : identity->state;
}

std::uint32_t IdentitySignatureType(const IdentityData* identity) {
  return identity == nullptr ? 0 : identity->signature_type;
}

std::uint32_t IdentityAlgorithmId(const IdentityData* identity) {
  return identity == nullptr ? 0xFFFFFFFF : identity->algorithm_id;
}

const std::uint32_t* IdentityCryptoOptions(const IdentityData* identity) {
  return identity == nullptr ? nullptr : identity->crypto_options;
}

int IdentityKeySpec(const IdentityData* identity, const std::uint8_t** bytes, std::uint32_t* length,
                    ErrorRecord* err) {
  if (bytes != nullptr) *bytes = nullptr;
  if (length != nullptr) *length = 0;
  if (identity == nullptr || bytes == nullptr || length == nullptr) {
    return kSite.MissingInternal(kLineKeySpec, err);
  }
  *bytes = identity->key_spec.bytes;
  *length = identity->key_spec.length;
  return 1;
}

SigningMacCache* IdentityMacCache(const IdentityData* identity) {
  return identity == nullptr ? nullptr : identity->mac_cache;
}

const IdentityKey* IdentityKeySlot(const IdentityData* identity, std::uint32_t slot,
                                   std::uint32_t revision) {
  if (identity == nullptr || revision != 0) return nullptr;
  switch (slot) {
    case 0:
      return &identity->key_slot0;
    case 1:
      return &identity->key_slot1;
    case 4:
      return &identity->key_slot4;
    default:
      return nullptr;
  }
}
