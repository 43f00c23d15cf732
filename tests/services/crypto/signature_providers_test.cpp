#include "services/crypto/signature_providers.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "platform/testing.h"
#include "services/core/error_record.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class SignatureProvidersTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ErrCreate(&err_, 0), 1); }
  void TearDown() override {
    const auto live = plat::testing::LiveCryptHandles();
    EXPECT_EQ(live.providers + live.hashes + live.keys, 0);
    ErrDestroy(&err_);
  }

  // Creates, feeds and verifies; the code the record holds afterwards (0 for a match).
  std::uint32_t VerifyOnce(std::uint32_t type, std::uint32_t algorithm, const Bytes& key,
                           const std::string& message, const Bytes& signature) {
    ErrClear(err_);
    SigProvider* verifier = nullptr;
    if (SigVerifierCreate(&verifier, type, algorithm, key.data(),
                          static_cast<std::uint32_t>(key.size()), err_)) {
      EXPECT_EQ(SigVerifierUpdate(verifier, reinterpret_cast<const std::uint8_t*>(message.data()),
                                  static_cast<std::uint32_t>(message.size()), err_),
                1);
      SigVerifierVerify(verifier, signature.data(), static_cast<std::uint32_t>(signature.size()),
                        err_);
      EXPECT_EQ(SigVerifierDestroy(&verifier, nullptr), 1);
    } else {
      EXPECT_EQ(verifier, nullptr);
    }
    return ErrGetCode(err_);
  }

  ErrorRecord* err_ = nullptr;
};

class RsaProvidersTest : public SignatureProvidersTest {
 protected:
  static void SetUpTestSuite() {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024});
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key_);
    std::uint8_t* der = nullptr;
    int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    private_der_.assign(der, der + length);
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(info);
    der = nullptr;
    length = i2d_PUBKEY(key_, &der);
    public_der_.assign(der, der + length);
    OPENSSL_free(der);
  }
  static void TearDownTestSuite() { EVP_PKEY_free(key_); }

  static Bytes Sign(std::uint32_t algorithm, const std::string& message, ErrorRecord* err) {
    void* signer = nullptr;
    Bytes out;
    if (!RsaSignerCreate(&signer, algorithm, private_der_.data(),
                         static_cast<std::uint32_t>(private_der_.size()), nullptr, nullptr, err)) {
      return out;
    }
    RsaSignerUpdate(signer, reinterpret_cast<const std::uint8_t*>(message.data()),
                    static_cast<std::uint32_t>(message.size()), err);
    std::uint32_t size = 0;
    EXPECT_EQ(RsaSignerFinal(signer, nullptr, &size, err), 1);
    out.resize(size);
    std::uint32_t small = size - 1;
    EXPECT_EQ(RsaSignerFinal(signer, out.data(), &small, err), 0);
    EXPECT_EQ(ErrGetCode(err), 0x72000054u);
    EXPECT_EQ(ErrGetSubCode(err), size);
    ErrClear(err);
    EXPECT_EQ(RsaSignerFinal(signer, out.data(), &size, err), 1);
    RsaSignerDestroy(&signer, err);
    return out;
  }

  static EVP_PKEY* key_;
  static Bytes private_der_;
  static Bytes public_der_;
};
EVP_PKEY* RsaProvidersTest::key_ = nullptr;
Bytes RsaProvidersTest::private_der_;
Bytes RsaProvidersTest::public_der_;

TEST_F(RsaProvidersTest, AcceptsTheTableOfAlgorithmIds) {
  const struct {
    std::uint32_t id;
    const EVP_MD* md;  // null: refused
  } kCases[] = {
      {0, EVP_sha1()},    {4, EVP_sha1()},    {5, nullptr},  {15, nullptr},
      {16, EVP_sha256()}, {20, EVP_sha256()}, {21, nullptr}, {32, EVP_sha512()},
      {35, EVP_sha512()}, {36, nullptr},
  };
  const std::string message = "response";
  for (const auto& c : kCases) {
    ErrClear(err_);
    const Bytes signature = Sign(c.id, message, err_);
    if (c.md == nullptr) {
      EXPECT_EQ(ErrGetCode(err_), 0x72000052u) << c.id;
      EXPECT_EQ(ErrGetSubCode(err_), c.id);
      EXPECT_EQ(VerifyOnce(3, c.id, public_der_, message, Bytes(128, 1)), 0x72000052u) << c.id;
      continue;
    }
    ASSERT_EQ(signature.size(), 128u) << c.id;
    // The signer's bytes are what OpenSSL itself checks with the named hash.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, c.md, nullptr, key_), 1);
    EXPECT_EQ(
        EVP_DigestVerify(md, signature.data(), signature.size(),
                         reinterpret_cast<const std::uint8_t*>(message.data()), message.size()),
        1)
        << c.id;
    EVP_MD_CTX_free(md);
    EXPECT_EQ(VerifyOnce(3, c.id, public_der_, message, signature), 0u) << c.id;
    EXPECT_EQ(VerifyOnce(3, c.id, public_der_, message + ".", signature), 0x7000001Eu) << c.id;
  }
}

TEST_F(SignatureProvidersTest, DispatchRefusesUnknownTypesAndBadArguments) {
  EXPECT_TRUE(IsSupportedSignatureType(3));
  EXPECT_TRUE(IsSupportedSignatureType(4));
  EXPECT_FALSE(IsSupportedSignatureType(5));
  const Bytes key(10, 1);
  EXPECT_EQ(VerifyOnce(5, 0, key, "m", Bytes(1, 0)), 0x7000001Fu);
  EXPECT_EQ(ErrGetSubCode(err_), 5u);

  SigProvider* taken = reinterpret_cast<SigProvider*>(this);
  ErrClear(err_);
  EXPECT_EQ(SigVerifierCreate(&taken, 3, 0, key.data(), 10, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0x72000003u);
  // A public key text that is not DER fails at the first use of the key.
  EXPECT_NE(VerifyOnce(3, 0, key, "m", Bytes(128, 0)), 0u);
  EXPECT_EQ(ErrGetCode(err_), 0x7200005Au);
}

struct CurveCase {
  std::uint32_t index;
  const char* name;
};

class EcdsaProvidersTest : public SignatureProvidersTest,
                           public ::testing::WithParamInterface<CurveCase> {};

int FixedRandom(void* context, std::uint8_t* buffer, std::uint32_t length) {
  ++*static_cast<int*>(context);
  for (std::uint32_t i = 0; i < length; ++i) buffer[i] = static_cast<std::uint8_t>(i);
  return 1;
}

TEST_P(EcdsaProvidersTest, VerifiesSignaturesOfTheCurve) {
  const CurveCase& c = GetParam();
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", c.name);
  ASSERT_NE(key, nullptr);
  std::uint8_t point[128];
  std::size_t point_length = 0;
  ASSERT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point),
                                            &point_length),
            1);
  const Bytes public_key(point, point + point_length);
  BIGNUM* d = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d), 1);
  Bytes private_key(static_cast<std::size_t>(BN_num_bytes(d)));
  BN_bn2bin(d, private_key.data());
  BN_clear_free(d);
  EVP_PKEY_free(key);

  const std::string message = "canonical bytes";
  void* signer = nullptr;
  int draws = 0;
  ASSERT_EQ(
      EcdsaSignerCreate(&signer, c.index, private_key.data(),
                        static_cast<std::uint32_t>(private_key.size()), &draws, FixedRandom, err_),
      1);
  EXPECT_EQ(draws, 1);
  ASSERT_EQ(EcdsaSignerUpdate(signer, reinterpret_cast<const std::uint8_t*>(message.data()),
                              static_cast<std::uint32_t>(message.size()), err_),
            1);
  std::uint32_t size = 0;
  ASSERT_EQ(EcdsaSignerFinal(signer, nullptr, &size, err_), 1);
  EXPECT_EQ(size, 64u);
  Bytes signature(64);
  std::uint32_t small = 63;
  EXPECT_EQ(EcdsaSignerFinal(signer, signature.data(), &small, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0x72000054u);
  ErrClear(err_);
  ASSERT_EQ(EcdsaSignerFinal(signer, signature.data(), &size, err_), 1);
  EXPECT_EQ(EcdsaSignerDestroy(&signer, err_), 1);
  signature.resize(size);
  EXPECT_LE(signature.size(), 64u);

  EXPECT_EQ(VerifyOnce(4, c.index, public_key, message, signature), 0u);
  Bytes altered = signature;
  altered[3] ^= 0x40;
  EXPECT_EQ(VerifyOnce(4, c.index, public_key, message, altered), 0x7000001Eu);
  EXPECT_EQ(VerifyOnce(4, c.index, public_key, message + "!", signature), 0x7000001Eu);
  // Refused before the kit is asked.
  EXPECT_EQ(VerifyOnce(4, c.index, public_key, message, Bytes(65, 1)), 0x72000003u);
  EXPECT_EQ(VerifyOnce(4, 3, public_key, message, signature), 0x72000039u);
  EXPECT_EQ(VerifyOnce(4, c.index, Bytes(69, 4), message, signature), 0x72000003u);
}

INSTANTIATE_TEST_SUITE_P(Curves, EcdsaProvidersTest,
                         ::testing::Values(CurveCase{0, "sect113r1"}, CurveCase{1, "sect163k1"},
                                           CurveCase{2, "sect239k1"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(SignatureProvidersTest, EcdsaSignerRefusesBadKeysAndCurves) {
  int draws = 0;
  void* signer = nullptr;
  const Bytes key(41, 1);
  EXPECT_EQ(EcdsaSignerCreate(&signer, 0, key.data(), 41, &draws, FixedRandom, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0x72000053u);
  ErrClear(err_);
  EXPECT_EQ(EcdsaSignerCreate(&signer, 3, key.data(), 20, &draws, FixedRandom, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0x72000052u);
  ErrClear(err_);
  EXPECT_EQ(EcdsaSignerCreate(&signer, 0, key.data(), 20, &draws, nullptr, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0x72000003u);
  EXPECT_EQ(signer, nullptr);
  EXPECT_EQ(draws, 0);
}

}  // namespace
