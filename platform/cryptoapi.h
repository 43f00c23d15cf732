// The CryptoAPI stand-in (the advapi32 Crypt* calls the crypto providers make) over
// OpenSSL 3. Every call returns true on success; on failure it returns false and leaves the
// Windows error (an NTE_* number of win_error.h, or 6, 87, 234) as the thread's last error.
//
// What is kept of CryptoAPI:
// - key blobs byte for byte: PLAINTEXTKEYBLOB {BLOBHEADER, u32 length, key}, PUBLICKEYBLOB
//   and PRIVATEKEYBLOB {BLOBHEADER, RSAPUBKEY "RSA1"/"RSA2", little-endian numbers};
// - block ciphers pad on the final flag (PKCS#5: 1 to 16 bytes, a whole block when the
//   input is aligned) and strip that padding when decrypting; after a final call the chain
//   starts again from the key's IV;
// - signatures are little-endian, least significant byte first;
// - a PRIVATEKEYBLOB of CALG_RSA_SIGN becomes the context's AT_SIGNATURE key pair, which
//   CryptSignHashA uses; destroying the key handle leaves the pair in the context;
// - PROV_RSA_FULL knows MD5, SHA-1, HMAC, RC2 (as HMAC key material) and RSA; PROV_RSA_AES
//   adds SHA-256, SHA-512 and AES.
// There are no persistent key containers: every context is an in-memory one.
#pragma once

#include <cstdint>

namespace plat {

struct CryptProvider;  // HCRYPTPROV
struct CryptHash;      // HCRYPTHASH
struct CryptKey;       // HCRYPTKEY

inline constexpr std::uint32_t kProvRsaFull = 1;
inline constexpr std::uint32_t kProvRsaAes = 24;

inline constexpr std::uint32_t kCryptVerifyContext = 0xF0000000;
inline constexpr std::uint32_t kCryptNewKeyset = 0x8;
inline constexpr std::uint32_t kCryptSilent = 0x40;

inline constexpr std::uint32_t kCalgMd5 = 0x8003;
inline constexpr std::uint32_t kCalgSha1 = 0x8004;
inline constexpr std::uint32_t kCalgHmac = 0x8009;
inline constexpr std::uint32_t kCalgSha256 = 0x800C;
inline constexpr std::uint32_t kCalgSha512 = 0x800E;
inline constexpr std::uint32_t kCalgRc2 = 0x6602;
inline constexpr std::uint32_t kCalgAes128 = 0x660E;
inline constexpr std::uint32_t kCalgAes192 = 0x660F;
inline constexpr std::uint32_t kCalgAes256 = 0x6610;
inline constexpr std::uint32_t kCalgRsaSign = 0x2400;
inline constexpr std::uint32_t kCalgRsaKeyx = 0xA400;

inline constexpr std::uint8_t kPublicKeyBlob = 6;
inline constexpr std::uint8_t kPrivateKeyBlob = 7;
inline constexpr std::uint8_t kPlaintextKeyBlob = 8;
inline constexpr std::uint8_t kCurBlobVersion = 2;
inline constexpr std::uint32_t kBlobHeaderSize = 8;      // bType, bVersion, u16 reserved, u32 alg
inline constexpr std::uint32_t kRsaPubKeySize = 12;      // magic, bit length, public exponent
inline constexpr std::uint32_t kRsa1Magic = 0x31415352;  // "RSA1" as a little-endian u32
inline constexpr std::uint32_t kRsa2Magic = 0x32415352;  // "RSA2"

inline constexpr std::uint32_t kCryptExportable = 0x1;
inline constexpr std::uint32_t kCryptIpsecHmacKey = 0x100;

inline constexpr std::uint32_t kHpAlgId = 1;
inline constexpr std::uint32_t kHpHashVal = 2;
inline constexpr std::uint32_t kHpHashSize = 4;
inline constexpr std::uint32_t kHpHmacInfo = 5;

inline constexpr std::uint32_t kKpIv = 1;
inline constexpr std::uint32_t kKpMode = 4;
inline constexpr std::uint32_t kCryptModeCbc = 1;
inline constexpr std::uint32_t kCryptModeEcb = 2;

inline constexpr std::uint32_t kAtKeyExchange = 1;
inline constexpr std::uint32_t kAtSignature = 2;

// HMAC_INFO: the inner hash of an HMAC; inner and outer strings other than the standard
// pads are not supported and must be empty.
struct HmacInfo {
  std::uint32_t hash_alg_id;
  const std::uint8_t* inner_string;
  std::uint32_t inner_length;
  const std::uint8_t* outer_string;
  std::uint32_t outer_length;
};

// Only the default provider (null name) and no named container with a verify context.
bool CryptAcquireContextA(CryptProvider** out, const char* container, const char* provider_name,
                          std::uint32_t type, std::uint32_t flags);
// Hashes and keys made from the context stay usable until they are destroyed.
bool CryptReleaseContext(CryptProvider* provider, std::uint32_t flags);
bool CryptGenRandom(CryptProvider* provider, std::uint32_t length, std::uint8_t* buffer);

// CALG_HMAC needs a key and HP_HMAC_INFO before the first data.
bool CryptCreateHash(CryptProvider* provider, std::uint32_t alg_id, CryptKey* key,
                     std::uint32_t flags, CryptHash** out);
// Refused with NTE_BAD_HASH_STATE once the value has been read or signed.
bool CryptHashData(CryptHash* hash, const std::uint8_t* data, std::uint32_t length,
                   std::uint32_t flags);
bool CryptSetHashParam(CryptHash* hash, std::uint32_t param, const void* data, std::uint32_t flags);
// HP_HASHVAL finishes the hash; a null `data` asks for the size in *length; a short buffer
// is 234 with the size in *length.
bool CryptGetHashParam(CryptHash* hash, std::uint32_t param, std::uint8_t* data,
                       std::uint32_t* length, std::uint32_t flags);
bool CryptDestroyHash(CryptHash* hash);
// A new hash in the state of `hash` (which may not be finished yet), on the same provider;
// `reserved` must be null and `flags` 0.
bool CryptDuplicateHash(CryptHash* hash, std::uint32_t* reserved, std::uint32_t flags,
                        CryptHash** out);
// Not a CryptoAPI call: takes a keyed HMAC back to its state before any data, finished or
// not, so that one hash serves many MACs with the same key. NTE_BAD_HASH_STATE for a plain
// hash or an HMAC without HP_HMAC_INFO.
bool CryptRestartHash(CryptHash* hash);

// No wrapping key is supported (`wrapping_key` must be null).
bool CryptImportKey(CryptProvider* provider, const std::uint8_t* blob, std::uint32_t length,
                    CryptKey* wrapping_key, std::uint32_t flags, CryptKey** out);
// KP_IV takes 16 bytes, KP_MODE a u32 (CBC or ECB).
bool CryptSetKeyParam(CryptKey* key, std::uint32_t param, const std::uint8_t* data,
                      std::uint32_t flags);
// A copy with the same material, mode and IV and a fresh chain.
bool CryptDuplicateKey(CryptKey* key, std::uint32_t* reserved, std::uint32_t flags, CryptKey** out);
bool CryptDestroyKey(CryptKey* key);

// Encrypts *length bytes in place; `capacity` is the buffer's size. Without the final flag
// the length must be a multiple of 16. A null `data` asks for the size in *length; a short
// buffer is 234 with the size in *length. No hash may be given.
bool CryptEncrypt(CryptKey* key, CryptHash* hash, bool final, std::uint32_t flags,
                  std::uint8_t* data, std::uint32_t* length, std::uint32_t capacity);
// Decrypts *length bytes (a multiple of 16) in place; with the final flag the padding is
// checked (NTE_BAD_DATA) and removed from *length.
bool CryptDecrypt(CryptKey* key, CryptHash* hash, bool final, std::uint32_t flags,
                  std::uint8_t* data, std::uint32_t* length);

// RSA PKCS#1 v1.5 over the hash value with the context's key pair of `key_spec`; a null
// `signature` asks for the size (the modulus length) in *length.
bool CryptSignHashA(CryptHash* hash, std::uint32_t key_spec, const char* description,
                    std::uint32_t flags, std::uint8_t* signature, std::uint32_t* length);
// NTE_BAD_SIGNATURE when the signature does not match the hash and key.
bool CryptVerifySignatureA(CryptHash* hash, const std::uint8_t* signature, std::uint32_t length,
                           CryptKey* public_key, const char* description, std::uint32_t flags);

}  // namespace plat

// Test seams: production code never calls these.
namespace plat::testing {

// Makes CryptAcquireContextA fail with `error` until called with 0. With
// `new_keyset_helps`, calls that carry CRYPT_NEWKEYSET are spared, as when the default key
// container does not exist yet.
void FailAcquireContext(std::uint32_t error, bool new_keyset_helps);

// Scope guard for FailAcquireContext.
class AcquireContextFailureScope {
 public:
  AcquireContextFailureScope(std::uint32_t error, bool new_keyset_helps) {
    FailAcquireContext(error, new_keyset_helps);
  }
  ~AcquireContextFailureScope() { FailAcquireContext(0, false); }
  AcquireContextFailureScope(const AcquireContextFailureScope&) = delete;
  AcquireContextFailureScope& operator=(const AcquireContextFailureScope&) = delete;
};

// CryptoAPI handles acquired, created or imported and not yet released or destroyed.
struct CryptHandleCounts {
  int providers;
  int hashes;
  int keys;
};
CryptHandleCounts LiveCryptHandles();

}  // namespace plat::testing
