// Key objects (unit 13): how the crypto layer receives a key — its algorithm name, its
// length in bits, its bytes, and the operations that fetch, wipe, copy and free them — and
// the AES key unwrap of RFC 3394.
//
// A consumer walks a key's candidates: KeyFirst, then while has_key is 1 use the key bytes
// and call KeyNext, which wipes them. The key objects of this system yield one candidate.
#pragma once

#include <cstdint>

struct CryptoContext;
struct CryptoMac;
struct ErrorRecord;
struct KeyObject;

inline constexpr std::uint32_t kKeyModeNone = 0;
inline constexpr std::uint32_t kKeyModeUnwrapPrefixed = 1;
inline constexpr std::uint32_t kKeyModeUnwrapPlain = 2;
inline constexpr std::uint32_t kKeyModeRsaPrivate = 3;
inline constexpr std::uint32_t kKeyModeRsaPublic = 4;

inline constexpr std::uint32_t kKeyNameSize = 12;

// 1 when key bytes were fetched into the record.
using KeyFetchFn = std::uint32_t (*)(KeyObject* key);
using KeyWipeFn = int (*)(KeyObject* key);
using KeyCloneFn = int (*)(KeyObject* key, KeyObject** out, ErrorRecord* err);
using KeyFreeFn = void (*)(KeyObject* key);
using KeyUnwrapFn = int (*)(KeyObject* key, const std::uint8_t* wrapped, std::uint32_t wrapped_bits,
                            ErrorRecord* err);

struct KeyObject {
  CryptoContext* context;  // not owned
  char name[kKeyNameSize];
  std::uint16_t bits;
  std::uint16_t wrapped_size;
  std::uint32_t has_key;
  std::uint32_t mode;
  KeyObject* unwrapping_key;  // owned
  KeyFetchFn fetch;
  KeyWipeFn wipe;
  KeyCloneFn clone;
  KeyFreeFn free_key;
  KeyUnwrapFn unwrap;
  std::uint8_t* key_bytes;  // behind the record
  void* key_spec;           // owned by the free operation
};

// Fills `record`; the key bytes are the bytes that follow it, which the caller allocated.
// The name is cut to 11 characters.
void KeyObjectInit(CryptoContext* context, KeyObject* record, const char* name, std::uint16_t bits,
                   KeyFetchFn fetch, KeyWipeFn wipe, KeyCloneFn clone, KeyFreeFn free_key);
// Mode 1 or 2 sets the unwrap operation and the wrapped size; others clear both. The key
// takes `unwrapping_key` over.
void KeySetUnwrapMode(KeyObject* key, KeyObject* unwrapping_key, std::uint32_t mode);

std::uint32_t KeyFirst(KeyObject* key, ErrorRecord* err);
int KeyNext(KeyObject* key, ErrorRecord* err);
int KeyBits(const KeyObject* key, std::uint16_t* out, ErrorRecord* err);
int KeyName(const KeyObject* key, const char** out, ErrorRecord* err);
// Frees the unwrapping keys first, runs the free operation, frees the record, nulls *key.
void KeyChainFree(KeyObject** key);
// Zeroes bits / 8 key bytes.
int KeyWipe(KeyObject* key);

// The MAC named by the key, keyed with it.
int MacCreate(CryptoContext* context, CryptoMac** out, KeyObject* key, ErrorRecord* err);
int MacUpdate(CryptoMac* mac, const std::uint8_t* data, std::uint32_t length, ErrorRecord* err);
int MacFinal(CryptoMac* mac, std::uint8_t* out, ErrorRecord* err);

// An "RSA" key object of length * 8 bits holding a copy of `der` (mode 3 PrivateKeyInfo,
// mode 4 SubjectPublicKeyInfo).
int RsaKeyCreate(CryptoContext* context, KeyObject** out, const std::uint8_t* der,
                 std::uint32_t length, std::uint32_t mode, ErrorRecord* err);

std::uint32_t WrappedSizePlain(std::uint32_t bits);
std::uint32_t WrappedSizePrefixed(std::uint32_t bits);

// RFC 3394 with the key-encryption key `kek`: 192, 256 or 320 wrapped bits give
// wrapped_bits - 64 bits into `out`.
int AesKeyUnwrap(CryptoContext* context, KeyObject* kek, const std::uint8_t* wrapped,
                 std::uint32_t wrapped_bits, std::uint8_t* out, ErrorRecord* err);
// As AesKeyUnwrap; the first unwrapped byte is the key's length (below 32), the key follows.
// `out` holds 32 bytes.
int AesKeyUnwrapPrefixed(CryptoContext* context, KeyObject* kek, const std::uint8_t* wrapped,
                         std::uint32_t wrapped_bits, std::uint8_t* out, std::uint32_t* out_bits,
                         ErrorRecord* err);
// Unwrap into the key's bytes with its unwrapping key; the result must be `bits` long.
int KeyUnwrapPlain(KeyObject* key, const std::uint8_t* wrapped, std::uint32_t wrapped_bits,
                   ErrorRecord* err);
int KeyUnwrapPrefixed(KeyObject* key, const std::uint8_t* wrapped, std::uint32_t wrapped_bits,
                      ErrorRecord* err);
