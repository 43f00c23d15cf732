#include "platform/ec_kit.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr plat::EcParameters kParameters = {1, 1, 1, 32};

// A kit context in its two areas, destroyed with the fixture.
class EcKit {
 public:
  explicit EcKit(const plat::EcCurve* curve)
      : context_(plat::EcContextSize(curve)), precomputation_(plat::EcPrecomputationSize(curve)) {
    const std::uint8_t seed[32] = {7};
    status_ = plat::EcCreate(curve, &kParameters, seed, static_cast<std::uint32_t>(context_.size()),
                             context_.data(), static_cast<std::uint32_t>(precomputation_.size()),
                             precomputation_.data());
  }
  ~EcKit() { plat::EcDestroy(context_.data()); }
  EcKit(const EcKit&) = delete;
  EcKit& operator=(const EcKit&) = delete;

  std::uint32_t status() const { return status_; }
  void* context() { return context_.data(); }

 private:
  std::vector<std::uint8_t> context_;
  std::vector<std::uint8_t> precomputation_;
  std::uint32_t status_ = 0;
};

struct KeyPair {
  Bytes public_point;
  Bytes private_scalar;
  EVP_PKEY* key = nullptr;
};

KeyPair Generate(const char* curve) {
  KeyPair pair;
  pair.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
  if (pair.key == nullptr) return pair;
  std::uint8_t point[128];
  std::size_t length = 0;
  EVP_PKEY_get_octet_string_param(pair.key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point), &length);
  pair.public_point.assign(point, point + length);
  BIGNUM* d = nullptr;
  EVP_PKEY_get_bn_param(pair.key, OSSL_PKEY_PARAM_PRIV_KEY, &d);
  pair.private_scalar.resize(static_cast<std::size_t>(BN_num_bytes(d)));
  BN_bn2bin(d, pair.private_scalar.data());
  BN_clear_free(d);
  return pair;
}

std::uint32_t Sign(EcKit& kit, const KeyPair& pair, const std::string& message, Bytes* signature) {
  std::uint32_t status = plat::EcSignBegin(kit.context());
  if (status == plat::kEcOk) {
    status = plat::EcUpdate(kit.context(), static_cast<std::uint32_t>(message.size()),
                            reinterpret_cast<const std::uint8_t*>(message.data()));
  }
  signature->assign(plat::kEcMaxSignature, 0);
  std::uint32_t length = 0;
  if (status == plat::kEcOk) {
    status = plat::EcSignFinal(kit.context(), pair.private_scalar.data(),
                               static_cast<std::uint32_t>(pair.private_scalar.size()),
                               signature->data(), &length);
  }
  signature->resize(length);
  return status;
}

std::uint32_t Verify(EcKit& kit, const Bytes& point, const std::string& message,
                     const Bytes& signature, std::uint32_t* valid) {
  std::uint32_t status = plat::EcVerifyBegin(kit.context());
  if (status == plat::kEcOk) {
    status = plat::EcUpdate(kit.context(), static_cast<std::uint32_t>(message.size()),
                            reinterpret_cast<const std::uint8_t*>(message.data()));
  }
  if (status != plat::kEcOk) return status;
  return plat::EcVerifyFinal(kit.context(), point.data(), static_cast<std::uint32_t>(point.size()),
                             signature.data(), static_cast<std::uint32_t>(signature.size()), valid);
}

struct CurveCase {
  std::uint32_t index;
  const char* name;
  std::size_t point_bytes;
  std::size_t signature_bytes;
};

class EcKitCurveTest : public ::testing::TestWithParam<CurveCase> {};

TEST_P(EcKitCurveTest, SignsAndVerifiesInTheSharedEncoding) {
  const CurveCase& c = GetParam();
  const plat::EcCurve* curve = plat::EcCurveAt(c.index);
  ASSERT_NE(curve, nullptr);
  EXPECT_STREQ(curve->name, c.name);
  KeyPair pair = Generate(c.name);
  ASSERT_NE(pair.key, nullptr);
  ASSERT_EQ(pair.public_point.size(), c.point_bytes);
  EXPECT_LE(pair.public_point.size(), plat::kEcMaxPublicKey);

  EcKit kit(curve);
  ASSERT_EQ(kit.status(), plat::kEcOk);
  Bytes signature;
  ASSERT_EQ(Sign(kit, pair, "response body", &signature), plat::kEcOk);
  EXPECT_EQ(signature.size(), c.signature_bytes);
  EXPECT_LE(signature.size(), plat::kEcMaxSignature);

  std::uint32_t valid = 9;
  EXPECT_EQ(Verify(kit, pair.public_point, "response body", signature, &valid), plat::kEcOk);
  EXPECT_EQ(valid, 1u);
  EXPECT_EQ(Verify(kit, pair.public_point, "response bodY", signature, &valid), plat::kEcOk);
  EXPECT_EQ(valid, 0u);

  // A signature OpenSSL makes itself, re-encoded as r || s, verifies too.
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::uint8_t der[128];
  std::size_t der_length = sizeof(der);
  const std::string message = "server side";
  ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, pair.key), 1);
  ASSERT_EQ(EVP_DigestSign(md, der, &der_length,
                           reinterpret_cast<const std::uint8_t*>(message.data()), message.size()),
            1);
  EVP_MD_CTX_free(md);
  const std::uint8_t* cursor = der;
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der_length));
  ASSERT_NE(parsed, nullptr);
  const int width = static_cast<int>(c.signature_bytes / 2);
  Bytes rs(c.signature_bytes);
  BN_bn2binpad(ECDSA_SIG_get0_r(parsed), rs.data(), width);
  BN_bn2binpad(ECDSA_SIG_get0_s(parsed), rs.data() + width, width);
  ECDSA_SIG_free(parsed);
  EXPECT_EQ(Verify(kit, pair.public_point, message, rs, &valid), plat::kEcOk);
  EXPECT_EQ(valid, 1u);

  // Keys that are not an uncompressed point of this curve, and signatures of the wrong
  // width, are statuses rather than "not valid".
  Bytes off_curve = pair.public_point;
  off_curve[1] ^= 1;  // X moves, Y stays: no longer a point of the curve
  Bytes compressed = pair.public_point;
  compressed[0] = 2;
  EXPECT_EQ(Verify(kit, off_curve, message, rs, &valid), plat::kEcBadKey);
  EXPECT_EQ(Verify(kit, compressed, message, rs, &valid), plat::kEcBadKey);
  Bytes longer = rs;
  longer.push_back(0);
  EXPECT_EQ(Verify(kit, pair.public_point, message, longer, &valid), plat::kEcBadSignature);
  EXPECT_EQ(valid, 0u);
  EVP_PKEY_free(pair.key);
}

INSTANTIATE_TEST_SUITE_P(Curves, EcKitCurveTest,
                         ::testing::Values(CurveCase{0, "sect113r1", 31, 30},
                                           CurveCase{1, "sect163k1", 43, 42},
                                           CurveCase{2, "sect239k1", 61, 60}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(EcKit, RefusesBadArgumentsAndOrder) {
  EXPECT_EQ(plat::EcCurveAt(3), nullptr);
  EXPECT_EQ(plat::EcContextSize(nullptr), 0u);
  const plat::EcCurve* curve = plat::EcCurveAt(0);
  std::vector<std::uint8_t> context(plat::EcContextSize(curve));
  std::vector<std::uint8_t> pre(plat::EcPrecomputationSize(curve));
  const plat::EcParameters other = {1, 1, 1, 16};
  EXPECT_EQ(plat::EcCreate(curve, &other, nullptr, static_cast<std::uint32_t>(context.size()),
                           context.data(), static_cast<std::uint32_t>(pre.size()), pre.data()),
            plat::kEcBadArgument);
  EXPECT_EQ(plat::EcCreate(nullptr, &kParameters, nullptr, 0, context.data(), 0, pre.data()),
            plat::kEcBadCurve);

  EcKit kit(curve);
  ASSERT_EQ(kit.status(), plat::kEcOk);
  const std::uint8_t byte = 1;
  EXPECT_EQ(plat::EcUpdate(kit.context(), 1, &byte), plat::kEcBadState);
  // Scalars of zero and of the order or more are not keys.
  KeyPair zero;
  zero.private_scalar = Bytes(15, 0);
  KeyPair huge;
  huge.private_scalar = Bytes(15, 0xff);
  Bytes signature;
  EXPECT_EQ(Sign(kit, zero, "m", &signature), plat::kEcBadKey);
  EXPECT_EQ(Sign(kit, huge, "m", &signature), plat::kEcBadKey);
}

}  // namespace
