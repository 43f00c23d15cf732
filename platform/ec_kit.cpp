#include "platform/ec_kit.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <iterator>
#include <vector>

namespace plat {

namespace {

constexpr EcCurve kCurves[] = {
    {"sect113r1", 15, 15},
    {"sect163k1", 21, 21},
    {"sect239k1", 30, 30},
};

constexpr std::uint32_t kMagic = 0x45434B31;  // "ECK1"

enum class Phase : std::uint32_t { kIdle, kSigning, kVerifying };

struct Context {
  std::uint32_t magic;
  const EcCurve* curve;
  Phase phase;
  EVP_MD_CTX* sha1;
  struct Precomputation* precomputation;
};

// The curve's group, made once per context: decoding and checking points and deriving a
// signer's public point use it.
struct Precomputation {
  EC_GROUP* group;
};

Context* Open(void* area) {
  auto* context = static_cast<Context*>(area);
  return context != nullptr && context->magic == kMagic ? context : nullptr;
}

std::uint32_t Status(std::uint32_t status) {
  ERR_clear_error();
  return status;
}

// The SHA-1 value of the message; the context is idle afterwards.
bool FinishDigest(Context* context, std::uint8_t* value) {
  unsigned int length = 0;
  const bool ok = EVP_DigestFinal_ex(context->sha1, value, &length) == 1 && length == 20;
  context->phase = Phase::kIdle;
  return ok;
}

// A key of the curve from an encoded public point and, for signing, the private scalar.
EVP_PKEY* MakeKey(const Context* context, const std::uint8_t* point, std::size_t point_length,
                  const BIGNUM* private_scalar) {
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = nullptr;
  EVP_PKEY* key = nullptr;
  bool ok =
      build != nullptr &&
      OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, context->curve->name, 0) ==
          1 &&
      OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point, point_length) == 1 &&
      (private_scalar == nullptr ||
       OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, private_scalar) == 1);
  if (ok) params = OSSL_PARAM_BLD_to_param(build);
  if (params != nullptr) ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  ok = ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
       EVP_PKEY_fromdata(ctx, &key,
                         private_scalar != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                         params) == 1;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  if (!ok) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

}  // namespace

const EcCurve* EcCurveAt(std::uint32_t index) {
  return index < std::size(kCurves) ? &kCurves[index] : nullptr;
}

std::uint32_t EcContextSize(const EcCurve* curve) {
  return curve == nullptr ? 0 : sizeof(Context);
}

std::uint32_t EcPrecomputationSize(const EcCurve* curve) {
  return curve == nullptr ? 0 : sizeof(Precomputation);
}

std::uint32_t EcCreate(const EcCurve* curve, const EcParameters* parameters,
                       const std::uint8_t* seed, std::uint32_t context_size, void* context,
                       std::uint32_t precomputation_size, void* precomputation) {
  if (curve == nullptr) return kEcBadCurve;
  if (parameters == nullptr || context == nullptr || precomputation == nullptr ||
      context_size < sizeof(Context) || precomputation_size < sizeof(Precomputation)) {
    return kEcBadArgument;
  }
  if (parameters->version != 1 || parameters->hash != 1 || parameters->point_form != 1 ||
      parameters->seed_length != kEcSeedLength) {
    return kEcBadArgument;
  }
  auto* pre = static_cast<Precomputation*>(precomputation);
  pre->group = EC_GROUP_new_by_curve_name(OBJ_sn2nid(curve->name));
  if (pre->group == nullptr) return Status(kEcBadCurve);
  auto* ctx = static_cast<Context*>(context);
  ctx->sha1 = EVP_MD_CTX_new();
  if (ctx->sha1 == nullptr) {
    EC_GROUP_free(pre->group);
    pre->group = nullptr;
    return Status(kEcFailure);
  }
  if (seed != nullptr) RAND_add(seed, static_cast<int>(kEcSeedLength), 0.0);
  ctx->magic = kMagic;
  ctx->curve = curve;
  ctx->phase = Phase::kIdle;
  ctx->precomputation = pre;
  return kEcOk;
}

void EcDestroy(void* context) {
  Context* ctx = Open(context);
  if (ctx == nullptr) return;
  EVP_MD_CTX_free(ctx->sha1);
  EC_GROUP_free(ctx->precomputation->group);
  ctx->precomputation->group = nullptr;
  OPENSSL_cleanse(ctx, sizeof(*ctx));
}

std::uint32_t EcSignBegin(void* context) {
  Context* ctx = Open(context);
  if (ctx == nullptr) return kEcBadArgument;
  if (EVP_DigestInit_ex(ctx->sha1, EVP_sha1(), nullptr) != 1) return Status(kEcFailure);
  ctx->phase = Phase::kSigning;
  return kEcOk;
}

std::uint32_t EcVerifyBegin(void* context) {
  Context* ctx = Open(context);
  if (ctx == nullptr) return kEcBadArgument;
  if (EVP_DigestInit_ex(ctx->sha1, EVP_sha1(), nullptr) != 1) return Status(kEcFailure);
  ctx->phase = Phase::kVerifying;
  return kEcOk;
}

std::uint32_t EcUpdate(void* context, std::uint32_t length, const std::uint8_t* bytes) {
  Context* ctx = Open(context);
  if (ctx == nullptr || (bytes == nullptr && length != 0)) return kEcBadArgument;
  if (ctx->phase == Phase::kIdle) return kEcBadState;
  if (length != 0 && EVP_DigestUpdate(ctx->sha1, bytes, length) != 1) return Status(kEcFailure);
  return kEcOk;
}

std::uint32_t EcSignFinal(void* context, const std::uint8_t* private_key,
                          std::uint32_t private_key_length, std::uint8_t* signature,
                          std::uint32_t* signature_length) {
  Context* ctx = Open(context);
  if (ctx == nullptr || signature == nullptr || signature_length == nullptr) {
    return kEcBadArgument;
  }
  if (ctx->phase != Phase::kSigning) return kEcBadState;
  std::uint8_t digest[20];
  if (!FinishDigest(ctx, digest)) return Status(kEcFailure);
  if (private_key == nullptr || private_key_length == 0 || private_key_length > kEcMaxPrivateKey) {
    return kEcBadKey;
  }
  const EC_GROUP* group = ctx->precomputation->group;
  const std::uint32_t width = ctx->curve->order_bytes;
  std::uint32_t status = kEcFailure;
  BIGNUM* scalar = BN_bin2bn(private_key, static_cast<int>(private_key_length), nullptr);
  EC_POINT* point = EC_POINT_new(group);
  std::vector<std::uint8_t> encoded(1 + 2 * std::size_t{ctx->curve->field_bytes});
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* sign = nullptr;
  ECDSA_SIG* parsed = nullptr;
  std::uint8_t der[160];
  std::size_t der_length = sizeof(der);
  if (scalar != nullptr && point != nullptr) {
    if (BN_is_zero(scalar) || BN_cmp(scalar, EC_GROUP_get0_order(group)) >= 0) {
      status = kEcBadKey;
    } else if (EC_POINT_mul(group, point, scalar, nullptr, nullptr, nullptr) == 1 &&
               EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, encoded.data(),
                                  encoded.size(), nullptr) == encoded.size()) {
      key = MakeKey(ctx, encoded.data(), encoded.size(), scalar);
    }
  }
  if (key != nullptr) sign = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  if (sign != nullptr && EVP_PKEY_sign_init(sign) == 1 &&
      EVP_PKEY_CTX_set_signature_md(sign, EVP_sha1()) == 1 &&
      EVP_PKEY_sign(sign, der, &der_length, digest, sizeof(digest)) == 1) {
    const std::uint8_t* cursor = der;
    parsed = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der_length));
  }
  if (parsed != nullptr &&
      BN_bn2binpad(ECDSA_SIG_get0_r(parsed), signature, static_cast<int>(width)) ==
          static_cast<int>(width) &&
      BN_bn2binpad(ECDSA_SIG_get0_s(parsed), signature + width, static_cast<int>(width)) ==
          static_cast<int>(width)) {
    *signature_length = 2 * width;
    status = kEcOk;
  }
  ECDSA_SIG_free(parsed);
  EVP_PKEY_CTX_free(sign);
  EVP_PKEY_free(key);
  EC_POINT_free(point);
  BN_clear_free(scalar);
  OPENSSL_cleanse(digest, sizeof(digest));
  return Status(status);
}

std::uint32_t EcVerifyFinal(void* context, const std::uint8_t* public_key,
                            std::uint32_t public_key_length, const std::uint8_t* signature,
                            std::uint32_t signature_length, std::uint32_t* valid) {
  Context* ctx = Open(context);
  if (ctx == nullptr || valid == nullptr) return kEcBadArgument;
  *valid = 0;
  if (ctx->phase != Phase::kVerifying) return kEcBadState;
  std::uint8_t digest[20];
  if (!FinishDigest(ctx, digest)) return Status(kEcFailure);
  const std::uint32_t width = ctx->curve->order_bytes;
  if (signature == nullptr || signature_length != 2 * width) return kEcBadSignature;
  // Only the uncompressed form of a point on this curve is a key.
  if (public_key == nullptr || public_key_length != 1 + 2 * ctx->curve->field_bytes ||
      public_key[0] != POINT_CONVERSION_UNCOMPRESSED) {
    return kEcBadKey;
  }
  EC_POINT* point = EC_POINT_new(ctx->precomputation->group);
  if (point == nullptr) return Status(kEcFailure);
  const bool on_curve = EC_POINT_oct2point(ctx->precomputation->group, point, public_key,
                                           public_key_length, nullptr) == 1;
  EC_POINT_free(point);
  if (!on_curve) return Status(kEcBadKey);
  EVP_PKEY* key = MakeKey(ctx, public_key, public_key_length, nullptr);
  if (key == nullptr) return Status(kEcBadKey);

  std::uint32_t status = kEcFailure;
  ECDSA_SIG* parsed = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(signature, static_cast<int>(width), nullptr);
  BIGNUM* s = BN_bin2bn(signature + width, static_cast<int>(width), nullptr);
  std::uint8_t* der = nullptr;
  int der_length = 0;
  if (parsed != nullptr && r != nullptr && s != nullptr && ECDSA_SIG_set0(parsed, r, s) == 1) {
    r = s = nullptr;  // owned by the signature now
    der_length = i2d_ECDSA_SIG(parsed, &der);
  }
  EVP_PKEY_CTX* verify =
      der_length > 0 ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr) : nullptr;
  if (verify != nullptr && EVP_PKEY_verify_init(verify) == 1 &&
      EVP_PKEY_CTX_set_signature_md(verify, EVP_sha1()) == 1) {
    *valid = EVP_PKEY_verify(verify, der, static_cast<std::size_t>(der_length), digest,
                             sizeof(digest)) == 1
                 ? 1
                 : 0;
    status = kEcOk;
  }
  EVP_PKEY_CTX_free(verify);
  OPENSSL_free(der);
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(parsed);
  EVP_PKEY_free(key);
  return Status(status);
}

}  // namespace plat
