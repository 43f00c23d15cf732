// The crypto layer (unit 13): a registry of named algorithms in four lists and the objects
// made from it. Callers find an algorithm by name and use the object through its slots. The
// registry knows no algorithm itself: its creator names the backends it registers (the
// built-in ones over the CryptoAPI stand-in: capi_providers.h, default_providers.h).
//
// Objects are allocated zero-filled from the tracked heap; the first two fields of every
// object are its descriptor and its destroy slot, which nulls the caller's pointer. Objects
// hold the context's provider handles and must be destroyed before the context.
#pragma once

#include <cstdint>
#include <span>

#include "platform/cryptoapi.h"

struct ErrorRecord;
struct KeyObject;
struct CryptoContext;

// The two CryptoAPI contexts, each acquired on first use and kept until the context goes.
struct CapiProviders {
  plat::CryptProvider* aes;   // PROV_RSA_AES
  plat::CryptProvider* full;  // PROV_RSA_FULL
};

struct CryptoDescriptor;
using CryptoCreateFn = int (*)(const CryptoDescriptor* descriptor, CapiProviders* providers,
                               void** out, ErrorRecord* err);
using CryptoMacCreateFn = int (*)(const CryptoDescriptor* descriptor, CapiProviders* providers,
                                  void** out, KeyObject* key, ErrorRecord* err);

struct CryptoDescriptor {
  const char* name;  // the name, or a pattern starting with "*" that matches any name
  std::uintptr_t user_value;
  union {
    CryptoCreateFn object;  // ciphers, digests, signatures
    CryptoMacCreateFn mac;
  } create;
};

struct CryptoNode {
  CryptoNode* next;
  CryptoNode* previous;
  CryptoDescriptor descriptor;
};

struct CryptoList {
  CryptoNode* first;
  CryptoNode* last;
  std::uint32_t count;
};

struct CryptoContext {
  CryptoList ciphers;
  CryptoList digests;
  CryptoList macs;
  CryptoList signatures;
  CapiProviders providers;
};

// {length, data, bytes}: the data normally points at the bytes behind the header.
struct CountedBuffer {
  std::uint32_t length;
  std::uint8_t* data;
};

// Room for n bytes, length n.
int ByteBufAlloc(CountedBuffer** out, std::uint32_t n, ErrorRecord* err);
// Frees the block and nulls *buffer; a data pointer moved elsewhere is not freed.
void ByteBufFree(CountedBuffer** buffer);

using CryptoDestroyFn = void (*)(void** object);

inline constexpr std::uint32_t kCipherEncrypt = 1;
inline constexpr std::uint32_t kCipherDecrypt = 2;

struct CryptoCipher {
  const CryptoDescriptor* descriptor;
  CryptoDestroyFn destroy;
  int (*init)(CryptoCipher* cipher, std::uint32_t mode, KeyObject* key, const std::uint8_t* iv,
              ErrorRecord* err);
  int (*encrypt_block)(CryptoCipher* cipher, std::uint8_t* block, ErrorRecord* err);
  int (*decrypt_block)(CryptoCipher* cipher, std::uint8_t* block, ErrorRecord* err);
  int (*output_size)(CryptoCipher* cipher, std::uint32_t length, std::uint32_t* out,
                     ErrorRecord* err);
  int (*block_size)(CryptoCipher* cipher, std::uint32_t* out, ErrorRecord* err);
  int (*constant_a)(CryptoCipher* cipher, std::uint32_t* out, ErrorRecord* err);
  int (*constant_b)(CryptoCipher* cipher, std::uint32_t* out, ErrorRecord* err);
  int (*process)(CryptoCipher* cipher, const std::uint8_t* input, std::uint32_t length,
                 CountedBuffer** out, ErrorRecord* err);
  CapiProviders* providers;
  std::uint32_t mode;  // 0 not initialised, 1 encrypt, 2 decrypt
  std::uint32_t reserved;
  std::uint32_t block;
  plat::CryptKey* key;
  std::uint8_t iv[16];
  std::uint8_t padding_block[16];  // ECB decrypt: the encryption of a whole padding block
};

struct CryptoDigest {
  const CryptoDescriptor* descriptor;
  CryptoDestroyFn destroy;
  std::uint32_t (*length)(CryptoDigest* digest);
  int (*update)(CryptoDigest* digest, const std::uint8_t* data, std::uint32_t length,
                ErrorRecord* err);
  int (*final)(CryptoDigest* digest, std::uint8_t* out, ErrorRecord* err);
  plat::CryptHash* hash;
  plat::CryptProvider* provider;
  std::uint32_t alg_id;
};

struct CryptoMac {
  const CryptoDescriptor* descriptor;
  CryptoDestroyFn destroy;
  std::uint32_t (*length)(CryptoMac* mac);
  int (*update)(CryptoMac* mac, const std::uint8_t* data, std::uint32_t length, ErrorRecord* err);
  int (*final)(CryptoMac* mac, std::uint8_t* out, ErrorRecord* err);
  plat::CryptHash* hash;  // keyed and set up once, restarted for every MAC
  plat::CryptKey* key;
  plat::CryptProvider* provider;
};

struct CryptoSignature {
  const CryptoDescriptor* descriptor;
  CryptoDestroyFn destroy;
  int (*init_sign)(CryptoSignature* operation, ErrorRecord* err);
  int (*init_verify)(CryptoSignature* operation, ErrorRecord* err);
  int (*update)(CryptoSignature* operation, const std::uint8_t* data, std::uint32_t length,
                ErrorRecord* err);
  // The signature, most significant byte first, in a new counted buffer.
  int (*sign)(CryptoSignature* operation, KeyObject* key, CountedBuffer** out, ErrorRecord* err);
  // *valid is 1 when one of the key's candidates made `signature`.
  int (*verify)(CryptoSignature* operation, KeyObject* key, const std::uint8_t* signature,
                std::uint32_t length, std::uint32_t* valid, ErrorRecord* err);
  CapiProviders* providers;
  plat::CryptProvider* provider;
  plat::CryptHash* hash;
};

// The algorithms a new context registers, each list in registration order.
struct CryptoBackends {
  std::span<const CryptoDescriptor> digests;
  std::span<const CryptoDescriptor> macs;
  std::span<const CryptoDescriptor> signatures;
  std::span<const CryptoDescriptor> ciphers;
};

// A context that registers the digests, MACs and signatures of `backends`, then its ciphers;
// null backends register nothing. Any failure destroys the partial context.
int CryptoCtxCreateWith(CryptoContext** out, const CryptoBackends* backends, ErrorRecord* err);
// Releases both providers, frees the lists and the context, nulls *context; null is 1.
int CryptoCtxDestroy(CryptoContext** context, ErrorRecord* err);
CapiProviders* CryptoCtxProviderHandles(CryptoContext* context);

int CryptoRegisterCipher(CryptoContext* context, const CryptoDescriptor* descriptor,
                         ErrorRecord* err);
int CryptoRegisterDigest(CryptoContext* context, const CryptoDescriptor* descriptor,
                         ErrorRecord* err);
int CryptoRegisterMac(CryptoContext* context, const CryptoDescriptor* descriptor, ErrorRecord* err);
int CryptoRegisterSignature(CryptoContext* context, const CryptoDescriptor* descriptor,
                            ErrorRecord* err);

// The first descriptor in list order whose pattern starts with "*" or equals `name`.
int CryptoFindCipher(CryptoContext* context, const char* name, const CryptoDescriptor** out,
                     ErrorRecord* err);
int CryptoFindDigest(CryptoContext* context, const char* name, const CryptoDescriptor** out,
                     ErrorRecord* err);
int CryptoFindMac(CryptoContext* context, const char* name, const CryptoDescriptor** out,
                  ErrorRecord* err);
int CryptoFindSignature(CryptoContext* context, const char* name, const CryptoDescriptor** out,
                        ErrorRecord* err);

int CipherCreate(CryptoContext* context, CryptoCipher** out, const char* name, ErrorRecord* err);
void CipherDestroy(CryptoCipher** cipher);
int CipherInit(CryptoCipher* cipher, std::uint32_t mode, KeyObject* key, const std::uint8_t* iv,
               ErrorRecord* err);
int CipherDecryptBlock(CryptoCipher* cipher, std::uint8_t* block, ErrorRecord* err);
int CipherOutputSize(CryptoCipher* cipher, std::uint32_t length, std::uint32_t* out,
                     ErrorRecord* err);

int CryptoDigestCreate(CryptoContext* context, CryptoDigest** out, const char* name,
                       ErrorRecord* err);
std::uint32_t CryptoDigestGetLength(CryptoDigest* digest);
int CryptoDigestUpdate(CryptoDigest* digest, const std::uint8_t* data, std::uint32_t length,
                       ErrorRecord* err);
// Writes CryptoDigestGetLength bytes; the digest then starts again from scratch.
int CryptoDigestFinal(CryptoDigest* digest, std::uint8_t* out, ErrorRecord* err);

// Signature operations of the RSA algorithms, by name.
int RsaOpSignInit(CryptoContext* context, CryptoSignature** out, const char* name,
                  ErrorRecord* err);
int RsaOpVerifyInit(CryptoContext* context, CryptoSignature** out, const char* name,
                    ErrorRecord* err);
int RsaOpUpdate(CryptoSignature* operation, const std::uint8_t* data, std::uint32_t length,
                ErrorRecord* err);
int RsaOpSignFinal(CryptoSignature* operation, KeyObject* key, CountedBuffer** out,
                   ErrorRecord* err);
int RsaOpVerifyFinal(CryptoSignature* operation, KeyObject* key, const std::uint8_t* signature,
                     std::uint32_t length, std::uint32_t* valid, ErrorRecord* err);

// Destroys a digest, MAC, signature operation or cipher through its own slot; nulls *object.
void CryptoObjectRelease(void** object);
