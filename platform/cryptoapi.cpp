#include "platform/cryptoapi.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/win_error.h"

namespace plat {

namespace {

constexpr std::uint32_t kBlock = 16;
constexpr std::uint32_t kMaxHmacKey = 256;
constexpr std::uint32_t kMaxValue = 64;  // SHA-512
constexpr std::uint32_t kMinRsaBits = 384;
constexpr std::uint32_t kMaxRsaBits = 16384;

std::uint32_t acquire_failure = 0;
bool acquire_failure_spares_new_keyset = false;
testing::CryptHandleCounts live = {0, 0, 0};

}  // namespace

struct CryptProvider {
  std::uint32_t type;
  int references;  // the handle itself and every hash and key made from it
  EVP_PKEY* signature_pair;
  EVP_PKEY* exchange_pair;
};

struct CryptKey {
  CryptProvider* provider;
  std::uint32_t alg_id;
  std::uint8_t material[kMaxHmacKey];  // symmetric keys
  std::uint32_t material_length;
  std::uint32_t mode;
  std::uint8_t iv[kBlock];
  std::uint8_t chain[kBlock];
  EVP_PKEY* rsa;  // RSA keys
};

struct CryptHash {
  CryptProvider* provider;
  std::uint32_t alg_id;     // CALG_HMAC for an HMAC
  std::uint32_t inner_alg;  // the HMAC's hash once HP_HMAC_INFO is set
  EVP_MD_CTX* md;           // plain hashes
  EVP_MAC_CTX* mac;         // HMACs
  std::uint8_t hmac_key[kMaxHmacKey];
  std::uint32_t hmac_key_length;
  bool started;  // data was hashed
  bool finished;
  std::uint8_t value[kMaxValue];
  std::uint32_t value_length;
};

namespace {

bool Fail(std::uint32_t error) {
  ERR_clear_error();  // the Windows number is the whole report
  win::SetLastError(error);
  return false;
}

const EVP_MD* DigestFor(std::uint32_t alg_id) {
  switch (alg_id) {
    case kCalgMd5:
      return EVP_md5();
    case kCalgSha1:
      return EVP_sha1();
    case kCalgSha256:
      return EVP_sha256();
    case kCalgSha512:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

const char* DigestName(std::uint32_t alg_id) {
  switch (alg_id) {
    case kCalgMd5:
      return "MD5";
    case kCalgSha1:
      return "SHA1";
    case kCalgSha256:
      return "SHA256";
    case kCalgSha512:
      return "SHA512";
    default:
      return nullptr;
  }
}

bool IsAes(std::uint32_t alg_id) {
  return alg_id == kCalgAes128 || alg_id == kCalgAes192 || alg_id == kCalgAes256;
}

std::uint32_t AesKeyBytes(std::uint32_t alg_id) {
  return alg_id == kCalgAes128 ? 16 : alg_id == kCalgAes192 ? 24 : 32;
}

// The base RSA provider knows neither AES nor the SHA-2 hashes.
bool ProviderKnows(const CryptProvider* provider, std::uint32_t alg_id) {
  if (provider->type == kProvRsaAes) return true;
  return !(IsAes(alg_id) || alg_id == kCalgSha256 || alg_id == kCalgSha512);
}

void Unref(CryptProvider* provider) {
  if (--provider->references > 0) return;
  EVP_PKEY_free(provider->signature_pair);
  EVP_PKEY_free(provider->exchange_pair);
  delete provider;
}

std::uint32_t ReadU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Finishes the hash once; later reads, signatures and verifications use the kept value.
bool Finish(CryptHash* hash) {
  if (hash->finished) return true;
  if (hash->md != nullptr) {
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(hash->md, hash->value, &length) != 1) return Fail(win::kNteFail);
    hash->value_length = length;
  } else if (hash->mac != nullptr) {
    std::size_t length = 0;
    if (EVP_MAC_final(hash->mac, hash->value, &length, sizeof(hash->value)) != 1) {
      return Fail(win::kNteFail);
    }
    hash->value_length = static_cast<std::uint32_t>(length);
  } else {
    return Fail(win::kNteBadHashState);  // an HMAC without HP_HMAC_INFO
  }
  hash->finished = true;
  return true;
}

std::uint32_t HashSize(const CryptHash* hash) {
  const EVP_MD* md = DigestFor(hash->alg_id == kCalgHmac ? hash->inner_alg : hash->alg_id);
  return md == nullptr ? 0 : static_cast<std::uint32_t>(EVP_MD_get_size(md));
}

// Copies a fixed-size answer under the size-query rules of CryptGetHashParam.
bool Answer(const void* value, std::uint32_t size, std::uint8_t* data, std::uint32_t* length) {
  if (data == nullptr) {
    *length = size;
    return true;
  }
  if (*length < size) {
    *length = size;
    return Fail(win::kMoreData);
  }
  std::memcpy(data, value, size);
  *length = size;
  return true;
}

// A big-endian copy of `count` little-endian bytes.
std::vector<std::uint8_t> Reversed(const std::uint8_t* bytes, std::uint32_t count) {
  return std::vector<std::uint8_t>(std::reverse_iterator<const std::uint8_t*>(bytes + count),
                                   std::reverse_iterator<const std::uint8_t*>(bytes));
}

// The first use of a public key for verifying sets up its Montgomery form, which costs as
// much as hashing tens of kilobytes. Every response is checked with a freshly imported key,
// so the keys of the last few public blobs are kept, each with what it has set up.
class PublicKeyCache {
 public:
  // OpenSSL is set up first, so that its own clean-up at exit comes after this cache's.
  PublicKeyCache() { OPENSSL_init_crypto(0, nullptr); }
  ~PublicKeyCache() {
    for (const auto& entry : keys_) EVP_PKEY_free(entry.second);
  }
  PublicKeyCache(const PublicKeyCache&) = delete;
  PublicKeyCache& operator=(const PublicKeyCache&) = delete;

  // A new reference to the key imported from `blob`, or null.
  EVP_PKEY* Find(const std::uint8_t* blob, std::uint32_t length) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& [bytes, key] : keys_) {
      if (bytes.size() == length && std::memcmp(bytes.data(), blob, length) == 0) {
        EVP_PKEY_up_ref(key);
        return key;
      }
    }
    return nullptr;
  }
  void Keep(const std::uint8_t* blob, std::uint32_t length, EVP_PKEY* key) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (keys_.size() == kCapacity) {
      EVP_PKEY_free(keys_.front().second);
      keys_.pop_front();
    }
    EVP_PKEY_up_ref(key);
    keys_.emplace_back(std::vector<std::uint8_t>(blob, blob + length), key);
  }

 private:
  static constexpr std::size_t kCapacity = 8;
  std::mutex mutex_;
  std::deque<std::pair<std::vector<std::uint8_t>, EVP_PKEY*>> keys_;
};

// Freed when the library is unloaded, which may happen long before the process ends.
PublicKeyCache& PublicKeys() {
  static PublicKeyCache cache;
  return cache;
}

// The RSA key of a PUBLICKEYBLOB or PRIVATEKEYBLOB body (behind the BLOBHEADER).
bool RsaFromBlob(const std::uint8_t* body, std::uint32_t length, bool is_private, EVP_PKEY** out) {
  if (length < kRsaPubKeySize) return Fail(win::kNteBadData);
  if (ReadU32(body) != (is_private ? kRsa2Magic : kRsa1Magic)) return Fail(win::kNteBadData);
  const std::uint32_t bits = ReadU32(body + 4);
  const std::uint32_t exponent = ReadU32(body + 8);
  if (bits % 8 != 0 || bits < kMinRsaBits || bits > kMaxRsaBits || exponent == 0) {
    return Fail(win::kNteBadData);
  }
  const std::uint32_t full = bits / 8;
  const std::uint32_t half = bits / 16;
  const std::uint32_t needed = kRsaPubKeySize + full + (is_private ? 5 * half + full : 0);
  if (length < needed) return Fail(win::kNteBadData);

  // Numbers in blob order: modulus, prime1, prime2, exponent1, exponent2, coefficient,
  // private exponent.
  struct Field {
    const char* name;
    std::uint32_t size;
  };
  const Field kPrivateFields[] = {
      {OSSL_PKEY_PARAM_RSA_FACTOR1, half},      {OSSL_PKEY_PARAM_RSA_FACTOR2, half},
      {OSSL_PKEY_PARAM_RSA_EXPONENT1, half},    {OSSL_PKEY_PARAM_RSA_EXPONENT2, half},
      {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, half}, {OSSL_PKEY_PARAM_RSA_D, full},
  };
  bool ok = true;
  std::vector<BIGNUM*> numbers;
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = nullptr;
  auto push = [&](const char* name, const std::uint8_t* bytes, std::uint32_t size) {
    BIGNUM* n = BN_lebin2bn(bytes, static_cast<int>(size), nullptr);
    if (n == nullptr) return false;
    numbers.push_back(n);
    return OSSL_PARAM_BLD_push_BN(build, name, n) == 1;
  };
  const std::uint8_t e_bytes[4] = {
      static_cast<std::uint8_t>(exponent), static_cast<std::uint8_t>(exponent >> 8),
      static_cast<std::uint8_t>(exponent >> 16), static_cast<std::uint8_t>(exponent >> 24)};
  const std::uint8_t* cursor = body + kRsaPubKeySize;
  ok = build != nullptr && push(OSSL_PKEY_PARAM_RSA_N, cursor, full) &&
       push(OSSL_PKEY_PARAM_RSA_E, e_bytes, 4);
  cursor += full;
  if (ok && is_private) {
    for (const Field& f : kPrivateFields) {
      if (!push(f.name, cursor, f.size)) {
        ok = false;
        break;
      }
      cursor += f.size;
    }
  }
  if (ok) params = OSSL_PARAM_BLD_to_param(build);
  if (params != nullptr) ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  *out = nullptr;
  ok =
      ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
      EVP_PKEY_fromdata(ctx, out, is_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  for (BIGNUM* n : numbers) BN_clear_free(n);
  if (!ok) {
    EVP_PKEY_free(*out);
    *out = nullptr;
    return Fail(win::kNteBadData);
  }
  return true;
}

// Runs whole blocks through AES in the key's mode, in place; CBC continues the key's chain.
bool AesBlocks(CryptKey* key, bool encrypt, std::uint8_t* data, std::uint32_t length) {
  if (length == 0) return true;
  if (length > INT_MAX) return Fail(win::kNteBadLen);
  const bool cbc = key->mode == kCryptModeCbc;
  const EVP_CIPHER* cipher = nullptr;
  switch (key->alg_id) {
    case kCalgAes128:
      cipher = cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
      break;
    case kCalgAes192:
      cipher = cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
      break;
    default:
      cipher = cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
      break;
  }
  std::uint8_t next_chain[kBlock];
  if (cbc && !encrypt) std::memcpy(next_chain, data + length - kBlock, kBlock);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int produced = 0;
  int tail = 0;
  const bool ok = ctx != nullptr &&
                  EVP_CipherInit_ex(ctx, cipher, nullptr, key->material, cbc ? key->chain : nullptr,
                                    encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_CipherUpdate(ctx, data, &produced, data, static_cast<int>(length)) == 1 &&
                  EVP_CipherFinal_ex(ctx, data + produced, &tail) == 1 &&
                  static_cast<std::uint32_t>(produced + tail) == length;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return Fail(win::kNteFail);
  if (cbc) std::memcpy(key->chain, encrypt ? data + length - kBlock : next_chain, kBlock);
  return true;
}

CryptKey* NewKey(CryptProvider* provider, std::uint32_t alg_id) {
  auto* key = new (std::nothrow) CryptKey{};
  if (key == nullptr) return nullptr;
  key->provider = provider;
  key->alg_id = alg_id;
  key->mode = kCryptModeCbc;
  ++provider->references;
  ++live.keys;
  return key;
}

// The end of a hash or key whose OpenSSL objects are freed: its bytes (key material, HMAC
// keys, values) are wiped and its reference on the provider given back.
template <class Handle>
void Discard(Handle* handle, int* live_count) {
  CryptProvider* provider = handle->provider;
  OPENSSL_cleanse(handle, sizeof(*handle));
  delete handle;
  --*live_count;
  Unref(provider);
}

// What CryptEncrypt and CryptDecrypt check alike, in the same order: an AES key, a length,
// no hash and no flags.
bool CipherCallValid(const CryptKey* key, const CryptHash* hash, std::uint32_t flags,
                     const std::uint32_t* length) {
  if (key == nullptr) return Fail(win::kInvalidHandle);
  if (length == nullptr) return Fail(win::kInvalidParameter);
  if (hash != nullptr) return Fail(win::kNteBadHash);
  if (flags != 0) return Fail(win::kNteBadFlags);
  if (!IsAes(key->alg_id)) return Fail(win::kNteBadAlgId);
  return true;
}

}  // namespace

bool CryptAcquireContextA(CryptProvider** out, const char* container, const char* provider_name,
                          std::uint32_t type, std::uint32_t flags) {
  if (out == nullptr) return Fail(win::kInvalidParameter);
  *out = nullptr;
  if (acquire_failure != 0 &&
      !(acquire_failure_spares_new_keyset && (flags & kCryptNewKeyset) != 0)) {
    return Fail(acquire_failure);
  }
  if (type != kProvRsaFull && type != kProvRsaAes) return Fail(win::kNteBadProvType);
  if (provider_name != nullptr) return Fail(win::kNteKeysetNotDef);
  if ((flags & ~(kCryptVerifyContext | kCryptNewKeyset | kCryptSilent)) != 0) {
    return Fail(win::kNteBadFlags);
  }
  const bool verify = (flags & kCryptVerifyContext) == kCryptVerifyContext;
  if (verify && container != nullptr) return Fail(win::kNteBadFlags);
  // Only in-memory containers exist, so an existing one cannot be opened.
  if (!verify && (flags & kCryptNewKeyset) == 0) return Fail(win::kNteBadKeyset);
  auto* provider = new (std::nothrow) CryptProvider{type, 1, nullptr, nullptr};
  if (provider == nullptr) return Fail(win::kNteNoMemory);
  ++live.providers;
  *out = provider;
  return true;
}

bool CryptReleaseContext(CryptProvider* provider, std::uint32_t flags) {
  if (provider == nullptr) return Fail(win::kInvalidHandle);
  if (flags != 0) return Fail(win::kNteBadFlags);
  --live.providers;
  Unref(provider);
  return true;
}

bool CryptGenRandom(CryptProvider* provider, std::uint32_t length, std::uint8_t* buffer) {
  if (provider == nullptr) return Fail(win::kInvalidHandle);
  if (length == 0) return true;
  if (buffer == nullptr) return Fail(win::kInvalidParameter);
  std::uint32_t done = 0;
  while (done < length) {
    const ssize_t got = getrandom(buffer + done, length - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(win::kNteFail);
    }
    done += static_cast<std::uint32_t>(got);
  }
  return true;
}

bool CryptCreateHash(CryptProvider* provider, std::uint32_t alg_id, CryptKey* key,
                     std::uint32_t flags, CryptHash** out) {
  if (out == nullptr) return Fail(win::kInvalidParameter);
  *out = nullptr;
  if (provider == nullptr) return Fail(win::kInvalidHandle);
  if (flags != 0) return Fail(win::kNteBadFlags);
  const EVP_MD* md = nullptr;
  if (alg_id == kCalgHmac) {
    if (key == nullptr || key->rsa != nullptr || key->material_length == 0) {
      return Fail(win::kNteBadKey);
    }
  } else {
    md = DigestFor(alg_id);
    if (md == nullptr || !ProviderKnows(provider, alg_id)) return Fail(win::kNteBadAlgId);
    if (key != nullptr) return Fail(win::kNteBadKey);
  }
  auto* hash = new (std::nothrow) CryptHash{};
  if (hash == nullptr) return Fail(win::kNteNoMemory);
  hash->alg_id = alg_id;
  hash->provider = provider;
  ++provider->references;
  ++live.hashes;
  if (md != nullptr) {
    hash->md = EVP_MD_CTX_new();
    if (hash->md == nullptr || EVP_DigestInit_ex(hash->md, md, nullptr) != 1) {
      CryptDestroyHash(hash);
      return Fail(win::kNteFail);
    }
  } else {
    std::memcpy(hash->hmac_key, key->material, key->material_length);
    hash->hmac_key_length = key->material_length;
  }
  *out = hash;
  return true;
}

bool CryptHashData(CryptHash* hash, const std::uint8_t* data, std::uint32_t length,
                   std::uint32_t flags) {
  if (hash == nullptr) return Fail(win::kInvalidHandle);
  if (flags != 0) return Fail(win::kNteBadFlags);
  if (hash->finished || (hash->md == nullptr && hash->mac == nullptr)) {
    return Fail(win::kNteBadHashState);
  }
  if (length == 0) return true;
  if (data == nullptr) return Fail(win::kInvalidParameter);
  const int ok = hash->md != nullptr ? EVP_DigestUpdate(hash->md, data, length)
                                     : EVP_MAC_update(hash->mac, data, length);
  if (ok != 1) return Fail(win::kNteFail);
  hash->started = true;
  return true;
}

bool CryptSetHashParam(CryptHash* hash, std::uint32_t param, const void* data,
                       std::uint32_t flags) {
  if (hash == nullptr) return Fail(win::kInvalidHandle);
  if (flags != 0) return Fail(win::kNteBadFlags);
  if (data == nullptr) return Fail(win::kInvalidParameter);
  if (param != kHpHmacInfo) return Fail(win::kNteBadType);
  if (hash->alg_id != kCalgHmac || hash->started || hash->finished) {
    return Fail(win::kNteBadHashState);
  }
  const auto* info = static_cast<const HmacInfo*>(data);
  if (info->inner_length != 0 || info->outer_length != 0) return Fail(win::kNteBadData);
  const char* name = DigestName(info->hash_alg_id);
  if (name == nullptr || !ProviderKnows(hash->provider, info->hash_alg_id)) {
    return Fail(win::kNteBadAlgId);
  }
  // Fetched once: a fetch searches the provider tables under their locks. Freed when the
  // library is unloaded, which may happen long before the process ends.
  struct FetchedMac {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    ~FetchedMac() { EVP_MAC_free(mac); }
  };
  static const FetchedMac fetched;
  EVP_MAC* const mac = fetched.mac;
  EVP_MAC_CTX* ctx = mac == nullptr ? nullptr : EVP_MAC_CTX_new(mac);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(name), 0),
      OSSL_PARAM_construct_end()};
  if (ctx == nullptr || EVP_MAC_init(ctx, hash->hmac_key, hash->hmac_key_length, params) != 1) {
    EVP_MAC_CTX_free(ctx);
    return Fail(win::kNteFail);
  }
  EVP_MAC_CTX_free(hash->mac);
  hash->mac = ctx;
  hash->inner_alg = info->hash_alg_id;
  return true;
}

bool CryptGetHashParam(CryptHash* hash, std::uint32_t param, std::uint8_t* data,
                       std::uint32_t* length, std::uint32_t flags) {
  if (hash == nullptr) return Fail(win::kInvalidHandle);
  if (length == nullptr) return Fail(win::kInvalidParameter);
  if (flags != 0) return Fail(win::kNteBadFlags);
  switch (param) {
    case kHpAlgId: {
      const std::uint32_t value = hash->alg_id;
      return Answer(&value, 4, data, length);
    }
    case kHpHashSize: {
      const std::uint32_t value = HashSize(hash);
      if (value == 0) return Fail(win::kNteBadHashState);
      return Answer(&value, 4, data, length);
    }
    case kHpHashVal: {
      const std::uint32_t size = HashSize(hash);
      if (size == 0) return Fail(win::kNteBadHashState);
      if (data == nullptr || *length < size) {  // the size asked for, or too little room
        const bool asked = data == nullptr;
        *length = size;
        return asked || Fail(win::kMoreData);
      }
      if (!Finish(hash)) return false;
      return Answer(hash->value, hash->value_length, data, length);
    }
    default:
      return Fail(win::kNteBadType);
  }
}

bool CryptDestroyHash(CryptHash* hash) {
  if (hash == nullptr) return Fail(win::kInvalidHandle);
  EVP_MD_CTX_free(hash->md);
  EVP_MAC_CTX_free(hash->mac);
  Discard(hash, &live.hashes);
  return true;
}

bool CryptDuplicateHash(CryptHash* hash, std::uint32_t* reserved, std::uint32_t flags,
                        CryptHash** out) {
  if (out == nullptr) return Fail(win::kInvalidParameter);
  *out = nullptr;
  if (hash == nullptr) return Fail(win::kInvalidHandle);
  if (reserved != nullptr) return Fail(win::kInvalidParameter);
  if (flags != 0) return Fail(win::kNteBadFlags);
  if (hash->finished) return Fail(win::kNteBadHashState);
  auto* copy = new (std::nothrow) CryptHash{};
  if (copy == nullptr) return Fail(win::kNteNoMemory);
  std::memcpy(copy->hmac_key, hash->hmac_key, hash->hmac_key_length);
  copy->hmac_key_length = hash->hmac_key_length;
  copy->alg_id = hash->alg_id;
  copy->inner_alg = hash->inner_alg;
  copy->started = hash->started;
  copy->provider = hash->provider;
  ++copy->provider->references;
  ++live.hashes;
  bool ok = true;
  if (hash->md != nullptr) {
    copy->md = EVP_MD_CTX_new();
    ok = copy->md != nullptr && EVP_MD_CTX_copy_ex(copy->md, hash->md) == 1;
  } else if (hash->mac != nullptr) {
    copy->mac = EVP_MAC_CTX_dup(hash->mac);
    ok = copy->mac != nullptr;
  }
  if (!ok) {
    CryptDestroyHash(copy);
    return Fail(win::kNteFail);
  }
  *out = copy;
  return true;
}

bool CryptRestartHash(CryptHash* hash) {
  if (hash == nullptr) return Fail(win::kInvalidHandle);
  if (hash->mac == nullptr) return Fail(win::kNteBadHashState);
  // A null key keeps the one set up, with its pads already hashed.
  if (EVP_MAC_init(hash->mac, nullptr, 0, nullptr) != 1) return Fail(win::kNteFail);
  OPENSSL_cleanse(hash->value, sizeof(hash->value));
  hash->value_length = 0;
  hash->started = false;
  hash->finished = false;
  return true;
}

bool CryptImportKey(CryptProvider* provider, const std::uint8_t* blob, std::uint32_t length,
                    CryptKey* wrapping_key, std::uint32_t flags, CryptKey** out) {
  if (out == nullptr || blob == nullptr) return Fail(win::kInvalidParameter);
  *out = nullptr;
  if (provider == nullptr) return Fail(win::kInvalidHandle);
  if (wrapping_key != nullptr) return Fail(win::kNteBadKey);
  if ((flags & ~(kCryptExportable | kCryptIpsecHmacKey)) != 0) return Fail(win::kNteBadFlags);
  if (length < kBlobHeaderSize) return Fail(win::kNteBadData);
  const std::uint8_t type = blob[0];
  if (blob[1] != kCurBlobVersion) return Fail(win::kNteBadVer);
  if (blob[2] != 0 || blob[3] != 0) return Fail(win::kNteBadData);
  const std::uint32_t alg_id = ReadU32(blob + 4);
  const std::uint8_t* body = blob + kBlobHeaderSize;
  const std::uint32_t body_length = length - kBlobHeaderSize;

  if (type == kPlaintextKeyBlob) {
    if (body_length < 4) return Fail(win::kNteBadData);
    const std::uint32_t key_length = ReadU32(body);
    if (key_length == 0 || key_length > body_length - 4) return Fail(win::kNteBadData);
    if (IsAes(alg_id)) {
      if (!ProviderKnows(provider, alg_id)) return Fail(win::kNteBadAlgId);
      if (key_length != AesKeyBytes(alg_id)) return Fail(win::kNteBadData);
    } else if (alg_id == kCalgRc2) {
      // Longer RC2 material is allowed only as an HMAC key.
      const std::uint32_t limit = (flags & kCryptIpsecHmacKey) != 0 ? kMaxHmacKey : 16;
      if (key_length > limit) return Fail(win::kNteBadData);
    } else {
      return Fail(win::kNteBadAlgId);
    }
    CryptKey* key = NewKey(provider, alg_id);
    if (key == nullptr) return Fail(win::kNteNoMemory);
    std::memcpy(key->material, body + 4, key_length);
    key->material_length = key_length;
    *out = key;
    return true;
  }
  if (type != kPublicKeyBlob && type != kPrivateKeyBlob) return Fail(win::kNteBadType);
  if (alg_id != kCalgRsaSign && alg_id != kCalgRsaKeyx) return Fail(win::kNteBadAlgId);
  const bool is_private = type == kPrivateKeyBlob;
  // Private keys are never kept beyond their handles.
  EVP_PKEY* rsa = is_private ? nullptr : PublicKeys().Find(body, body_length);
  if (rsa == nullptr) {
    if (!RsaFromBlob(body, body_length, is_private, &rsa)) return false;
    if (!is_private) PublicKeys().Keep(body, body_length, rsa);
  }
  CryptKey* key = NewKey(provider, alg_id);
  if (key == nullptr) {
    EVP_PKEY_free(rsa);
    return Fail(win::kNteNoMemory);
  }
  key->rsa = rsa;
  if (is_private) {
    EVP_PKEY*& pair = alg_id == kCalgRsaSign ? provider->signature_pair : provider->exchange_pair;
    EVP_PKEY_up_ref(rsa);
    EVP_PKEY_free(pair);
    pair = rsa;
  }
  *out = key;
  return true;
}

bool CryptSetKeyParam(CryptKey* key, std::uint32_t param, const std::uint8_t* data,
                      std::uint32_t flags) {
  if (key == nullptr) return Fail(win::kInvalidHandle);
  if (data == nullptr) return Fail(win::kInvalidParameter);
  if (flags != 0) return Fail(win::kNteBadFlags);
  if (!IsAes(key->alg_id)) return Fail(win::kNteBadKey);
  switch (param) {
    case kKpIv:
      std::memcpy(key->iv, data, kBlock);
      std::memcpy(key->chain, data, kBlock);
      return true;
    case kKpMode: {
      const std::uint32_t mode = ReadU32(data);
      if (mode != kCryptModeCbc && mode != kCryptModeEcb) return Fail(win::kNteBadData);
      key->mode = mode;
      std::memcpy(key->chain, key->iv, kBlock);
      return true;
    }
    default:
      return Fail(win::kNteBadType);
  }
}

bool CryptDuplicateKey(CryptKey* key, std::uint32_t* reserved, std::uint32_t flags,
                       CryptKey** out) {
  if (out == nullptr) return Fail(win::kInvalidParameter);
  *out = nullptr;
  if (key == nullptr) return Fail(win::kInvalidHandle);
  if (reserved != nullptr || flags != 0) return Fail(win::kNteBadFlags);
  CryptKey* copy = NewKey(key->provider, key->alg_id);
  if (copy == nullptr) return Fail(win::kNteNoMemory);
  std::memcpy(copy->material, key->material, sizeof(key->material));
  copy->material_length = key->material_length;
  copy->mode = key->mode;
  std::memcpy(copy->iv, key->iv, kBlock);
  std::memcpy(copy->chain, key->iv, kBlock);
  if (key->rsa != nullptr) {
    EVP_PKEY_up_ref(key->rsa);
    copy->rsa = key->rsa;
  }
  *out = copy;
  return true;
}

bool CryptDestroyKey(CryptKey* key) {
  if (key == nullptr) return Fail(win::kInvalidHandle);
  EVP_PKEY_free(key->rsa);
  Discard(key, &live.keys);
  return true;
}

bool CryptEncrypt(CryptKey* key, CryptHash* hash, bool final, std::uint32_t flags,
                  std::uint8_t* data, std::uint32_t* length, std::uint32_t capacity) {
  if (!CipherCallValid(key, hash, flags, length)) return false;
  const std::uint32_t n = *length;
  if (!final && n % kBlock != 0) return Fail(win::kNteBadData);
  if (final && n > UINT32_MAX - kBlock) return Fail(win::kNteBadLen);
  const std::uint32_t needed = final ? (n / kBlock + 1) * kBlock : n;
  if (data == nullptr) {
    *length = needed;
    return true;
  }
  if (capacity < needed) {
    *length = needed;
    return Fail(win::kMoreData);
  }
  if (final) std::memset(data + n, static_cast<int>(needed - n), needed - n);
  const bool ok = AesBlocks(key, true, data, needed);
  if (final) std::memcpy(key->chain, key->iv, kBlock);
  if (!ok) return false;
  *length = needed;
  return true;
}

bool CryptDecrypt(CryptKey* key, CryptHash* hash, bool final, std::uint32_t flags,
                  std::uint8_t* data, std::uint32_t* length) {
  if (!CipherCallValid(key, hash, flags, length)) return false;
  const std::uint32_t n = *length;
  if (n % kBlock != 0 || (final && n == 0)) return Fail(win::kNteBadData);
  if (n != 0 && data == nullptr) return Fail(win::kInvalidParameter);
  const bool ok = AesBlocks(key, false, data, n);
  if (final) std::memcpy(key->chain, key->iv, kBlock);
  if (!ok) return false;
  if (final) {
    const std::uint32_t pad = data[n - 1];
    if (pad == 0 || pad > kBlock) return Fail(win::kNteBadData);
    for (std::uint32_t i = n - pad; i < n; ++i) {
      if (data[i] != pad) return Fail(win::kNteBadData);
    }
    *length = n - pad;
  }
  return true;
}

bool CryptSignHashA(CryptHash* hash, std::uint32_t key_spec, const char* /*description*/,
                    std::uint32_t flags, std::uint8_t* signature, std::uint32_t* length) {
  if (hash == nullptr) return Fail(win::kInvalidHandle);
  if (length == nullptr) return Fail(win::kInvalidParameter);
  if (flags != 0) return Fail(win::kNteBadFlags);
  if (key_spec != kAtSignature && key_spec != kAtKeyExchange) {
    return Fail(win::kInvalidParameter);
  }
  EVP_PKEY* pair =
      key_spec == kAtSignature ? hash->provider->signature_pair : hash->provider->exchange_pair;
  if (pair == nullptr) return Fail(win::kNteNoKey);
  const EVP_MD* md = DigestFor(hash->alg_id);
  if (md == nullptr) return Fail(win::kNteBadHash);  // HMACs cannot be signed
  const auto size = static_cast<std::uint32_t>(EVP_PKEY_get_size(pair));
  if (signature == nullptr) {
    *length = size;
    return true;
  }
  if (*length < size) {
    *length = size;
    return Fail(win::kMoreData);
  }
  if (!Finish(hash)) return false;
  std::vector<std::uint8_t> big_endian(size);
  std::size_t produced = size;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pair, nullptr);
  const bool ok =
      ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
      EVP_PKEY_sign(ctx, big_endian.data(), &produced, hash->value, hash->value_length) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok || produced != size) return Fail(win::kNteFail);
  for (std::uint32_t i = 0; i < size; ++i) signature[i] = big_endian[size - 1 - i];
  *length = size;
  return true;
}

bool CryptVerifySignatureA(CryptHash* hash, const std::uint8_t* signature, std::uint32_t length,
                           CryptKey* public_key, const char* /*description*/, std::uint32_t flags) {
  if (hash == nullptr || public_key == nullptr) return Fail(win::kInvalidHandle);
  if (signature == nullptr && length != 0) return Fail(win::kInvalidParameter);
  if (flags != 0) return Fail(win::kNteBadFlags);
  if (public_key->rsa == nullptr) return Fail(win::kNteBadKey);
  const EVP_MD* md = DigestFor(hash->alg_id);
  if (md == nullptr) return Fail(win::kNteBadHash);
  if (!Finish(hash)) return false;
  if (length != static_cast<std::uint32_t>(EVP_PKEY_get_size(public_key->rsa))) {
    return Fail(win::kNteBadSignature);
  }
  const std::vector<std::uint8_t> big_endian = Reversed(signature, length);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, public_key->rsa, nullptr);
  const bool ready = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
                     EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                     EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
  const bool valid = ready && EVP_PKEY_verify(ctx, big_endian.data(), big_endian.size(),
                                              hash->value, hash->value_length) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ready) return Fail(win::kNteFail);
  if (!valid) return Fail(win::kNteBadSignature);
  return true;
}

namespace testing {

void FailAcquireContext(std::uint32_t error, bool new_keyset_helps) {
  acquire_failure = error;
  acquire_failure_spares_new_keyset = new_keyset_helps;
}

CryptHandleCounts LiveCryptHandles() {
  return live;
}

}  // namespace testing
}  // namespace plat
