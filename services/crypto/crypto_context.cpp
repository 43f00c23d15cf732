#include "services/crypto/crypto_context.h"

#include <cstring>

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/memory.h"
#include "services/core/tracked_alloc.h"

namespace {

constexpr ErrorSite kSite{unit::kCrypto};

constexpr std::uint16_t kLineCreateOut = 115;
constexpr std::uint16_t kLineDestroy = 195;
constexpr std::uint16_t kLineFindCipher = 259;
constexpr std::uint16_t kLineFindDigest = 307;
constexpr std::uint16_t kLineFindMac = 355;
constexpr std::uint16_t kLineFindSignature = 403;
constexpr std::uint16_t kLineObjectContext = 25;
constexpr std::uint16_t kLineObjectOut = 26;
constexpr std::uint16_t kLineObjectName = 27;
constexpr std::uint16_t kLineCipherInit = 56;
constexpr std::uint16_t kLineDecryptBlockCipher = 79;
constexpr std::uint16_t kLineDecryptBlockData = 80;
constexpr std::uint16_t kLineOutputSizeCipher = 91;
constexpr std::uint16_t kLineOutputSizeOut = 92;
constexpr std::uint16_t kLineDigestUpdateObject = 65;
constexpr std::uint16_t kLineDigestUpdateData = 66;
constexpr std::uint16_t kLineDigestFinalObject = 77;
constexpr std::uint16_t kLineDigestFinalOut = 78;
constexpr std::uint16_t kLineRsaOp = 460;

int Register(CryptoList* list, const CryptoDescriptor* descriptor, ErrorRecord* err) {
  if (descriptor == nullptr) return kSite.MissingInternal(0, err);
  auto* node = static_cast<CryptoNode*>(MemAllocZero(sizeof(CryptoNode), err));
  if (node == nullptr) return 0;
  node->descriptor = *descriptor;
  node->previous = list->last;
  if (list->last != nullptr) {
    list->last->next = node;
  } else {
    list->first = node;
  }
  list->last = node;
  ++list->count;
  return 1;
}

void FreeList(CryptoList* list) {
  for (CryptoNode* node = list->first; node != nullptr;) {
    CryptoNode* next = node->next;
    MemFree(node);
    node = next;
  }
  *list = {};
}

int Find(CryptoList* list, const char* name, const CryptoDescriptor** out, std::uint16_t line,
         ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (list == nullptr || name == nullptr || out == nullptr) return kSite.MissingInternal(line, err);
  for (CryptoNode* node = list->first; node != nullptr; node = node->next) {
    const char* pattern = node->descriptor.name;
    if (pattern != nullptr && (pattern[0] == '*' || std::strcmp(pattern, name) == 0)) {
      *out = &node->descriptor;
      return 1;
    }
  }
  return kSite.Fail(err::kNoSuchAlgorithm, line, err);
}

void DestroyContext(CryptoContext* context) {
  if (context->providers.aes != nullptr) plat::CryptReleaseContext(context->providers.aes, 0);
  if (context->providers.full != nullptr) plat::CryptReleaseContext(context->providers.full, 0);
  FreeList(&context->ciphers);
  FreeList(&context->digests);
  FreeList(&context->macs);
  FreeList(&context->signatures);
  MemFree(context);
}

// Finds the signature algorithm and makes its operation; `for_signing` picks the init slot.
int RsaOpInit(CryptoContext* context, CryptoSignature** out, const char* name, bool for_signing,
              ErrorRecord* err) {
  if (context == nullptr || out == nullptr || name == nullptr || *out != nullptr) {
    return kSite.MissingInternal(kLineRsaOp, err);
  }
  const CryptoDescriptor* descriptor = nullptr;
  if (!CryptoFindSignature(context, name, &descriptor, err)) return 0;
  void* object = nullptr;
  if (!descriptor->create.object(descriptor, &context->providers, &object, err)) return 0;
  auto* operation = static_cast<CryptoSignature*>(object);
  const int ok =
      for_signing ? operation->init_sign(operation, err) : operation->init_verify(operation, err);
  if (!ok) {
    operation->destroy(&object);
    return 0;
  }
  *out = operation;
  return 1;
}

}  // namespace

int ByteBufAlloc(CountedBuffer** out, std::uint32_t n, ErrorRecord* err) {
  if (out == nullptr || n > UINT32_MAX - sizeof(CountedBuffer)) {
    return kSite.MissingInternal(0, err);
  }
  *out = nullptr;
  auto* buffer = static_cast<CountedBuffer*>(
      MemAllocZero(static_cast<std::uint32_t>(sizeof(CountedBuffer)) + n, err));
  if (buffer == nullptr) return 0;
  buffer->length = n;
  buffer->data = reinterpret_cast<std::uint8_t*>(buffer + 1);
  *out = buffer;
  return 1;
}

void ByteBufFree(CountedBuffer** buffer) {
  if (buffer == nullptr) return;
  MemFree(*buffer);
  *buffer = nullptr;
}

int CryptoCtxCreateWith(CryptoContext** out, const CryptoBackends* backends, ErrorRecord* err) {
  if (out == nullptr) return kSite.MissingInternal(kLineCreateOut, err);
  *out = nullptr;
  auto* context = static_cast<CryptoContext*>(MemAllocZero(sizeof(CryptoContext), err));
  if (context == nullptr) return 0;
  bool ok = true;
  if (backends != nullptr) {
    for (const CryptoDescriptor& d : backends->digests) {
      ok = ok && CryptoRegisterDigest(context, &d, err);
    }
    for (const CryptoDescriptor& d : backends->macs) {
      ok = ok && CryptoRegisterMac(context, &d, err);
    }
    for (const CryptoDescriptor& d : backends->signatures) {
      ok = ok && CryptoRegisterSignature(context, &d, err);
    }
    for (const CryptoDescriptor& d : backends->ciphers) {
      ok = ok && CryptoRegisterCipher(context, &d, err);
    }
  }
  if (!ok) {
    DestroyContext(context);
    return 0;
  }
  *out = context;
  return 1;
}

int CryptoCtxDestroy(CryptoContext** context, ErrorRecord* err) {
  if (context == nullptr) return kSite.MissingInternal(kLineDestroy, err);
  if (*context == nullptr) return 1;
  DestroyContext(*context);
  *context = nullptr;
  return 1;
}

CapiProviders* CryptoCtxProviderHandles(CryptoContext* context) {
  return context == nullptr ? nullptr : &context->providers;
}

int CryptoRegisterCipher(CryptoContext* context, const CryptoDescriptor* descriptor,
                         ErrorRecord* err) {
  return context == nullptr ? kSite.MissingInternal(0, err)
                            : Register(&context->ciphers, descriptor, err);
}
int CryptoRegisterDigest(CryptoContext* context, const CryptoDescriptor* descriptor,
                         ErrorRecord* err) {
  return context == nullptr ? kSite.MissingInternal(0, err)
                            : Register(&context->digests, descriptor, err);
}
int CryptoRegisterMac(CryptoContext* context, const CryptoDescriptor* descriptor,
                      ErrorRecord* err) {
  return context == nullptr ? kSite.MissingInternal(0, err)
                            : Register(&context->macs, descriptor, err);
}
int CryptoRegisterSignature(CryptoContext* context, const CryptoDescriptor* descriptor,
                            ErrorRecord* err) {
  return context == nullptr ? kSite.MissingInternal(0, err)
                            : Register(&context->signatures, descriptor, err);
}

int CryptoFindCipher(CryptoContext* context, const char* name, const CryptoDescriptor** out,
                     ErrorRecord* err) {
  return Find(context == nullptr ? nullptr : &context->ciphers, name, out, kLineFindCipher, err);
}
int CryptoFindDigest(CryptoContext* context, const char* name, const CryptoDescriptor** out,
                     ErrorRecord* err) {
  return Find(context == nullptr ? nullptr : &context->digests, name, out, kLineFindDigest, err);
}
int CryptoFindMac(CryptoContext* context, const char* name, const CryptoDescriptor** out,
                  ErrorRecord* err) {
  return Find(context == nullptr ? nullptr : &context->macs, name, out, kLineFindMac, err);
}
int CryptoFindSignature(CryptoContext* context, const char* name, const CryptoDescriptor** out,
                        ErrorRecord* err) {
  return Find(context == nullptr ? nullptr : &context->signatures, name, out, kLineFindSignature,
              err);
}

int CipherCreate(CryptoContext* context, CryptoCipher** out, const char* name, ErrorRecord* err) {
  if (context == nullptr) return kSite.MissingInternal(kLineObjectContext, err);
  if (out == nullptr) return kSite.MissingInternal(kLineObjectOut, err);
  if (name == nullptr) return kSite.MissingInternal(kLineObjectName, err);
  *out = nullptr;
  const CryptoDescriptor* descriptor = nullptr;
  if (!CryptoFindCipher(context, name, &descriptor, err)) return 0;
  void* object = nullptr;
  if (!descriptor->create.object(descriptor, &context->providers, &object, err)) return 0;
  *out = static_cast<CryptoCipher*>(object);
  return 1;
}

void CipherDestroy(CryptoCipher** cipher) {
  if (cipher == nullptr || *cipher == nullptr) return;
  (*cipher)->destroy(reinterpret_cast<void**>(cipher));
}

int CipherInit(CryptoCipher* cipher, std::uint32_t mode, KeyObject* key, const std::uint8_t* iv,
               ErrorRecord* err) {
  if (cipher == nullptr) return kSite.MissingInternal(kLineCipherInit, err);
  return cipher->init(cipher, mode, key, iv, err);
}

int CipherDecryptBlock(CryptoCipher* cipher, std::uint8_t* block, ErrorRecord* err) {
  if (cipher == nullptr) return kSite.MissingInternal(kLineDecryptBlockCipher, err);
  if (block == nullptr || cipher->decrypt_block == nullptr) {
    return kSite.MissingInternal(kLineDecryptBlockData, err);
  }
  return cipher->decrypt_block(cipher, block, err);
}

int CipherOutputSize(CryptoCipher* cipher, std::uint32_t length, std::uint32_t* out,
                     ErrorRecord* err) {
  if (cipher == nullptr) return kSite.MissingInternal(kLineOutputSizeCipher, err);
  if (out == nullptr) return kSite.MissingInternal(kLineOutputSizeOut, err);
  return cipher->output_size(cipher, length, out, err);
}

int CryptoDigestCreate(CryptoContext* context, CryptoDigest** out, const char* name,
                       ErrorRecord* err) {
  if (context == nullptr) return kSite.MissingInternal(kLineObjectContext, err);
  if (out == nullptr) return kSite.MissingInternal(kLineObjectOut, err);
  if (name == nullptr) return kSite.MissingInternal(kLineObjectName, err);
  *out = nullptr;
  const CryptoDescriptor* descriptor = nullptr;
  if (!CryptoFindDigest(context, name, &descriptor, err)) return 0;
  void* object = nullptr;
  if (!descriptor->create.object(descriptor, &context->providers, &object, err)) return 0;
  *out = static_cast<CryptoDigest*>(object);
  return 1;
}

std::uint32_t CryptoDigestGetLength(CryptoDigest* digest) {
  return digest == nullptr ? 0 : digest->length(digest);
}

int CryptoDigestUpdate(CryptoDigest* digest, const std::uint8_t* data, std::uint32_t length,
                       ErrorRecord* err) {
  if (digest == nullptr) return kSite.MissingInternal(kLineDigestUpdateObject, err);
  if (data == nullptr) return kSite.MissingInternal(kLineDigestUpdateData, err);
  return digest->update(digest, data, length, err);
}

int CryptoDigestFinal(CryptoDigest* digest, std::uint8_t* out, ErrorRecord* err) {
  if (digest == nullptr) return kSite.MissingInternal(kLineDigestFinalObject, err);
  if (out == nullptr) return kSite.MissingInternal(kLineDigestFinalOut, err);
  return digest->final(digest, out, err);
}

int RsaOpSignInit(CryptoContext* context, CryptoSignature** out, const char* name,
                  ErrorRecord* err) {
  return RsaOpInit(context, out, name, true, err);
}

int RsaOpVerifyInit(CryptoContext* context, CryptoSignature** out, const char* name,
                    ErrorRecord* err) {
  return RsaOpInit(context, out, name, false, err);
}

int RsaOpUpdate(CryptoSignature* operation, const std::uint8_t* data, std::uint32_t length,
                ErrorRecord* err) {
  if (operation == nullptr) return kSite.MissingInternal(kLineRsaOp, err);
  if (length == 0) return 1;
  if (data == nullptr) return kSite.MissingInternal(kLineRsaOp, err);
  return operation->update(operation, data, length, err);
}

int RsaOpSignFinal(CryptoSignature* operation, KeyObject* key, CountedBuffer** out,
                   ErrorRecord* err) {
  if (operation == nullptr || key == nullptr || out == nullptr) {
    return kSite.MissingInternal(kLineRsaOp, err);
  }
  return operation->sign(operation, key, out, err);
}

int RsaOpVerifyFinal(CryptoSignature* operation, KeyObject* key, const std::uint8_t* signature,
                     std::uint32_t length, std::uint32_t* valid, ErrorRecord* err) {
  if (operation == nullptr || key == nullptr || signature == nullptr || valid == nullptr) {
    return kSite.MissingInternal(kLineRsaOp, err);
  }
  return operation->verify(operation, key, signature, length, valid, err);
}

void CryptoObjectRelease(void** object) {
  if (object == nullptr || *object == nullptr) return;
  // Every object starts with its descriptor and its destroy slot.
  struct Head {
    const CryptoDescriptor* descriptor;
    CryptoDestroyFn destroy;
  };
  static_cast<Head*>(*object)->destroy(object);
}
