#include "services/crypto/signature_providers.h"

#include "platform/ec_kit.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/memory.h"
#include "services/crypto/crypto_context.h"
#include "services/crypto/default_providers.h"
#include "services/crypto/key_object.h"

namespace {

constexpr ErrorSite kDispatchSite{unit::kSignatureDispatch};
constexpr ErrorSite kRsaVerifierSite{unit::kRsaVerifier};
constexpr ErrorSite kRsaSignerSite{unit::kRsaSigner};
constexpr ErrorSite kEcdsaVerifierSite{unit::kEcdsaVerifier};
constexpr ErrorSite kEcdsaSignerSite{unit::kEcdsaSigner};

constexpr std::uint16_t kLineCreate = 60;
constexpr std::uint16_t kLineCreateType = 66;
constexpr std::uint16_t kLineCreateSilent = 75;
constexpr std::uint16_t kLineUpdate = 95;
constexpr std::uint16_t kLineUpdateSilent = 101;
constexpr std::uint16_t kLineVerify = 120;
constexpr std::uint16_t kLineVerifySilent = 126;
constexpr std::uint16_t kLineDestroySilent = 145;

constexpr std::uint16_t kLineRsaArgument = 40;
constexpr std::uint16_t kLineRsaAlgorithm = 47;
constexpr std::uint16_t kLineRsaInvalid = 121;
constexpr std::uint16_t kLineRsaRoom = 160;

constexpr std::uint16_t kLineEcArgument = 50;
constexpr std::uint16_t kLineEcCurve = 55;
constexpr std::uint16_t kLineEcKey = 58;
constexpr std::uint16_t kLineEcCreate = 81;
constexpr std::uint16_t kLineEcUpdate = 110;
constexpr std::uint16_t kLineEcSignature = 128;
constexpr std::uint16_t kLineEcInvalid = 140;
constexpr std::uint16_t kLineEcSeed = 70;
constexpr std::uint16_t kLineEcSign = 150;
constexpr std::uint16_t kLineEcRoom = 160;

constexpr plat::EcParameters kKitParameters = {1, 1, 1, plat::kEcSeedLength};
constexpr std::uint32_t kEcdsaSignatureSize = 64;

// Reports a provider failure that left the record empty.
int Silent(ErrorRecord* err, std::uint16_t line) {
  if (ErrGetCode(err) == 0) kDispatchSite.Fail(err::kCalloutNoInfo, line, err);
  return 0;
}

const char* RsaAlgorithmName(std::uint32_t id) {
  if (id <= 4) return "RSAWithSHA1";
  if (id >= 16 && id <= 20) return "RSAWithSHA256";
  if (id >= 32 && id <= 35) return "RSAWithSHA512";
  return nullptr;
}

struct RsaContext {
  CryptoContext* crypto;
  CryptoSignature* operation;
  KeyObject* key;
  CountedBuffer* signature;  // signers: computed once
};

void FreeRsa(RsaContext* rsa) {
  void* operation = rsa->operation;
  CryptoObjectRelease(&operation);
  KeyChainFree(&rsa->key);
  ByteBufFree(&rsa->signature);
  CryptoCtxDestroy(&rsa->crypto, nullptr);
  MemFree(rsa);
}

int RsaCreate(void** handle, std::uint32_t algorithm_id, const std::uint8_t* key,
              std::uint32_t key_length, bool signer, ErrorRecord* err) {
  const ErrorSite site = signer ? kRsaSignerSite : kRsaVerifierSite;
  if (handle == nullptr || key == nullptr || key_length == 0) {
    return site.MissingInternal(kLineRsaArgument, err);
  }
  *handle = nullptr;
  const char* name = RsaAlgorithmName(algorithm_id);
  if (name == nullptr) {
    return site.Fail(err::kSignatureAlgorithm, algorithm_id, kLineRsaAlgorithm, err);
  }
  auto* rsa = static_cast<RsaContext*>(MemAllocZero(sizeof(RsaContext), err));
  if (rsa == nullptr) return 0;
  const bool ok = CryptoCtxCreate(&rsa->crypto, err) &&
                  RsaKeyCreate(rsa->crypto, &rsa->key, key, key_length,
                               signer ? kKeyModeRsaPrivate : kKeyModeRsaPublic, err) &&
                  (signer ? RsaOpSignInit(rsa->crypto, &rsa->operation, name, err)
                          : RsaOpVerifyInit(rsa->crypto, &rsa->operation, name, err));
  if (!ok) {
    FreeRsa(rsa);
    return 0;
  }
  *handle = rsa;
  return 1;
}

int RsaDestroy(void** handle) {
  if (handle == nullptr || *handle == nullptr) return 0;
  FreeRsa(static_cast<RsaContext*>(*handle));
  *handle = nullptr;
  return 1;
}

// The kit's two areas and what a verifier or signer keeps beside them.
struct EcdsaContext {
  const plat::EcCurve* curve;
  std::uint8_t* kit;
  std::uint8_t* precomputation;
  plat::EcParameters parameters;
  std::uint32_t key_length;
  std::uint8_t key[plat::kEcMaxPublicKey];  // the public point or the private scalar
};

void FreeEcdsa(EcdsaContext* ec) {
  if (ec->kit != nullptr) plat::EcDestroy(ec->kit);
  MemFree(ec->kit);
  MemFree(ec->precomputation);
  MemWipeFree(ec);  // a signer's private key
}

// Allocates the context and starts the kit; *status is the kit's answer.
EcdsaContext* EcdsaOpen(const plat::EcCurve* curve, const std::uint8_t* seed, std::uint32_t* status,
                        ErrorRecord* err) {
  auto* ec = static_cast<EcdsaContext*>(MemAllocZero(sizeof(EcdsaContext), err));
  if (ec == nullptr) return nullptr;
  ec->curve = curve;
  ec->parameters = kKitParameters;
  const std::uint32_t kit_size = plat::EcContextSize(curve);
  const std::uint32_t pre_size = plat::EcPrecomputationSize(curve);
  ec->kit = static_cast<std::uint8_t*>(MemAllocZero(kit_size, err));
  ec->precomputation = static_cast<std::uint8_t*>(MemAllocZero(pre_size, err));
  if (ec->kit == nullptr || ec->precomputation == nullptr) {
    FreeEcdsa(ec);
    return nullptr;
  }
  *status =
      plat::EcCreate(curve, &ec->parameters, seed, kit_size, ec->kit, pre_size, ec->precomputation);
  if (*status != plat::kEcOk) {
    MemFree(ec->kit);  // nothing was created in it
    ec->kit = nullptr;
    FreeEcdsa(ec);
    return nullptr;
  }
  return ec;
}

int EcdsaDestroy(void** handle) {
  if (handle == nullptr || *handle == nullptr) return 0;
  FreeEcdsa(static_cast<EcdsaContext*>(*handle));
  *handle = nullptr;
  return 1;
}

// The verifier of each signature type.
constexpr SigProvider kRsaVerifier = {
    .handle = nullptr,
    .create = RsaVerifierCreate,
    .destroy = RsaVerifierDestroy,
    .update = RsaVerifierUpdate,
    .final = RsaVerifierVerify,
};
constexpr SigProvider kEcdsaVerifier = {
    .handle = nullptr,
    .create = EcdsaVerifierCreate,
    .destroy = EcdsaVerifierDestroy,
    .update = EcdsaVerifierUpdate,
    .final = EcdsaVerifierVerify,
};

}  // namespace

bool IsSupportedSignatureType(std::uint32_t type) {
  return type == kRsaSignatureTypeId || type == kEcdsaSignatureTypeId;
}

int SigVerifierCreate(SigProvider** out, std::uint32_t signature_type, std::uint32_t algorithm_id,
                      const std::uint8_t* key, std::uint32_t key_length, ErrorRecord* err) {
  if (out == nullptr || *out != nullptr) {
    return kDispatchSite.MissingInternal(kLineCreate, err);
  }
  SigProvider provider = {};
  if (signature_type == kRsaSignatureTypeId) {
    provider = kRsaVerifier;
  } else if (signature_type == kEcdsaSignatureTypeId) {
    provider = kEcdsaVerifier;
  } else {
    return kDispatchSite.Fail(err::kSignatureType, signature_type, kLineCreateType, err);
  }
  if (!provider.create(&provider.handle, algorithm_id, key, key_length, err)) {
    return Silent(err, kLineCreateSilent);
  }
  auto* record = static_cast<SigProvider*>(MemAllocZero(sizeof(SigProvider), err));
  if (record == nullptr) {
    provider.destroy(&provider.handle, nullptr);
    return 0;
  }
  *record = provider;
  *out = record;
  return 1;
}

int SigVerifierUpdate(SigProvider* verifier, const std::uint8_t* bytes, std::uint32_t length,
                      ErrorRecord* err) {
  if (verifier == nullptr || bytes == nullptr || length == 0) {
    return kDispatchSite.MissingInternal(kLineUpdate, err);
  }
  if (!verifier->update(verifier->handle, bytes, length, err))
    return Silent(err, kLineUpdateSilent);
  return 1;
}

int SigVerifierVerify(SigProvider* verifier, const std::uint8_t* signature, std::uint32_t length,
                      ErrorRecord* err) {
  if (verifier == nullptr || signature == nullptr || length == 0) {
    return kDispatchSite.MissingInternal(kLineVerify, err);
  }
  if (!verifier->final(verifier->handle, signature, length, err)) {
    return Silent(err, kLineVerifySilent);
  }
  return 1;
}

int SigVerifierDestroy(SigProvider** verifier, ErrorRecord* err) {
  if (verifier == nullptr || *verifier == nullptr) {
    return kDispatchSite.MissingInternal(kLineDestroySilent, err);
  }
  const int ok = (*verifier)->destroy(&(*verifier)->handle, err);
  MemFree(*verifier);
  *verifier = nullptr;
  return ok ? 1 : Silent(err, kLineDestroySilent);
}

// --- RSA ---

int RsaVerifierCreate(void** handle, std::uint32_t algorithm_id, const std::uint8_t* key,
                      std::uint32_t key_length, ErrorRecord* err) {
  return RsaCreate(handle, algorithm_id, key, key_length, false, err);
}

int RsaVerifierUpdate(void* handle, const std::uint8_t* bytes, std::uint32_t length,
                      ErrorRecord* err) {
  if (handle == nullptr) return kRsaVerifierSite.MissingInternal(kLineRsaArgument, err);
  return RsaOpUpdate(static_cast<RsaContext*>(handle)->operation, bytes, length, err);
}

int RsaVerifierVerify(void* handle, const std::uint8_t* signature, std::uint32_t length,
                      ErrorRecord* err) {
  if (handle == nullptr) return kRsaVerifierSite.MissingInternal(kLineRsaArgument, err);
  auto* rsa = static_cast<RsaContext*>(handle);
  std::uint32_t valid = 0;
  if (!RsaOpVerifyFinal(rsa->operation, rsa->key, signature, length, &valid, err)) return 0;
  if (valid != 1) return kRsaVerifierSite.Fail(err::kSignatureInvalid, kLineRsaInvalid, err);
  return 1;
}

int RsaVerifierDestroy(void** handle, ErrorRecord* /*err*/) {
  return RsaDestroy(handle);
}

int RsaSignerCreate(void** handle, std::uint32_t algorithm_id, const std::uint8_t* key,
                    std::uint32_t key_length, SigRandomFn /*random*/, void* /*random_context*/,
                    ErrorRecord* err) {
  return RsaCreate(handle, algorithm_id, key, key_length, true, err);
}

int RsaSignerUpdate(void* handle, const std::uint8_t* bytes, std::uint32_t length,
                    ErrorRecord* err) {
  if (handle == nullptr) return kRsaSignerSite.MissingInternal(kLineRsaArgument, err);
  return RsaOpUpdate(static_cast<RsaContext*>(handle)->operation, bytes, length, err);
}

int RsaSignerFinal(void* handle, std::uint8_t* destination, std::uint32_t* size, ErrorRecord* err) {
  if (handle == nullptr || size == nullptr || (destination == nullptr && *size != 0)) {
    return kRsaSignerSite.MissingInternal(kLineRsaArgument, err);
  }
  auto* rsa = static_cast<RsaContext*>(handle);
  if (rsa->signature == nullptr &&
      !RsaOpSignFinal(rsa->operation, rsa->key, &rsa->signature, err)) {
    return 0;
  }
  const std::uint32_t needed = rsa->signature->length;
  if (*size == 0) {
    *size = needed;
    return 1;
  }
  if (*size < needed) return kRsaSignerSite.Fail(err::kSignatureRoom, needed, kLineRsaRoom, err);
  MemCopy(destination, rsa->signature->data, needed);
  *size = needed;
  return 1;
}

int RsaSignerDestroy(void** handle, ErrorRecord* /*err*/) {
  return RsaDestroy(handle);
}

// --- ECDSA ---

int EcdsaVerifierCreate(void** handle, std::uint32_t curve, const std::uint8_t* key,
                        std::uint32_t key_length, ErrorRecord* err) {
  if (handle == nullptr || key == nullptr || key_length == 0) {
    return kEcdsaVerifierSite.MissingInternal(kLineEcArgument, err);
  }
  *handle = nullptr;
  const plat::EcCurve* parameters = plat::EcCurveAt(curve);
  if (parameters == nullptr) {
    return kEcdsaVerifierSite.Fail(err::kEcdsaCurve, curve, kLineEcCurve, err);
  }
  if (key_length > plat::kEcMaxPublicKey) {
    return kEcdsaVerifierSite.Fail(err::kInternalArgument, key_length, kLineEcKey, err);
  }
  std::uint32_t status = plat::kEcOk;
  EcdsaContext* ec = EcdsaOpen(parameters, nullptr, &status, err);
  if (ec == nullptr) {
    return status == plat::kEcOk
               ? 0
               : kEcdsaVerifierSite.Fail(err::kEcdsaCreate, status, kLineEcCreate, err);
  }
  status = plat::EcVerifyBegin(ec->kit);
  if (status != plat::kEcOk) {
    FreeEcdsa(ec);
    return kEcdsaVerifierSite.Fail(err::kEcdsaCreate, status, kLineEcCreate, err);
  }
  MemCopy(ec->key, key, key_length);
  ec->key_length = key_length;
  *handle = ec;
  return 1;
}

int EcdsaVerifierUpdate(void* handle, const std::uint8_t* bytes, std::uint32_t length,
                        ErrorRecord* err) {
  if (handle == nullptr) return kEcdsaVerifierSite.MissingInternal(kLineEcArgument, err);
  const std::uint32_t status =
      plat::EcUpdate(static_cast<EcdsaContext*>(handle)->kit, length, bytes);
  if (status != plat::kEcOk) {
    return kEcdsaVerifierSite.Fail(err::kEcdsaUpdate, status, kLineEcUpdate, err);
  }
  return 1;
}

int EcdsaVerifierVerify(void* handle, const std::uint8_t* signature, std::uint32_t length,
                        ErrorRecord* err) {
  if (handle == nullptr || signature == nullptr || length > plat::kEcMaxSignature) {
    return kEcdsaVerifierSite.Fail(err::kInternalArgument, length, kLineEcSignature, err);
  }
  auto* ec = static_cast<EcdsaContext*>(handle);
  std::uint32_t valid = 0;
  const std::uint32_t status =
      plat::EcVerifyFinal(ec->kit, ec->key, ec->key_length, signature, length, &valid);
  if (status != plat::kEcOk || valid != 1) {
    return kEcdsaVerifierSite.Fail(err::kSignatureInvalid, status, kLineEcInvalid, err);
  }
  return 1;
}

int EcdsaVerifierDestroy(void** handle, ErrorRecord* /*err*/) {
  return EcdsaDestroy(handle);
}

int EcdsaSignerCreate(void** handle, std::uint32_t curve, const std::uint8_t* key,
                      std::uint32_t key_length, void* random_context, SigRandomFn random,
                      ErrorRecord* err) {
  if (handle == nullptr || key == nullptr || random == nullptr) {
    return kEcdsaSignerSite.MissingInternal(kLineEcArgument, err);
  }
  *handle = nullptr;
  if (key_length == 0 || key_length > plat::kEcMaxPrivateKey) {
    return kEcdsaSignerSite.Fail(err::kSignerKeyLength, key_length, kLineEcKey, err);
  }
  const plat::EcCurve* parameters = plat::EcCurveAt(curve);
  if (parameters == nullptr) {
    return kEcdsaSignerSite.Fail(err::kSignatureAlgorithm, curve, kLineEcCurve, err);
  }
  std::uint8_t seed[plat::kEcSeedLength] = {};
  if (!random(random_context, seed, sizeof(seed))) {
    return kEcdsaSignerSite.Fail(err::kEcdsaSigner, kLineEcSeed, err);
  }
  std::uint32_t status = plat::kEcOk;
  EcdsaContext* ec = EcdsaOpen(parameters, seed, &status, err);
  MemFill(seed, 0, sizeof(seed));
  if (ec == nullptr) {
    return status == plat::kEcOk
               ? 0
               : kEcdsaSignerSite.Fail(err::kEcdsaSigner, status, kLineEcCreate, err);
  }
  status = plat::EcSignBegin(ec->kit);
  if (status != plat::kEcOk) {
    FreeEcdsa(ec);
    return kEcdsaSignerSite.Fail(err::kEcdsaSigner, status, kLineEcCreate, err);
  }
  MemCopy(ec->key, key, key_length);
  ec->key_length = key_length;
  *handle = ec;
  return 1;
}

int EcdsaSignerUpdate(void* handle, const std::uint8_t* bytes, std::uint32_t length,
                      ErrorRecord* err) {
  if (handle == nullptr) return kEcdsaSignerSite.MissingInternal(kLineEcArgument, err);
  const std::uint32_t status =
      plat::EcUpdate(static_cast<EcdsaContext*>(handle)->kit, length, bytes);
  if (status != plat::kEcOk) {
    return kEcdsaSignerSite.Fail(err::kEcdsaSigner, status, kLineEcUpdate, err);
  }
  return 1;
}

int EcdsaSignerFinal(void* handle, std::uint8_t* destination, std::uint32_t* size,
                     ErrorRecord* err) {
  if (handle == nullptr || size == nullptr || (destination == nullptr && *size != 0)) {
    return kEcdsaSignerSite.MissingInternal(kLineEcArgument, err);
  }
  if (*size == 0) {
    *size = kEcdsaSignatureSize;
    return 1;
  }
  if (*size < kEcdsaSignatureSize) {
    return kEcdsaSignerSite.Fail(err::kSignatureRoom, kEcdsaSignatureSize, kLineEcRoom, err);
  }
  auto* ec = static_cast<EcdsaContext*>(handle);
  std::uint32_t length = 0;
  const std::uint32_t status =
      plat::EcSignFinal(ec->kit, ec->key, ec->key_length, destination, &length);
  if (status != plat::kEcOk) {
    return kEcdsaSignerSite.Fail(err::kEcdsaSigner, status, kLineEcSign, err);
  }
  *size = length;
  return 1;
}

int EcdsaSignerDestroy(void** handle, ErrorRecord* /*err*/) {
  return EcdsaDestroy(handle);
}
