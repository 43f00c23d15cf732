#include "services/crypto/key_object.h"

#include <algorithm>
#include <cstring>

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/memory.h"
#include "services/crypto/crypto_context.h"

namespace {

constexpr std::uint16_t kLineFirst = 120;
constexpr std::uint16_t kLineNext = 135;
constexpr std::uint16_t kLineBits = 150;
constexpr std::uint16_t kLineName = 162;
constexpr std::uint16_t kLineMac = 210;
constexpr std::uint16_t kLineMacUpdate = 231;
constexpr std::uint16_t kLineMacFinal = 246;
constexpr std::uint16_t kLineRsaKey = 280;
constexpr std::uint16_t kLineUnwrapSize = 330;
constexpr std::uint16_t kLineUnwrapCheck = 371;
constexpr std::uint16_t kLineUnwrapPrefix = 402;
constexpr std::uint16_t kLineUnwrapKey = 431;
constexpr std::uint16_t kLineUnwrapLength = 437;

constexpr std::uint32_t kMaxUnwrapped = 32;
// A u16 bit count holds at most this many DER bytes.
constexpr std::uint32_t kMaxRsaDer = 0xFFFF / 8;

std::uint32_t RsaFetch(KeyObject* /*key*/) {
  return 1;
}
int RsaWipe(KeyObject* /*key*/) {
  return 1;
}
void RsaFree(KeyObject* key) {
  MemFill(key->key_bytes, 0, key->bits / 8u);
}

int RsaClone(KeyObject* key, KeyObject** out, ErrorRecord* err) {
  return RsaKeyCreate(key->context, out, key->key_bytes, key->bits / 8u, key->mode, err);
}

int Unwrap(KeyObject* key, const std::uint8_t* wrapped, std::uint32_t wrapped_bits, bool prefixed,
           ErrorRecord* err) {
  if (key == nullptr || wrapped == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kCrypto, kLineUnwrapKey);
  }
  if (key->unwrapping_key == nullptr) {
    return ErrSet(err, err::kKeyUnwrap, 0, unit::kCrypto, kLineUnwrapKey);
  }
  std::uint8_t unwrapped[kMaxUnwrapped] = {};
  std::uint32_t bits = 0;
  int ok = 0;
  if (prefixed) {
    ok = AesKeyUnwrapPrefixed(key->context, key->unwrapping_key, wrapped, wrapped_bits, unwrapped,
                              &bits, err);
  } else {
    ok = AesKeyUnwrap(key->context, key->unwrapping_key, wrapped, wrapped_bits, unwrapped, err);
    bits = wrapped_bits - 64;
  }
  if (ok && bits != key->bits) {
    ok = ErrSet(err, err::kKeyUnwrap, bits, unit::kCrypto, kLineUnwrapLength);
  }
  if (ok) MemCopy(key->key_bytes, unwrapped, bits / 8);
  MemFill(unwrapped, 0, sizeof(unwrapped));
  return ok;
}

int UnwrapPlainSlot(KeyObject* key, const std::uint8_t* wrapped, std::uint32_t bits,
                    ErrorRecord* err) {
  return KeyUnwrapPlain(key, wrapped, bits, err);
}

int UnwrapPrefixedSlot(KeyObject* key, const std::uint8_t* wrapped, std::uint32_t bits,
                       ErrorRecord* err) {
  return KeyUnwrapPrefixed(key, wrapped, bits, err);
}

}  // namespace

void KeyObjectInit(CryptoContext* context, KeyObject* record, const char* name, std::uint16_t bits,
                   KeyFetchFn fetch, KeyWipeFn wipe, KeyCloneFn clone, KeyFreeFn free_key) {
  if (record == nullptr) return;
  *record = {};
  record->context = context;
  if (name != nullptr) {
    const std::size_t length = std::min<std::size_t>(std::strlen(name), kKeyNameSize - 1);
    std::memcpy(record->name, name, length);
  }
  record->bits = bits;
  record->fetch = fetch;
  record->wipe = wipe;
  record->clone = clone;
  record->free_key = free_key;
  record->key_bytes = reinterpret_cast<std::uint8_t*>(record + 1);
}

void KeySetUnwrapMode(KeyObject* key, KeyObject* unwrapping_key, std::uint32_t mode) {
  if (key == nullptr) return;
  if (key->unwrapping_key != unwrapping_key) KeyChainFree(&key->unwrapping_key);
  key->unwrapping_key = unwrapping_key;
  key->mode = mode;
  if (mode == kKeyModeUnwrapPrefixed) {
    key->unwrap = UnwrapPrefixedSlot;
    key->wrapped_size = static_cast<std::uint16_t>(WrappedSizePrefixed(key->bits));
  } else if (mode == kKeyModeUnwrapPlain) {
    key->unwrap = UnwrapPlainSlot;
    key->wrapped_size = static_cast<std::uint16_t>(WrappedSizePlain(key->bits));
  } else {
    key->unwrap = nullptr;
    key->wrapped_size = 0;
  }
}

std::uint32_t KeyFirst(KeyObject* key, ErrorRecord* err) {
  if (key == nullptr || key->fetch == nullptr) {
    if (key != nullptr) key->has_key = 0;
    return static_cast<std::uint32_t>(
        ErrSet(err, err::kInternalArgument, 0, unit::kCrypto, kLineFirst));
  }
  key->has_key = key->fetch(key);
  return key->has_key;
}

int KeyNext(KeyObject* key, ErrorRecord* err) {
  if (key == nullptr || key->wipe == nullptr) {
    if (key != nullptr) key->has_key = 0;
    return ErrSet(err, err::kInternalArgument, 0, unit::kCrypto, kLineNext);
  }
  key->has_key = 0;
  return key->wipe(key);
}

int KeyBits(const KeyObject* key, std::uint16_t* out, ErrorRecord* err) {
  if (key == nullptr || out == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kCrypto, kLineBits);
  }
  *out = key->bits;
  return 1;
}

int KeyName(const KeyObject* key, const char** out, ErrorRecord* err) {
  if (key == nullptr || out == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kCrypto, kLineName);
  }
  *out = key->name;
  return 1;
}

void KeyChainFree(KeyObject** key) {
  if (key == nullptr || *key == nullptr) return;
  KeyChainFree(&(*key)->unwrapping_key);
  if ((*key)->free_key != nullptr) (*key)->free_key(*key);
  MemWipeFree(*key);
  *key = nullptr;
}

int KeyWipe(KeyObject* key) {
  if (key != nullptr) MemFill(key->key_bytes, 0, key->bits / 8u);
  return 1;
}

int MacCreate(CryptoContext* context, CryptoMac** out, KeyObject* key, ErrorRecord* err) {
  if (context == nullptr || out == nullptr || key == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kCrypto, kLineMac);
  }
  *out = nullptr;
  const CryptoDescriptor* descriptor = nullptr;
  if (!CryptoFindMac(context, key->name, &descriptor, err)) return 0;
  void* object = nullptr;
  if (!descriptor->create.mac(descriptor, CryptoCtxProviderHandles(context), &object, key, err)) {
    return 0;
  }
  *out = static_cast<CryptoMac*>(object);
  return 1;
}

int MacUpdate(CryptoMac* mac, const std::uint8_t* data, std::uint32_t length, ErrorRecord* err) {
  if (mac == nullptr || data == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kCrypto, kLineMacUpdate);
  }
  return mac->update(mac, data, length, err);
}

int MacFinal(CryptoMac* mac, std::uint8_t* out, ErrorRecord* err) {
  if (mac == nullptr || out == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kCrypto, kLineMacFinal);
  }
  return mac->final(mac, out, err);
}

int RsaKeyCreate(CryptoContext* context, KeyObject** out, const std::uint8_t* der,
                 std::uint32_t length, std::uint32_t mode, ErrorRecord* err) {
  if (out == nullptr || der == nullptr || length == 0 || length > kMaxRsaDer ||
      (mode != kKeyModeRsaPrivate && mode != kKeyModeRsaPublic)) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kCrypto, kLineRsaKey);
  }
  *out = nullptr;
  auto* key = static_cast<KeyObject*>(MemAllocZero(sizeof(KeyObject) + length, err));
  if (key == nullptr) return 0;
  KeyObjectInit(context, key, "RSA", static_cast<std::uint16_t>(length * 8), RsaFetch, RsaWipe,
                RsaClone, RsaFree);
  key->mode = mode;
  MemCopy(key->key_bytes, der, length);
  *out = key;
  return 1;
}

std::uint32_t WrappedSizePlain(std::uint32_t bits) {
  return (bits / 64 + 1) * 8;
}

std::uint32_t WrappedSizePrefixed(std::uint32_t bits) {
  return ((bits / 8 + 8) / 8 + 1) * 8;
}

int AesKeyUnwrap(CryptoContext* context, KeyObject* kek, const std::uint8_t* wrapped,
                 std::uint32_t wrapped_bits, std::uint8_t* out, ErrorRecord* err) {
  if (context == nullptr || kek == nullptr || wrapped == nullptr || out == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kCrypto, kLineUnwrapSize);
  }
  if (wrapped_bits != 192 && wrapped_bits != 256 && wrapped_bits != 320) {
    return ErrSet(err, err::kKeyUnwrap, wrapped_bits, unit::kCrypto, kLineUnwrapSize);
  }
  const std::uint32_t n = wrapped_bits / 64 - 1;
  std::uint8_t a[8];
  std::uint8_t r[4][8];
  MemCopy(a, wrapped, 8);
  for (std::uint32_t i = 0; i < n; ++i) MemCopy(r[i], wrapped + 8 * (i + 1), 8);

  CryptoCipher* cipher = nullptr;
  if (!CipherCreate(context, &cipher, "AES/ECB/NoPadding", err)) return 0;
  int ok = CipherInit(cipher, kCipherDecrypt, kek, nullptr, err);
  for (int j = 5; ok && j >= 0; --j) {
    for (std::uint32_t i = n; ok && i >= 1; --i) {
      const std::uint32_t t = n * static_cast<std::uint32_t>(j) + i;
      std::uint8_t b[16];
      MemCopy(b, a, 8);
      b[7] ^= static_cast<std::uint8_t>(t);  // t never exceeds 24
      MemCopy(b + 8, r[i - 1], 8);
      ok = CipherDecryptBlock(cipher, b, err);
      MemCopy(a, b, 8);
      MemCopy(r[i - 1], b + 8, 8);
      MemFill(b, 0, sizeof(b));
    }
  }
  CipherDestroy(&cipher);
  if (ok) {
    for (std::uint8_t byte : a) {
      if (byte != 0xA6) ok = ErrSet(err, err::kKeyUnwrap, 0, unit::kCrypto, kLineUnwrapCheck);
      if (!ok) break;
    }
  }
  if (ok) {
    for (std::uint32_t i = 0; i < n; ++i) MemCopy(out + 8 * i, r[i], 8);
  }
  MemFill(r, 0, sizeof(r));
  return ok;
}

int AesKeyUnwrapPrefixed(CryptoContext* context, KeyObject* kek, const std::uint8_t* wrapped,
                         std::uint32_t wrapped_bits, std::uint8_t* out, std::uint32_t* out_bits,
                         ErrorRecord* err) {
  if (out == nullptr || out_bits == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kCrypto, kLineUnwrapPrefix);
  }
  if (wrapped_bits % 64 != 0) {
    return ErrSet(err, err::kKeyUnwrap, wrapped_bits, unit::kCrypto, kLineUnwrapPrefix);
  }
  std::uint8_t unwrapped[kMaxUnwrapped] = {};
  int ok = AesKeyUnwrap(context, kek, wrapped, wrapped_bits, unwrapped, err);
  // The prefix and its key must lie inside what was unwrapped.
  const std::uint32_t available = ok ? wrapped_bits / 8 - 8 : 0;
  if (ok && (unwrapped[0] >= 32 || 1u + unwrapped[0] > available)) {
    ok = ErrSet(err, err::kKeyUnwrap, unwrapped[0], unit::kCrypto, kLineUnwrapPrefix);
  }
  if (ok) {
    MemCopy(out, unwrapped + 1, unwrapped[0]);
    *out_bits = 8u * unwrapped[0];
  }
  MemFill(unwrapped, 0, sizeof(unwrapped));
  return ok;
}

int KeyUnwrapPlain(KeyObject* key, const std::uint8_t* wrapped, std::uint32_t wrapped_bits,
                   ErrorRecord* err) {
  return Unwrap(key, wrapped, wrapped_bits, false, err);
}

int KeyUnwrapPrefixed(KeyObject* key, const std::uint8_t* wrapped, std::uint32_t wrapped_bits,
                      ErrorRecord* err) {
  return Unwrap(key, wrapped, wrapped_bits, true, err);
}
