#include "services/crypto/capi_providers.h"

#include <cstring>

#include "platform/win_error.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/memory.h"
#include "services/crypto/der_reader.h"
#include "services/crypto/key_object.h"

namespace {

constexpr ErrorSite kSite{unit::kCrypto};

constexpr std::uint16_t kLineAcquire = 64;
constexpr std::uint16_t kLineDigestHash = 34;
constexpr std::uint16_t kLineSha1Update = 79;
constexpr std::uint16_t kLineSha1Final = 99;
constexpr std::uint16_t kLineMd5Update = 174;
constexpr std::uint16_t kLineMd5Final = 194;
constexpr std::uint16_t kLineMacHash = 56;
constexpr std::uint16_t kLineMacInfo = 61;
constexpr std::uint16_t kLineMacUpdate = 113;
constexpr std::uint16_t kLineMacFinal = 134;
constexpr std::uint16_t kLineSignatureHash = 90;
constexpr std::uint16_t kLineSignatureUpdate = 115;
constexpr std::uint16_t kLineSignInto = 146;
constexpr std::uint16_t kLineSignSize = 158;
constexpr std::uint16_t kLineVerify = 206;
constexpr std::uint16_t kLineCbcCipher = 30;
constexpr std::uint16_t kLineCbcKey = 31;
constexpr std::uint16_t kLineCbcIv = 32;
constexpr std::uint16_t kLineCbcSetIv = 55;
constexpr std::uint16_t kLineCbcProcessCipher = 259;
constexpr std::uint16_t kLineCbcProcessInput = 260;
constexpr std::uint16_t kLineCbcProcessLength = 261;
constexpr std::uint16_t kLineCbcProcessOut = 262;
constexpr std::uint16_t kLineCbcNotReady = 267;
constexpr std::uint16_t kLineCbcEncrypt = 295;
constexpr std::uint16_t kLineCbcDecrypt = 301;
constexpr std::uint16_t kLineCbcMode = 305;
constexpr std::uint16_t kLineEcbCipher = 72;
constexpr std::uint16_t kLineEcbKey = 73;
constexpr std::uint16_t kLineEcbSetMode = 95;
constexpr std::uint16_t kLineEcbDuplicate = 109;
constexpr std::uint16_t kLineEcbPadding = 115;
constexpr std::uint16_t kLineEcbProcessCipher = 332;
constexpr std::uint16_t kLineEcbProcessInput = 333;
constexpr std::uint16_t kLineEcbProcessLength = 334;
constexpr std::uint16_t kLineEcbProcessOut = 335;
constexpr std::uint16_t kLineEcbNotReady = 340;
constexpr std::uint16_t kLineEcbPartial = 346;
constexpr std::uint16_t kLineEcbEncrypt = 386;
constexpr std::uint16_t kLineEcbDecrypt = 392;
constexpr std::uint16_t kLineEcbMode = 396;
constexpr std::uint16_t kLineDecryptBlockCipher = 439;
constexpr std::uint16_t kLineDecryptBlockData = 440;
constexpr std::uint16_t kLineDecryptBlockMode = 441;
constexpr std::uint16_t kLineDecryptBlock = 450;
constexpr std::uint16_t kLineEncryptBlockCipher = 469;
constexpr std::uint16_t kLineEncryptBlockData = 470;
constexpr std::uint16_t kLineEncryptBlockMode = 471;
constexpr std::uint16_t kLineEncryptBlock = 477;
constexpr std::uint16_t kLineAesSize = 295;
constexpr std::uint16_t kLineAlgName = 314;
constexpr std::uint16_t kLineKeyBits = 333;
constexpr std::uint16_t kLineAlgId = 339;
constexpr std::uint16_t kLineImportPrivate = 366;
constexpr std::uint16_t kLineImportPublic = 378;
constexpr std::uint16_t kLineKeyMode = 387;
constexpr std::uint16_t kLineImportPlain = 398;
constexpr std::uint16_t kLineBlob = 420;

constexpr std::uint32_t kBlock = 16;
// Inputs this large would overflow the padded buffer sizes.
constexpr std::uint32_t kMaxInput = 0x7FFFFFF0;

void Reverse(std::uint8_t* bytes, std::uint32_t length) {
  for (std::uint32_t i = 0, j = length; i + 1 < j; ++i, --j) {
    const std::uint8_t t = bytes[i];
    bytes[i] = bytes[j - 1];
    bytes[j - 1] = t;
  }
}

void PutU32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutBlobHeader(std::uint8_t* p, std::uint8_t type, std::uint32_t alg_id) {
  p[0] = type;
  p[1] = plat::kCurBlobVersion;
  p[2] = 0;
  p[3] = 0;
  PutU32(p + 4, alg_id);
}

// A DER INTEGER without its sign byte.
DerInteger Magnitude(DerInteger n) {
  if (n.length > 1 && n.bytes[0] == 0) return {n.bytes + 1, n.length - 1};
  return n;
}

// Writes the integer little-endian into a zeroed field of `size` bytes.
bool PutNumber(std::uint8_t* field, std::uint32_t size, DerInteger n) {
  n = Magnitude(n);
  if (n.length > size) return false;
  for (std::uint32_t i = 0; i < n.length; ++i) field[i] = n.bytes[n.length - 1 - i];
  return true;
}

bool ExponentFits(DerInteger e, std::uint32_t* value) {
  e = Magnitude(e);
  if (e.length > 4) return false;
  *value = 0;
  for (std::uint32_t i = 0; i < e.length; ++i) *value = *value << 8 | e.bytes[i];
  return true;
}

// The RSAPUBKEY and modulus common to both blobs; the blob is `size` bytes for `bits`.
int StartRsaBlob(std::uint8_t type, DerInteger modulus, DerInteger exponent, bool is_private,
                 std::uint8_t** blob, std::uint32_t* blob_length, std::uint32_t* bits,
                 ErrorRecord* err) {
  const DerInteger n = Magnitude(modulus);
  std::uint32_t e = 0;
  if (!ExponentFits(exponent, &e) || n.length > 0xFFFF) {
    return kSite.Fail(err::kDerMalformed, kDerTooLarge, kLineBlob, err);
  }
  *bits = 8 * n.length;
  const std::uint32_t size = 20 + *bits / 8 + (is_private ? *bits / 8 + 5 * (*bits / 16) : 0);
  auto* out = static_cast<std::uint8_t*>(MemAllocZero(size, err));
  if (out == nullptr) return 0;
  PutBlobHeader(out, type, plat::kCalgRsaSign);
  PutU32(out + 8, is_private ? plat::kRsa2Magic : plat::kRsa1Magic);
  PutU32(out + 12, *bits);
  PutU32(out + 16, e);
  PutNumber(out + 20, *bits / 8, n);
  *blob = out;
  *blob_length = size;
  return 1;
}

struct AlgorithmName {
  const char* name;
  std::uint32_t alg_id;
};

constexpr AlgorithmName kHashAlgorithms[] = {
    {"SHA1", plat::kCalgSha1},
    {"MD5", plat::kCalgMd5},
    {"HmacSHA1", plat::kCalgSha1},
    {"HmacMD5", plat::kCalgMd5},
    {"RSAWithSHA1", plat::kCalgSha1},
    {"RSAWithSHA256", plat::kCalgSha256},
    {"RSAWithSHA512", plat::kCalgSha512},
};

std::uint32_t HashAlgFor(const char* name) {
  for (const AlgorithmName& a : kHashAlgorithms) {
    if (std::strcmp(a.name, name) == 0) return a.alg_id;
  }
  return 0;
}

bool IsRsaName(const char* name) {
  return std::strncmp(name, "RSAWith", 7) == 0;
}

int CapiAlgIdFor(const char* name, std::uint16_t bits, std::uint32_t* out, ErrorRecord* err) {
  if (std::strcmp(name, "AES") == 0) {
    switch (bits) {
      case 128:
        *out = plat::kCalgAes128;
        return 1;
      case 192:
        *out = plat::kCalgAes192;
        return 1;
      case 256:
        *out = plat::kCalgAes256;
        return 1;
      default:
        return kSite.Fail(err::kAesKeySize, bits, kLineAesSize, err);
    }
  }
  if (std::strcmp(name, "HmacMD5") == 0 || std::strcmp(name, "HmacSHA1") == 0) {
    *out = plat::kCalgHmac;
    return 1;
  }
  if (HashAlgFor(name) != 0 && IsRsaName(name)) {
    *out = plat::kCalgRsaSign;
    return 1;
  }
  return kSite.Fail(err::kNoSuchAlgorithm, kLineAlgName, err);
}

// Imports the key object's current candidate.
plat::CryptKey* ImportCandidate(plat::CryptProvider* provider, KeyObject* key, std::uint32_t alg_id,
                                ErrorRecord* err) {
  std::uint8_t* blob = nullptr;
  std::uint32_t blob_length = 0;
  std::uint32_t flags = 0;
  std::uint16_t line = kLineImportPlain;
  const std::uint32_t key_length = key->bits / 8u;
  if (alg_id == plat::kCalgRsaSign) {
    int ok = 0;
    if (key->mode == kKeyModeRsaPrivate) {
      ok = CapiRsaPrivateBlob(key->key_bytes, key_length, &blob, &blob_length, err);
      line = kLineImportPrivate;
    } else if (key->mode == kKeyModeRsaPublic) {
      ok = CapiRsaPublicBlob(key->key_bytes, key_length, &blob, &blob_length, err);
      line = kLineImportPublic;
    } else {
      kSite.Fail(err::kKeyKind, key->mode, kLineKeyMode, err);
    }
    if (!ok) return nullptr;
  } else {
    const bool hmac = alg_id == plat::kCalgHmac;
    blob_length = 12 + key_length;
    blob = static_cast<std::uint8_t*>(MemAllocZero(blob_length, err));
    if (blob == nullptr) return nullptr;
    PutBlobHeader(blob, plat::kPlaintextKeyBlob, hmac ? plat::kCalgRc2 : alg_id);
    PutU32(blob + 8, key_length);
    MemCopy(blob + 12, key->key_bytes, key_length);
    flags = plat::kCryptExportable | (hmac ? plat::kCryptIpsecHmacKey : 0);
  }
  plat::CryptKey* handle = nullptr;
  if (!plat::CryptImportKey(provider, blob, blob_length, nullptr, flags, &handle)) {
    kSite.Fail(err::kNoSuchAlgorithm, win::GetLastError(), line, err);
    handle = nullptr;
  }
  MemWipeFree(blob);
  return handle;
}

// --- digests ---

std::uint32_t DigestLength(CryptoDigest* digest) {
  return digest->alg_id == plat::kCalgMd5 ? 16 : 20;
}

bool IsMd5(const CryptoDigest* digest) {
  return digest->alg_id == plat::kCalgMd5;
}

void DigestDestroy(void** object) {
  auto* digest = static_cast<CryptoDigest*>(*object);
  if (digest == nullptr) return;
  if (digest->hash != nullptr) plat::CryptDestroyHash(digest->hash);
  MemFree(digest);
  *object = nullptr;
}

int DigestUpdate(CryptoDigest* digest, const std::uint8_t* data, std::uint32_t length,
                 ErrorRecord* err) {
  if (!plat::CryptHashData(digest->hash, data, length, 0)) {
    return kSite.Fail(err::kDigestFailed, win::GetLastError(),
                      IsMd5(digest) ? kLineMd5Update : kLineSha1Update, err);
  }
  return 1;
}

int DigestFinal(CryptoDigest* digest, std::uint8_t* out, ErrorRecord* err) {
  const std::uint32_t size = DigestLength(digest);
  std::uint32_t length = size;
  int ok = 1;
  if (!plat::CryptGetHashParam(digest->hash, plat::kHpHashVal, out, &length, 0) || length != size) {
    MemFill(out, 0, size);
    ok = kSite.Fail(err::kDigestFailed, win::GetLastError(),
                    IsMd5(digest) ? kLineMd5Final : kLineSha1Final, err);
  }
  // One object serves any number of digests.
  if (digest->hash != nullptr) plat::CryptDestroyHash(digest->hash);
  digest->hash = nullptr;
  if (!plat::CryptCreateHash(digest->provider, digest->alg_id, nullptr, 0, &digest->hash)) {
    digest->hash = nullptr;
    return ok ? kSite.Fail(err::kDigestFailed, win::GetLastError(), kLineDigestHash, err) : 0;
  }
  return ok;
}

int DigestCreate(const CryptoDescriptor* descriptor, CapiProviders* providers, void** out,
                 ErrorRecord* err) {
  auto* digest = static_cast<CryptoDigest*>(MemAllocZero(sizeof(CryptoDigest), err));
  if (digest == nullptr) return 0;
  digest->descriptor = descriptor;
  digest->destroy = DigestDestroy;
  digest->length = DigestLength;
  digest->update = DigestUpdate;
  digest->final = DigestFinal;
  digest->alg_id = HashAlgFor(descriptor->name);
  void* object = digest;
  if (!CapiContextFor(providers, descriptor->name, &digest->provider, err)) {
    DigestDestroy(&object);
    return 0;
  }
  if (!plat::CryptCreateHash(digest->provider, digest->alg_id, nullptr, 0, &digest->hash)) {
    digest->hash = nullptr;
    kSite.Fail(err::kDigestFailed, win::GetLastError(), kLineDigestHash, err);
    DigestDestroy(&object);
    return 0;
  }
  *out = digest;
  return 1;
}

// --- MACs ---

std::uint32_t MacLength(CryptoMac* mac) {
  return std::strcmp(mac->descriptor->name, "HmacMD5") == 0 ? 16 : 20;
}

void MacDestroy(void** object) {
  auto* mac = static_cast<CryptoMac*>(*object);
  if (mac == nullptr) return;
  if (mac->hash != nullptr) plat::CryptDestroyHash(mac->hash);
  if (mac->key != nullptr) plat::CryptDestroyKey(mac->key);
  MemFree(mac);
  *object = nullptr;
}

// The keyed set-up (the digest looked up, the key's pads hashed) is done once; every MAC
// after the first restarts the same hash from it.
int MacStart(CryptoMac* mac, ErrorRecord* err) {
  if (mac->hash != nullptr) {
    if (plat::CryptRestartHash(mac->hash)) return 1;
    plat::CryptDestroyHash(mac->hash);
    mac->hash = nullptr;
    return kSite.Fail(err::kHmacFailed, win::GetLastError(), kLineMacHash, err);
  }
  if (!plat::CryptCreateHash(mac->provider, plat::kCalgHmac, mac->key, 0, &mac->hash)) {
    mac->hash = nullptr;
    return kSite.Fail(err::kHmacFailed, win::GetLastError(), kLineMacHash, err);
  }
  const plat::HmacInfo info = {HashAlgFor(mac->descriptor->name), nullptr, 0, nullptr, 0};
  if (!plat::CryptSetHashParam(mac->hash, plat::kHpHmacInfo, &info, 0)) {
    plat::CryptDestroyHash(mac->hash);
    mac->hash = nullptr;
    return kSite.Fail(err::kHmacFailed, win::GetLastError(), kLineMacInfo, err);
  }
  return 1;
}

int MacUpdateSlot(CryptoMac* mac, const std::uint8_t* data, std::uint32_t length,
                  ErrorRecord* err) {
  if (!plat::CryptHashData(mac->hash, data, length, 0)) {
    return kSite.Fail(err::kHmacFailed, win::GetLastError(), kLineMacUpdate, err);
  }
  return 1;
}

int MacFinalSlot(CryptoMac* mac, std::uint8_t* out, ErrorRecord* err) {
  const std::uint32_t size = MacLength(mac);
  std::uint32_t length = size;
  int ok = 1;
  if (!plat::CryptGetHashParam(mac->hash, plat::kHpHashVal, out, &length, 0) || length != size) {
    MemFill(out, 0, size);
    ok = kSite.Fail(err::kHmacFailed, win::GetLastError(), kLineMacFinal, err);
  }
  return MacStart(mac, err) && ok;
}

int MacCreateSlot(const CryptoDescriptor* descriptor, CapiProviders* providers, void** out,
                  KeyObject* key, ErrorRecord* err) {
  auto* mac = static_cast<CryptoMac*>(MemAllocZero(sizeof(CryptoMac), err));
  if (mac == nullptr) return 0;
  mac->descriptor = descriptor;
  mac->destroy = MacDestroy;
  mac->length = MacLength;
  mac->update = MacUpdateSlot;
  mac->final = MacFinalSlot;
  void* object = mac;
  mac->key = CapiImportKey(providers, key, descriptor->name, err);
  if (mac->key == nullptr || !CapiContextFor(providers, descriptor->name, &mac->provider, err) ||
      !MacStart(mac, err)) {
    MacDestroy(&object);
    return 0;
  }
  *out = mac;
  return 1;
}

// --- signatures ---

void SignatureDestroy(void** object) {
  auto* operation = static_cast<CryptoSignature*>(*object);
  if (operation == nullptr) return;
  if (operation->hash != nullptr) plat::CryptDestroyHash(operation->hash);
  MemFree(operation);
  *object = nullptr;
}

int SignatureReady(CryptoSignature* /*operation*/, ErrorRecord* /*err*/) {
  return 1;
}

int SignatureUpdate(CryptoSignature* operation, const std::uint8_t* data, std::uint32_t length,
                    ErrorRecord* err) {
  if (!plat::CryptHashData(operation->hash, data, length, 0)) {
    return kSite.Fail(err::kRsaCallFailed, win::GetLastError(), kLineSignatureUpdate, err);
  }
  return 1;
}

int SignatureSign(CryptoSignature* operation, KeyObject* key, CountedBuffer** out,
                  ErrorRecord* err) {
  CountedBuffer* result = nullptr;
  int ok = 1;
  for (KeyFirst(key, err); ok && key->has_key == 1; KeyNext(key, err)) {
    plat::CryptKey* handle = ImportCandidate(operation->provider, key, plat::kCalgRsaSign, err);
    if (handle == nullptr) {
      ok = 0;
      continue;  // KeyNext still wipes the candidate
    }
    std::uint32_t size = 0;
    CountedBuffer* signature = nullptr;
    if (!plat::CryptSignHashA(operation->hash, plat::kAtSignature, nullptr, 0, nullptr, &size)) {
      ok = kSite.Fail(err::kRsaCallFailed, win::GetLastError(), kLineSignSize, err);
    } else if (!ByteBufAlloc(&signature, size, err)) {
      ok = 0;
    } else if (!plat::CryptSignHashA(operation->hash, plat::kAtSignature, nullptr, 0,
                                     signature->data, &signature->length)) {
      ok = kSite.Fail(err::kRsaCallFailed, win::GetLastError(), kLineSignInto, err);
      ByteBufFree(&signature);
    } else {
      Reverse(signature->data, signature->length);  // messages carry it big-endian
      ByteBufFree(&result);
      result = signature;
    }
    plat::CryptDestroyKey(handle);
  }
  if (!ok || result == nullptr) {
    ByteBufFree(&result);
    return ok ? kSite.Fail(err::kKeyKind, kLineKeyMode, err) : 0;
  }
  *out = result;
  return 1;
}

int SignatureVerify(CryptoSignature* operation, KeyObject* key, const std::uint8_t* signature,
                    std::uint32_t length, std::uint32_t* valid, ErrorRecord* err) {
  *valid = 0;
  int ok = 1;
  for (KeyFirst(key, err); ok && key->has_key == 1; KeyNext(key, err)) {
    plat::CryptKey* handle = ImportCandidate(operation->provider, key, plat::kCalgRsaSign, err);
    if (handle == nullptr) {
      ok = 0;
      continue;
    }
    CountedBuffer* copy = nullptr;
    if (!ByteBufAlloc(&copy, length, err)) {
      ok = 0;
    } else {
      MemCopy(copy->data, signature, length);
      Reverse(copy->data, length);
      if (plat::CryptVerifySignatureA(operation->hash, copy->data, length, handle, nullptr, 0)) {
        *valid = 1;
      } else if (win::GetLastError() != win::kNteBadSignature) {
        ok = kSite.Fail(err::kRsaCallFailed, win::GetLastError(), kLineVerify, err);
      }
    }
    ByteBufFree(&copy);
    plat::CryptDestroyKey(handle);
  }
  return ok;
}

int SignatureCreate(const CryptoDescriptor* descriptor, CapiProviders* providers, void** out,
                    ErrorRecord* err) {
  const std::uint32_t alg_id = HashAlgFor(descriptor->name);
  if (alg_id == 0 || !IsRsaName(descriptor->name)) {
    return kSite.Fail(err::kNoSuchAlgorithm, kLineSignatureHash, err);
  }
  auto* operation = static_cast<CryptoSignature*>(MemAllocZero(sizeof(CryptoSignature), err));
  if (operation == nullptr) return 0;
  operation->descriptor = descriptor;
  operation->destroy = SignatureDestroy;
  operation->init_sign = SignatureReady;
  operation->init_verify = SignatureReady;
  operation->update = SignatureUpdate;
  operation->sign = SignatureSign;
  operation->verify = SignatureVerify;
  operation->providers = providers;
  void* object = operation;
  if (!CapiContextFor(providers, descriptor->name, &operation->provider, err)) {
    SignatureDestroy(&object);
    return 0;
  }
  if (!plat::CryptCreateHash(operation->provider, alg_id, nullptr, 0, &operation->hash)) {
    operation->hash = nullptr;
    kSite.Fail(err::kRsaCallFailed, win::GetLastError(), kLineSignatureHash, err);
    SignatureDestroy(&object);
    return 0;
  }
  *out = operation;
  return 1;
}

// --- ciphers ---

bool IsEcb(const CryptoCipher* cipher) {
  return cipher->decrypt_block != nullptr;
}

void CipherDestroySlot(void** object) {
  auto* cipher = static_cast<CryptoCipher*>(*object);
  if (cipher == nullptr) return;
  if (cipher->key != nullptr) plat::CryptDestroyKey(cipher->key);
  MemWipeFree(cipher);
  *object = nullptr;
}

int BlockSize(CryptoCipher* cipher, std::uint32_t* out, ErrorRecord* /*err*/) {
  *out = cipher->block;
  return 1;
}

int ConstantA(CryptoCipher* cipher, std::uint32_t* out, ErrorRecord* /*err*/) {
  *out = IsEcb(cipher) ? 1 : 2;
  return 1;
}

int ConstantB(CryptoCipher* cipher, std::uint32_t* out, ErrorRecord* /*err*/) {
  *out = IsEcb(cipher) ? 2 : 3;
  return 1;
}

// Drops the previous key and imports the key object as the cipher's AES key.
bool TakeKey(CryptoCipher* cipher, KeyObject* key, ErrorRecord* err) {
  if (cipher->key != nullptr) plat::CryptDestroyKey(cipher->key);
  cipher->mode = 0;
  cipher->key = CapiImportKey(cipher->providers, key, "AES", err);
  return cipher->key != nullptr;
}

int CbcInit(CryptoCipher* cipher, std::uint32_t mode, KeyObject* key, const std::uint8_t* iv,
            ErrorRecord* err) {
  if (cipher == nullptr) return kSite.MissingInternal(kLineCbcCipher, err);
  if (key == nullptr) return kSite.MissingInternal(kLineCbcKey, err);
  if (iv == nullptr) return kSite.MissingInternal(kLineCbcIv, err);
  if (!TakeKey(cipher, key, err)) return 0;
  MemCopy(cipher->iv, iv, kBlock);
  if (!plat::CryptSetKeyParam(cipher->key, plat::kKpIv, cipher->iv, 0)) {
    return kSite.Fail(err::kCipherFailed, win::GetLastError(), kLineCbcSetIv, err);
  }
  cipher->mode = mode;
  return 1;
}

int CbcOutputSize(CryptoCipher* /*cipher*/, std::uint32_t length, std::uint32_t* out,
                  ErrorRecord* err) {
  if (length > kMaxInput) return kSite.MissingInternal(kLineCbcProcessLength, err);
  *out = (length / kBlock + 1) * kBlock;
  return 1;
}

int CbcProcess(CryptoCipher* cipher, const std::uint8_t* input, std::uint32_t length,
               CountedBuffer** out, ErrorRecord* err) {
  if (cipher == nullptr) return kSite.MissingInternal(kLineCbcProcessCipher, err);
  if (input == nullptr) return kSite.MissingInternal(kLineCbcProcessInput, err);
  if (length == 0 || length > kMaxInput) return kSite.MissingInternal(kLineCbcProcessLength, err);
  if (out == nullptr) return kSite.MissingInternal(kLineCbcProcessOut, err);
  *out = nullptr;
  if (cipher->mode == 0) return kSite.Fail(err::kCipherNotReady, kLineCbcNotReady, err);
  CountedBuffer* buffer = nullptr;
  if (cipher->mode == kCipherEncrypt) {
    std::uint32_t size = 0;
    CbcOutputSize(cipher, length, &size, err);
    if (!ByteBufAlloc(&buffer, size, err)) return 0;
    MemCopy(buffer->data, input, length);
    buffer->length = length;
    if (!plat::CryptEncrypt(cipher->key, nullptr, true, 0, buffer->data, &buffer->length, size)) {
      ByteBufFree(&buffer);
      return kSite.Fail(err::kCipherFailed, win::GetLastError(), kLineCbcEncrypt, err);
    }
  } else if (cipher->mode == kCipherDecrypt) {
    if (!ByteBufAlloc(&buffer, length, err)) return 0;
    MemCopy(buffer->data, input, length);
    if (!plat::CryptDecrypt(cipher->key, nullptr, true, 0, buffer->data, &buffer->length)) {
      ByteBufFree(&buffer);
      return kSite.Fail(err::kCipherFailed, win::GetLastError(), kLineCbcDecrypt, err);
    }
  } else {
    return kSite.Fail(err::kCipherFailed, cipher->mode, kLineCbcMode, err);
  }
  *out = buffer;
  return 1;
}

int EcbInit(CryptoCipher* cipher, std::uint32_t mode, KeyObject* key, const std::uint8_t* /*iv*/,
            ErrorRecord* err) {
  if (cipher == nullptr) return kSite.MissingInternal(kLineEcbCipher, err);
  if (key == nullptr) return kSite.MissingInternal(kLineEcbKey, err);
  if (!TakeKey(cipher, key, err)) return 0;
  std::uint8_t ecb[4];
  PutU32(ecb, plat::kCryptModeEcb);
  if (!plat::CryptSetKeyParam(cipher->key, plat::kKpMode, ecb, 0)) {
    return kSite.Fail(err::kCipherFailed, win::GetLastError(), kLineEcbSetMode, err);
  }
  if (mode == kCipherDecrypt) {
    // CryptoAPI always pads; the encryption of a whole padding block, appended behind each
    // input, is what a final decrypt strips.
    plat::CryptKey* copy = nullptr;
    if (!plat::CryptDuplicateKey(cipher->key, nullptr, 0, &copy)) {
      return kSite.Fail(err::kCipherFailed, win::GetLastError(), kLineEcbDuplicate, err);
    }
    std::uint8_t buffer[2 * kBlock] = {};
    std::uint32_t length = kBlock;
    const bool ok = plat::CryptEncrypt(copy, nullptr, true, 0, buffer, &length, sizeof(buffer));
    const std::uint32_t error = win::GetLastError();
    plat::CryptDestroyKey(copy);
    if (!ok || length != sizeof(buffer)) {
      return kSite.Fail(err::kCipherFailed, error, kLineEcbPadding, err);
    }
    MemCopy(cipher->padding_block, buffer + kBlock, kBlock);
  }
  cipher->mode = mode;
  return 1;
}

int EcbOutputSize(CryptoCipher* /*cipher*/, std::uint32_t length, std::uint32_t* out,
                  ErrorRecord* /*err*/) {
  *out = length;
  return 1;
}

int EcbProcess(CryptoCipher* cipher, const std::uint8_t* input, std::uint32_t length,
               CountedBuffer** out, ErrorRecord* err) {
  if (cipher == nullptr) return kSite.MissingInternal(kLineEcbProcessCipher, err);
  if (input == nullptr) return kSite.MissingInternal(kLineEcbProcessInput, err);
  if (length == 0 || length > kMaxInput) return kSite.MissingInternal(kLineEcbProcessLength, err);
  if (out == nullptr) return kSite.MissingInternal(kLineEcbProcessOut, err);
  *out = nullptr;
  if (cipher->mode == 0) return kSite.Fail(err::kCipherNotReady, kLineEcbNotReady, err);
  if (length % kBlock != 0) return kSite.Fail(err::kEcbLength, length, kLineEcbPartial, err);
  if (cipher->mode != kCipherEncrypt && cipher->mode != kCipherDecrypt) {
    return kSite.Fail(err::kCipherFailed, cipher->mode, kLineEcbMode, err);
  }
  CountedBuffer* buffer = nullptr;
  if (!ByteBufAlloc(&buffer, length + kBlock, err)) return 0;
  MemCopy(buffer->data, input, length);
  if (cipher->mode == kCipherEncrypt) {
    buffer->length = length;
    if (!plat::CryptEncrypt(cipher->key, nullptr, true, 0, buffer->data, &buffer->length,
                            length + kBlock)) {
      ByteBufFree(&buffer);
      return kSite.Fail(err::kCipherFailed, win::GetLastError(), kLineEcbEncrypt, err);
    }
    buffer->length -= kBlock;  // the padding block
  } else {
    MemCopy(buffer->data + length, cipher->padding_block, kBlock);
    if (!plat::CryptDecrypt(cipher->key, nullptr, true, 0, buffer->data, &buffer->length)) {
      ByteBufFree(&buffer);
      return kSite.Fail(err::kCipherFailed, win::GetLastError(), kLineEcbDecrypt, err);
    }
  }
  *out = buffer;
  return 1;
}

int EcbEncryptBlock(CryptoCipher* cipher, std::uint8_t* block, ErrorRecord* err) {
  if (cipher == nullptr) return kSite.MissingInternal(kLineEncryptBlockCipher, err);
  if (block == nullptr) return kSite.MissingInternal(kLineEncryptBlockData, err);
  if (cipher->mode != kCipherEncrypt) return kSite.MissingInternal(kLineEncryptBlockMode, err);
  std::uint8_t buffer[2 * kBlock];
  MemCopy(buffer, block, kBlock);
  std::uint32_t length = kBlock;
  if (!plat::CryptEncrypt(cipher->key, nullptr, true, 0, buffer, &length, sizeof(buffer))) {
    return kSite.Fail(err::kCipherFailed, win::GetLastError(), kLineEncryptBlock, err);
  }
  MemCopy(block, buffer, kBlock);
  return 1;
}

int EcbDecryptBlock(CryptoCipher* cipher, std::uint8_t* block, ErrorRecord* err) {
  if (cipher == nullptr) return kSite.MissingInternal(kLineDecryptBlockCipher, err);
  if (block == nullptr) return kSite.MissingInternal(kLineDecryptBlockData, err);
  if (cipher->mode != kCipherDecrypt) return kSite.MissingInternal(kLineDecryptBlockMode, err);
  std::uint8_t buffer[2 * kBlock];
  MemCopy(buffer, block, kBlock);
  MemCopy(buffer + kBlock, cipher->padding_block, kBlock);
  std::uint32_t length = sizeof(buffer);
  const bool ok = plat::CryptDecrypt(cipher->key, nullptr, true, 0, buffer, &length);
  if (ok && length == kBlock) MemCopy(block, buffer, kBlock);
  MemFill(buffer, 0, sizeof(buffer));  // may be key material being unwrapped
  if (!ok || length != kBlock) {
    return kSite.Fail(err::kCipherFailed, win::GetLastError(), kLineDecryptBlock, err);
  }
  return 1;
}

int CipherCreateSlot(const CryptoDescriptor* descriptor, CapiProviders* providers, void** out,
                     ErrorRecord* err) {
  auto* cipher = static_cast<CryptoCipher*>(MemAllocZero(sizeof(CryptoCipher), err));
  if (cipher == nullptr) return 0;
  const bool ecb = std::strcmp(descriptor->name, "AES/ECB/NoPadding") == 0;
  cipher->descriptor = descriptor;
  cipher->destroy = CipherDestroySlot;
  cipher->init = ecb ? EcbInit : CbcInit;
  cipher->encrypt_block = ecb ? EcbEncryptBlock : nullptr;
  cipher->decrypt_block = ecb ? EcbDecryptBlock : nullptr;
  cipher->output_size = ecb ? EcbOutputSize : CbcOutputSize;
  cipher->block_size = BlockSize;
  cipher->constant_a = ConstantA;
  cipher->constant_b = ConstantB;
  cipher->process = ecb ? EcbProcess : CbcProcess;
  cipher->providers = providers;
  cipher->block = kBlock;
  *out = cipher;
  return 1;
}

constexpr CryptoDescriptor kDigests[] = {
    {.name = "SHA1", .user_value = 0, .create = {.object = DigestCreate}},
    {.name = "MD5", .user_value = 0, .create = {.object = DigestCreate}},
};
constexpr CryptoDescriptor kMacs[] = {
    {.name = "HmacSHA1", .user_value = 0, .create = {.mac = MacCreateSlot}},
    {.name = "HmacMD5", .user_value = 0, .create = {.mac = MacCreateSlot}},
};
constexpr CryptoDescriptor kSignatures[] = {
    {.name = "RSAWithSHA1", .user_value = 0, .create = {.object = SignatureCreate}},
    {.name = "RSAWithSHA256", .user_value = 0, .create = {.object = SignatureCreate}},
    {.name = "RSAWithSHA512", .user_value = 0, .create = {.object = SignatureCreate}},
};
constexpr CryptoDescriptor kCiphers[] = {
    {.name = "AES/CBC/PKCS5Padding", .user_value = 0, .create = {.object = CipherCreateSlot}},
    {.name = "AES/ECB/NoPadding", .user_value = 0, .create = {.object = CipherCreateSlot}},
};

}  // namespace

std::span<const CryptoDescriptor> CapiDigestDescriptors() {
  return kDigests;
}
std::span<const CryptoDescriptor> CapiMacDescriptors() {
  return kMacs;
}
std::span<const CryptoDescriptor> CapiSignatureDescriptors() {
  return kSignatures;
}
std::span<const CryptoDescriptor> CapiCipherDescriptors() {
  return kCiphers;
}

int CapiContextFor(CapiProviders* providers, const char* name, plat::CryptProvider** out,
                   ErrorRecord* err) {
  const bool aes = std::strcmp(name, "AES") == 0 || std::strcmp(name, "RSAWithSHA256") == 0 ||
                   std::strcmp(name, "RSAWithSHA512") == 0;
  plat::CryptProvider** slot = aes ? &providers->aes : &providers->full;
  if (*slot == nullptr) {
    const std::uint32_t type = aes ? plat::kProvRsaAes : plat::kProvRsaFull;
    const std::uint32_t flags = plat::kCryptVerifyContext | plat::kCryptSilent;
    plat::CryptProvider* provider = nullptr;
    bool ok = plat::CryptAcquireContextA(&provider, nullptr, nullptr, type, flags);
    if (!ok && (win::GetLastError() == win::kNteBadKeyset ||
                win::GetLastError() == win::kNteKeysetNotDef)) {
      ok = plat::CryptAcquireContextA(&provider, nullptr, nullptr, type,
                                      flags | plat::kCryptNewKeyset);
    }
    if (!ok) return kSite.Fail(err::kCryptoProvider, win::GetLastError(), kLineAcquire, err);
    *slot = provider;
  }
  *out = *slot;
  return 1;
}

plat::CryptKey* CapiImportKey(CapiProviders* providers, KeyObject* key, const char* name,
                              ErrorRecord* err) {
  std::uint16_t bits = 0;
  if (!KeyBits(key, &bits, nullptr)) {
    kSite.Fail(err::kNoSuchAlgorithm, kLineKeyBits, err);
    return nullptr;
  }
  std::uint32_t alg_id = 0;
  if (!CapiAlgIdFor(name, bits, &alg_id, err)) {
    kSite.Fail(err::kNoSuchAlgorithm, kLineAlgId, err);
    return nullptr;
  }
  plat::CryptProvider* provider = nullptr;
  if (!CapiContextFor(providers, name, &provider, err)) return nullptr;
  plat::CryptKey* handle = nullptr;
  bool ok = true;
  for (KeyFirst(key, err); key->has_key == 1; KeyNext(key, err)) {
    if (!ok) continue;  // the remaining candidates are only wiped
    plat::CryptKey* next = ImportCandidate(provider, key, alg_id, err);
    if (next == nullptr) {
      ok = false;
      continue;
    }
    if (handle != nullptr) plat::CryptDestroyKey(handle);
    handle = next;
  }
  if (!ok && handle != nullptr) {
    plat::CryptDestroyKey(handle);
    handle = nullptr;
  }
  if (ok && handle == nullptr) kSite.Fail(err::kKeyKind, kLineKeyMode, err);
  return handle;
}

int CapiRsaPrivateBlob(const std::uint8_t* der, std::uint32_t length, std::uint8_t** blob,
                       std::uint32_t* blob_length, ErrorRecord* err) {
  if (blob == nullptr || blob_length == nullptr) return kSite.MissingInternal(kLineBlob, err);
  *blob = nullptr;
  RsaPrivateParts parts = {};
  if (!DerParseRsaPrivate(der, length, &parts, err)) return 0;
  std::uint8_t* out = nullptr;
  std::uint32_t size = 0;
  std::uint32_t bits = 0;
  if (!StartRsaBlob(plat::kPrivateKeyBlob, parts.modulus, parts.public_exponent, true, &out, &size,
                    &bits, err)) {
    return 0;
  }
  const std::uint32_t full = bits / 8;
  const std::uint32_t half = bits / 16;
  std::uint8_t* cursor = out + 20 + full;
  const DerInteger halves[] = {parts.prime1, parts.prime2, parts.exponent1, parts.exponent2,
                               parts.coefficient};
  bool fits = true;
  for (const DerInteger& n : halves) {
    fits = fits && PutNumber(cursor, half, n);
    cursor += half;
  }
  fits = fits && PutNumber(cursor, full, parts.private_exponent);
  if (!fits) {
    MemWipeFree(out);
    return kSite.Fail(err::kDerMalformed, kDerTooLarge, kLineBlob, err);
  }
  *blob = out;
  *blob_length = size;
  return 1;
}

int CapiRsaPublicBlob(const std::uint8_t* der, std::uint32_t length, std::uint8_t** blob,
                      std::uint32_t* blob_length, ErrorRecord* err) {
  if (blob == nullptr || blob_length == nullptr) return kSite.MissingInternal(kLineBlob, err);
  *blob = nullptr;
  RsaPublicParts parts = {};
  if (!DerParseRsaPublic(der, length, &parts, err)) return 0;
  std::uint32_t bits = 0;
  return StartRsaBlob(plat::kPublicKeyBlob, parts.modulus, parts.public_exponent, false, blob,
                      blob_length, &bits, err);
}
