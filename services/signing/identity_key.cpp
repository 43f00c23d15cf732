#include "services/signing/identity_key.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/memory.h"
#include "services/crypto/crypto_context.h"
#include "services/crypto/default_providers.h"
#include "services/crypto/key_object.h"
#include "services/message/tlv_walk.h"

namespace {

constexpr ErrorSite kSite{unit::kCrypto};

constexpr std::uint16_t kLineSigningKey = 480;
constexpr std::uint16_t kLineSpecName = 492;
constexpr std::uint16_t kLineSpecBits = 497;
constexpr std::uint16_t kLineSpecKey = 502;
constexpr std::uint16_t kLineSpecRepeated = 507;
constexpr std::uint16_t kLineSpecMissing = 515;
constexpr std::uint16_t kLineSpecLength = 520;
constexpr std::uint16_t kLineSigningMac = 560;

// The signing key's record has room for this many key bytes.
constexpr std::uint32_t kMaxSigningKey = 32;

constexpr std::uint32_t kSpecTagName = 1;
constexpr std::uint32_t kSpecTagBits = 2;
constexpr std::uint32_t kSpecTagKey = 3;

// What a key spec holds, as views into its bytes.
struct KeySpecFields {
  const char* name;
  std::uint32_t bits;
  std::uint32_t key_offset;
  std::uint32_t key_length;
  const std::uint8_t* spec;
  std::uint32_t seen;  // bit n: tag n was read
};

int ReadSpecField(void* context, const BinElementView* view, std::uint32_t* /*stop*/,
                  ErrorRecord* err) {
  auto* fields = static_cast<KeySpecFields*>(context);
  if (view->tag < kSpecTagName || view->tag > kSpecTagKey) return 1;
  const std::uint32_t bit = 1u << view->tag;
  if ((fields->seen & bit) != 0) {
    return kSite.Fail(err::kDataCorrupt, view->tag, kLineSpecRepeated, err);
  }
  fields->seen |= bit;
  switch (view->tag) {
    case kSpecTagName: {
      // One text, no NUL inside: the name is what the MAC registry is searched for.
      const auto* text = reinterpret_cast<const char*>(view->value);
      if (!TlvCheckString(view, nullptr) || text[0] == '\0' ||
          std::strlen(text) + 1 != view->value_length) {
        return kSite.Fail(err::kDataCorrupt, view->tag, kLineSpecName, err);
      }
      fields->name = text;
      return 1;
    }
    case kSpecTagBits:
      if (!TlvGetU32(view, &fields->bits, nullptr)) {
        return kSite.Fail(err::kDataCorrupt, view->tag, kLineSpecBits, err);
      }
      return 1;
    default:
      if (!TlvCheckBlob(view, nullptr)) {
        return kSite.Fail(err::kDataCorrupt, view->tag, kLineSpecKey, err);
      }
      fields->key_offset = static_cast<std::uint32_t>(view->value - fields->spec);
      fields->key_length = view->value_length;
      return 1;
  }
}

int ParseKeySpec(const std::uint8_t* spec, std::uint32_t length, KeySpecFields* fields,
                 ErrorRecord* err) {
  *fields = {};
  fields->spec = spec;
  if (spec == nullptr || length == 0) {
    return kSite.Fail(err::kDataCorrupt, kLineSpecMissing, err);
  }
  if (!TlvWalk(spec, length, fields, ReadSpecField, err)) return 0;
  constexpr std::uint32_t kAll = 1u << kSpecTagName | 1u << kSpecTagBits | 1u << kSpecTagKey;
  if (fields->seen != kAll) {
    return kSite.Fail(err::kDataCorrupt, fields->seen, kLineSpecMissing, err);
  }
  // More than the record's key room is refused rather than copied past it.
  if (fields->bits == 0 || fields->bits % 8 != 0 || fields->bits > 8 * kMaxSigningKey ||
      fields->bits != 8 * fields->key_length) {
    return kSite.Fail(err::kDataCorrupt, fields->bits, kLineSpecLength, err);
  }
  return 1;
}

// The signing key's copy of the key spec, its bytes behind it.
struct OwnedKeySpec {
  std::uint32_t length;
  std::uint32_t key_offset;
  std::uint32_t key_length;
};

std::uint32_t SigningKeyFetch(KeyObject* key) {
  const auto* spec = static_cast<const OwnedKeySpec*>(key->key_spec);
  if (spec == nullptr || spec->key_length > kMaxSigningKey) return 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(spec + 1);
  MemCopy(key->key_bytes, bytes + spec->key_offset, spec->key_length);
  return 1;
}

void SigningKeyFree(KeyObject* key) {
  KeyWipe(key);
  MemWipeFree(key->key_spec);
  key->key_spec = nullptr;
}

int SigningKeyClone(KeyObject* key, KeyObject** out, ErrorRecord* err) {
  const auto* spec = static_cast<const OwnedKeySpec*>(key->key_spec);
  return KeyFromSpec(key->context, reinterpret_cast<const std::uint8_t*>(spec + 1), spec->length,
                     out, err);
}

}  // namespace

int KeyFromSpec(CryptoContext* context, const std::uint8_t* spec, std::uint32_t length,
                KeyObject** out, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (context == nullptr || out == nullptr || (spec == nullptr && length != 0)) {
    return kSite.MissingInternal(kLineSigningKey, err);
  }
  KeySpecFields fields{};
  if (!ParseKeySpec(spec, length, &fields, err)) return 0;

  auto* owned = static_cast<OwnedKeySpec*>(MemAlloc(sizeof(OwnedKeySpec) + length, err));
  if (owned == nullptr) return 0;
  *owned = {length, fields.key_offset, fields.key_length};
  MemCopy(owned + 1, spec, length);
  auto* key = static_cast<KeyObject*>(MemAllocZero(sizeof(KeyObject) + kMaxSigningKey, err));
  if (key == nullptr) {
    MemWipeFree(owned);
    return 0;
  }
  KeyObjectInit(context, key, fields.name, static_cast<std::uint16_t>(fields.bits), SigningKeyFetch,
                KeyWipe, SigningKeyClone, SigningKeyFree);
  key->key_spec = owned;
  KeySetUnwrapMode(key, nullptr, kKeyModeUnwrapPrefixed);
  *out = key;
  return 1;
}

int SigningMacCreate(CryptoContext* context, const std::uint8_t* spec, std::uint32_t length,
                     CryptoMac** out, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (context == nullptr || out == nullptr) {
    return kSite.MissingInternal(kLineSigningMac, err);
  }
  KeyObject* key = nullptr;
  if (!KeyFromSpec(context, spec, length, &key, err)) return 0;
  const int ok = MacCreate(context, out, key, err);
  KeyChainFree(&key);
  return ok;
}

struct SigningMacCache {
  std::mutex lock;
  CryptoContext* context;  // null until the first use
  CryptoMac* mac;
};

namespace {

void DropCachedMac(SigningMacCache* cache) {
  void* object = cache->mac;
  CryptoObjectRelease(&object);
  cache->mac = nullptr;
  CryptoCtxDestroy(&cache->context, nullptr);
}

// A MAC made for one use, with its context.
int UseFreshMac(const std::uint8_t* spec, std::uint32_t length, SigningMacUseFn use, void* context,
                ErrorRecord* err) {
  CryptoContext* crypto = nullptr;
  if (!CryptoCtxCreate(&crypto, err)) return 0;
  CryptoMac* mac = nullptr;
  const int ok = SigningMacCreate(crypto, spec, length, &mac, err) && use(context, mac, err);
  void* object = mac;
  CryptoObjectRelease(&object);
  CryptoCtxDestroy(&crypto, nullptr);
  return ok;
}

}  // namespace

SigningMacCache* SigningMacCacheCreate() {
  void* block = MemAllocZero(sizeof(SigningMacCache), nullptr);
  return block == nullptr ? nullptr : new (block) SigningMacCache{};
}

void SigningMacCacheFree(SigningMacCache** cache) {
  if (cache == nullptr || *cache == nullptr) return;
  DropCachedMac(*cache);
  (*cache)->~SigningMacCache();
  MemFree(*cache);
  *cache = nullptr;
}

int SigningMacUse(SigningMacCache* cache, const std::uint8_t* spec, std::uint32_t length,
                  SigningMacUseFn use, void* context, ErrorRecord* err) {
  if (use == nullptr) {
    return kSite.MissingInternal(kLineSigningMac, err);
  }
  if (cache == nullptr) return UseFreshMac(spec, length, use, context, err);
  std::lock_guard<std::mutex> held(cache->lock);
  if (cache->mac == nullptr &&
      (!CryptoCtxCreate(&cache->context, err) ||
       !SigningMacCreate(cache->context, spec, length, &cache->mac, err))) {
    DropCachedMac(cache);
    return 0;
  }
  if (!use(context, cache->mac, err)) {
    DropCachedMac(cache);
    return 0;
  }
  return 1;
}
