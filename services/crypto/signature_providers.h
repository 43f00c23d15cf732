// Signature providers: one shape (create, update, final, destroy) per public-key scheme and
// the dispatch from an identity's signature type to its verifier. Type 3 is RSA through the
// crypto layer, type 4 ECDSA with SHA-1 through the elliptic-curve kit (platform/ec_kit.h,
// which documents the key and signature encodings). A verifier checks one message.
#pragma once

#include <cstdint>

struct ErrorRecord;

inline constexpr std::uint32_t kRsaSignatureTypeId = 3;
inline constexpr std::uint32_t kEcdsaSignatureTypeId = 4;

using SigCreateFn = int (*)(void** handle, std::uint32_t algorithm_id, const std::uint8_t* key,
                            std::uint32_t key_length, ErrorRecord* err);
using SigDestroyFn = int (*)(void** handle, ErrorRecord* err);
using SigUpdateFn = int (*)(void* handle, const std::uint8_t* bytes, std::uint32_t length,
                            ErrorRecord* err);
using SigVerifyFn = int (*)(void* handle, const std::uint8_t* signature, std::uint32_t length,
                            ErrorRecord* err);

// What the dispatch hands out.
struct SigProvider {
  void* handle;  // the scheme's own context
  SigCreateFn create;
  SigDestroyFn destroy;
  SigUpdateFn update;
  SigVerifyFn final;
};

// Fills `length` bytes; 1 on success.
using SigRandomFn = int (*)(void* context, std::uint8_t* buffer, std::uint32_t length);

bool IsSupportedSignatureType(std::uint32_t type);

// *out must be null on entry; on failure it stays null.
int SigVerifierCreate(SigProvider** out, std::uint32_t signature_type, std::uint32_t algorithm_id,
                      const std::uint8_t* key, std::uint32_t key_length, ErrorRecord* err);
int SigVerifierUpdate(SigProvider* verifier, const std::uint8_t* bytes, std::uint32_t length,
                      ErrorRecord* err);
// 0x7000001E when the signature does not match.
int SigVerifierVerify(SigProvider* verifier, const std::uint8_t* signature, std::uint32_t length,
                      ErrorRecord* err);
int SigVerifierDestroy(SigProvider** verifier, ErrorRecord* err);

// RSA (type 3): algorithm ids 0-4 "RSAWithSHA1", 16-20 "RSAWithSHA256", 32-35
// "RSAWithSHA512"; the key is a DER SubjectPublicKeyInfo.
int RsaVerifierCreate(void** handle, std::uint32_t algorithm_id, const std::uint8_t* key,
                      std::uint32_t key_length, ErrorRecord* err);
int RsaVerifierUpdate(void* handle, const std::uint8_t* bytes, std::uint32_t length,
                      ErrorRecord* err);
int RsaVerifierVerify(void* handle, const std::uint8_t* signature, std::uint32_t length,
                      ErrorRecord* err);
int RsaVerifierDestroy(void** handle, ErrorRecord* err);

// ECDSA (type 4): the algorithm id is the curve index (0 sect113r1, 1 sect163k1,
// 2 sect239k1); the key is the uncompressed point, at most 68 bytes.
int EcdsaVerifierCreate(void** handle, std::uint32_t curve, const std::uint8_t* key,
                        std::uint32_t key_length, ErrorRecord* err);
int EcdsaVerifierUpdate(void* handle, const std::uint8_t* bytes, std::uint32_t length,
                        ErrorRecord* err);
int EcdsaVerifierVerify(void* handle, const std::uint8_t* signature, std::uint32_t length,
                        ErrorRecord* err);
int EcdsaVerifierDestroy(void** handle, ErrorRecord* err);

// Signers of the same shape. Finals follow the size-query convention: *size 0 asks for the
// size; too little room is 0x72000054 with the needed size as sub-code.
// RSA: the key is a DER PrivateKeyInfo; the random callback is not needed.
int RsaSignerCreate(void** handle, std::uint32_t algorithm_id, const std::uint8_t* key,
                    std::uint32_t key_length, SigRandomFn random, void* random_context,
                    ErrorRecord* err);
int RsaSignerUpdate(void* handle, const std::uint8_t* bytes, std::uint32_t length,
                    ErrorRecord* err);
int RsaSignerFinal(void* handle, std::uint8_t* destination, std::uint32_t* size, ErrorRecord* err);
int RsaSignerDestroy(void** handle, ErrorRecord* err);
// ECDSA: the key is the private scalar, 1 to 40 bytes; 32 seed bytes come from `random`.
int EcdsaSignerCreate(void** handle, std::uint32_t curve, const std::uint8_t* key,
                      std::uint32_t key_length, void* random_context, SigRandomFn random,
                      ErrorRecord* err);
int EcdsaSignerUpdate(void* handle, const std::uint8_t* bytes, std::uint32_t length,
                      ErrorRecord* err);
int EcdsaSignerFinal(void* handle, std::uint8_t* destination, std::uint32_t* size,
                     ErrorRecord* err);
int EcdsaSignerDestroy(void** handle, ErrorRecord* err);
