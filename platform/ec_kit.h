// The elliptic-curve kit: ECDSA with SHA-1 over three SEC 2 binary curves, over OpenSSL 3.
//
// Encodings shared with the server:
// - a public key is an uncompressed SEC 1 point, 04 || x || y, each coordinate as wide as the
//   field (31, 43 and 61 bytes for the three curves);
// - a signature is r || s, big-endian, each as wide as the curve order (30, 42 and 60 bytes);
// - a private key is the big-endian scalar, 1 to 40 bytes, between 1 and the order minus 1.
//
// The caller owns the two areas a kit context lives in (sizes from EcContextSize and
// EcPrecomputationSize) and must call EcDestroy before freeing them. Every operation returns
// kEcOk or one of the statuses below.
#pragma once

#include <cstdint>

namespace plat {

inline constexpr std::uint32_t kEcOk = 0;
inline constexpr std::uint32_t kEcBadArgument = 1;
inline constexpr std::uint32_t kEcBadCurve = 2;
inline constexpr std::uint32_t kEcBadKey = 3;
inline constexpr std::uint32_t kEcBadState = 4;
inline constexpr std::uint32_t kEcBadSignature = 5;
inline constexpr std::uint32_t kEcFailure = 6;

inline constexpr std::uint32_t kEcMaxSignature = 64;
inline constexpr std::uint32_t kEcMaxPublicKey = 68;
inline constexpr std::uint32_t kEcMaxPrivateKey = 40;
inline constexpr std::uint32_t kEcSeedLength = 32;

// One of the fixed curve tables.
struct EcCurve {
  const char* name;           // the SEC 2 name, as OpenSSL knows it
  std::uint32_t field_bytes;  // width of a coordinate
  std::uint32_t order_bytes;  // width of r and of s
};

// 0 sect113r1, 1 sect163k1, 2 sect239k1; null for any other index.
const EcCurve* EcCurveAt(std::uint32_t index);

// The parameter block of create: {1, 1, 1, 32} is the only one accepted (version, hash 1 =
// SHA-1, point form 1 = uncompressed, seed length).
struct EcParameters {
  std::uint32_t version;
  std::uint32_t hash;
  std::uint32_t point_form;
  std::uint32_t seed_length;
};

std::uint32_t EcContextSize(const EcCurve* curve);         // 0 for a null curve
std::uint32_t EcPrecomputationSize(const EcCurve* curve);  // 0 for a null curve

// Makes a context for `curve` in the two areas. `seed` (seed_length bytes, signers only) is
// mixed into the system generator that draws the signing nonces; it never replaces it.
std::uint32_t EcCreate(const EcCurve* curve, const EcParameters* parameters,
                       const std::uint8_t* seed, std::uint32_t context_size, void* context,
                       std::uint32_t precomputation_size, void* precomputation);
// Releases what the context holds; the areas may then be freed. A null context is ignored.
void EcDestroy(void* context);

// Starts the SHA-1 state of one message (again).
std::uint32_t EcSignBegin(void* context);
std::uint32_t EcVerifyBegin(void* context);
std::uint32_t EcUpdate(void* context, std::uint32_t length, const std::uint8_t* bytes);
// Signs the message with `private_key`; `signature` holds kEcMaxSignature bytes.
std::uint32_t EcSignFinal(void* context, const std::uint8_t* private_key,
                          std::uint32_t private_key_length, std::uint8_t* signature,
                          std::uint32_t* signature_length);
// kEcOk with *valid 1 or 0 once key and signature could be read; a malformed key or a
// signature of the wrong width is a status.
std::uint32_t EcVerifyFinal(void* context, const std::uint8_t* public_key,
                            std::uint32_t public_key_length, const std::uint8_t* signature,
                            std::uint32_t signature_length, std::uint32_t* valid);

}  // namespace plat
