// The crypto layer over the CryptoAPI stand-in: registry, digests, MACs, ciphers, RSA
// signature operations, the DER reader and its key blobs, key objects and AES key unwrap.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "services/core/error_record.h"
#include "services/core/memory.h"
#include "services/core/tracked_alloc.h"
#include "services/crypto/capi_providers.h"
#include "services/crypto/crypto_context.h"
#include "services/crypto/default_providers.h"
#include "services/crypto/der_reader.h"
#include "services/crypto/key_object.h"
#include "tests/support/hex.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using zyk::test::FromHex;
using zyk::test::FromText;

// A key object whose candidates come from the test; `candidates` outlives it.
struct Candidates {
  std::vector<Bytes> keys;
  std::size_t index;
};

void Load(KeyObject* key, const Candidates* c) {
  const Bytes& bytes = c->keys[c->index];
  key->bits = static_cast<std::uint16_t>(bytes.size() * 8);
  std::memcpy(key->key_bytes, bytes.data(), bytes.size());
}

std::uint32_t FetchCandidate(KeyObject* key) {
  auto* c = static_cast<Candidates*>(key->key_spec);
  c->index = 0;
  Load(key, c);
  return 1;
}

int NextCandidate(KeyObject* key) {
  auto* c = static_cast<Candidates*>(key->key_spec);
  KeyWipe(key);
  if (++c->index < c->keys.size()) {
    Load(key, c);
    key->has_key = 1;
  }
  return 1;
}

KeyObject* TestKey(CryptoContext* context, const char* name, Candidates* candidates,
                   std::uint32_t mode = kKeyModeNone) {
  std::size_t room = 0;
  for (const Bytes& k : candidates->keys) room = std::max(room, k.size());
  auto* key = static_cast<KeyObject*>(
      MemAllocZero(static_cast<std::uint32_t>(sizeof(KeyObject) + room), nullptr));
  KeyObjectInit(context, key, name, static_cast<std::uint16_t>(candidates->keys[0].size() * 8),
                FetchCandidate, NextCandidate, nullptr, nullptr);
  key->key_spec = candidates;
  key->mode = mode;
  return key;
}

// Every test leaves no CryptoAPI handle behind and its own record empty of surprises.
class CryptoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ErrCreate(&err_, 0), 1);
    ASSERT_EQ(CryptoCtxCreate(&context_, err_), 1);
  }
  void TearDown() override {
    EXPECT_EQ(CryptoCtxDestroy(&context_, err_), 1);
    EXPECT_EQ(context_, nullptr);
    const auto live = plat::testing::LiveCryptHandles();
    EXPECT_EQ(live.providers, 0);
    EXPECT_EQ(live.hashes, 0);
    EXPECT_EQ(live.keys, 0);
    ErrDestroy(&err_);
  }

  bool ChainHas(std::uint32_t code, std::uint16_t line) const {
    if (err_->code == code && ErrGetLine(err_) == line) return true;
    for (const ErrorNode* n = err_->chain; n != nullptr; n = n->next) {
      if (n->code == code && (n->location & 0xFFFF) == line) return true;
    }
    return false;
  }

  ErrorRecord* err_ = nullptr;
  CryptoContext* context_ = nullptr;
};

TEST_F(CryptoTest, FindsRegisteredNamesOnly) {
  const CryptoDescriptor* d = nullptr;
  EXPECT_EQ(CryptoFindDigest(context_, "SHA256", &d, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0x7200002Eu);
  EXPECT_EQ(ErrGetLine(err_), 307);
  EXPECT_EQ(d, nullptr);
  ErrClear(err_);
  for (const char* name : {"RSAWithSHA1", "RSAWithSHA256", "RSAWithSHA512"}) {
    ASSERT_EQ(CryptoFindSignature(context_, name, &d, err_), 1) << name;
    EXPECT_STREQ(d->name, name);
  }
  EXPECT_EQ(CryptoFindCipher(context_, "AES/ECB/NoPadding", &d, err_), 1);
  EXPECT_EQ(CryptoFindMac(context_, "HmacSHA256", &d, err_), 0);
  EXPECT_EQ(ErrGetLine(err_), 355);
  // A "*" pattern matches whatever is asked for.
  ErrClear(err_);
  CryptoDescriptor any = CapiDigestDescriptors()[0];
  any.name = "*";
  ASSERT_EQ(CryptoRegisterDigest(context_, &any, err_), 1);
  ASSERT_EQ(CryptoFindDigest(context_, "SHA256", &d, err_), 1);
  EXPECT_STREQ(d->name, "*");
}

TEST_F(CryptoTest, DigestsAndRestartsAfterFinal) {
  const struct {
    const char* name;
    const char* abc;
  } kCases[] = {
      {"SHA1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"MD5", "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const auto& c : kCases) {
    CryptoDigest* digest = nullptr;
    ASSERT_EQ(CryptoDigestCreate(context_, &digest, c.name, err_), 1);
    const std::uint32_t length = CryptoDigestGetLength(digest);
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(CryptoDigestUpdate(digest, FromText("abc").data(), 3, err_), 1);
      Bytes out(length);
      ASSERT_EQ(CryptoDigestFinal(digest, out.data(), err_), 1);
      EXPECT_EQ(out, FromHex(c.abc)) << c.name << " round " << round;
    }
    void* object = digest;
    CryptoObjectRelease(&object);
    EXPECT_EQ(object, nullptr);
  }
}

TEST_F(CryptoTest, MacsMatchRfc2202AndRestart) {
  const struct {
    const char* name;
    Bytes key;
    const char* mac;
  } kCases[] = {
      {"HmacSHA1", Bytes(20, 0x0b), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"HmacMD5", Bytes(16, 0x0b), "9294727a3638bb1c13f48ef8158bfc9d"},
  };
  for (const auto& c : kCases) {
    Candidates candidates = {{c.key}, 0};
    KeyObject* key = TestKey(context_, c.name, &candidates);
    CryptoMac* mac = nullptr;
    ASSERT_EQ(MacCreate(context_, &mac, key, err_), 1) << std::hex << ErrGetCode(err_);
    KeyChainFree(&key);  // the MAC keeps what it needs
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(MacUpdate(mac, FromText("Hi There").data(), 8, err_), 1);
      Bytes out(mac->length(mac));
      ASSERT_EQ(MacFinal(mac, out.data(), err_), 1);
      EXPECT_EQ(out, FromHex(c.mac)) << c.name;
    }
    void* object = mac;
    CryptoObjectRelease(&object);
  }
}

TEST_F(CryptoTest, CbcSizesAndRoundTrip) {
  Candidates candidates = {{FromHex("2b7e151628aed2a6abf7158809cf4f3c")}, 0};
  KeyObject* key = TestKey(context_, "AES", &candidates);
  const Bytes iv(16, 0x42);
  CryptoCipher* encrypt = nullptr;
  CryptoCipher* decrypt = nullptr;
  ASSERT_EQ(CipherCreate(context_, &encrypt, "AES/CBC/PKCS5Padding", err_), 1);
  ASSERT_EQ(CipherCreate(context_, &decrypt, "AES/CBC/PKCS5Padding", err_), 1);
  EXPECT_EQ(encrypt->decrypt_block, nullptr);
  ASSERT_EQ(CipherInit(encrypt, kCipherEncrypt, key, iv.data(), err_), 1);
  ASSERT_EQ(CipherInit(decrypt, kCipherDecrypt, key, iv.data(), err_), 1);
  for (std::uint32_t n : {1u, 15u, 16u, 31u, 100u}) {
    std::uint32_t size = 0;
    ASSERT_EQ(CipherOutputSize(encrypt, n, &size, err_), 1);
    EXPECT_EQ(size, (n / 16 + 1) * 16);
    const Bytes plain(n, static_cast<std::uint8_t>(n));
    CountedBuffer* sealed = nullptr;
    ASSERT_EQ(encrypt->process(encrypt, plain.data(), n, &sealed, err_), 1);
    EXPECT_EQ(sealed->length, size) << n;
    CountedBuffer* opened = nullptr;
    ASSERT_EQ(decrypt->process(decrypt, sealed->data, sealed->length, &opened, err_), 1);
    EXPECT_EQ(Bytes(opened->data, opened->data + opened->length), plain);
    ByteBufFree(&sealed);
    ByteBufFree(&opened);
  }
  CountedBuffer* out = nullptr;
  EXPECT_EQ(encrypt->process(encrypt, iv.data(), 0, &out, err_), 0);
  EXPECT_EQ(ErrGetLine(err_), 261);
  CipherDestroy(&encrypt);
  CipherDestroy(&decrypt);
  KeyChainFree(&key);
}

TEST_F(CryptoTest, EcbGivesRawBlocks) {
  // FIPS 197 C.1.
  Candidates candidates = {{FromHex("000102030405060708090a0b0c0d0e0f")}, 0};
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  const Bytes cipher_text = FromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
  KeyObject* key = TestKey(context_, "AES", &candidates);
  CryptoCipher* encrypt = nullptr;
  CryptoCipher* decrypt = nullptr;
  ASSERT_EQ(CipherCreate(context_, &encrypt, "AES/ECB/NoPadding", err_), 1);
  ASSERT_EQ(CipherCreate(context_, &decrypt, "AES/ECB/NoPadding", err_), 1);
  CountedBuffer* out = nullptr;
  EXPECT_EQ(encrypt->process(encrypt, plain.data(), 16, &out, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0x72000034u);
  ErrClear(err_);
  ASSERT_EQ(CipherInit(encrypt, kCipherEncrypt, key, nullptr, err_), 1);
  ASSERT_EQ(CipherInit(decrypt, kCipherDecrypt, key, nullptr, err_), 1);

  Bytes two = plain;
  two.insert(two.end(), plain.begin(), plain.end());
  ASSERT_EQ(encrypt->process(encrypt, two.data(), 32, &out, err_), 1);
  ASSERT_EQ(out->length, 32u);
  EXPECT_EQ(Bytes(out->data, out->data + 16), cipher_text);
  EXPECT_EQ(Bytes(out->data + 16, out->data + 32), cipher_text);
  CountedBuffer* back = nullptr;
  ASSERT_EQ(decrypt->process(decrypt, out->data, 32, &back, err_), 1);
  EXPECT_EQ(Bytes(back->data, back->data + back->length), two);
  ByteBufFree(&out);
  ByteBufFree(&back);

  Bytes block = plain;
  ASSERT_EQ(encrypt->encrypt_block(encrypt, block.data(), err_), 1);
  EXPECT_EQ(block, cipher_text);
  ASSERT_EQ(CipherDecryptBlock(decrypt, block.data(), err_), 1);
  EXPECT_EQ(block, plain);

  EXPECT_EQ(encrypt->process(encrypt, two.data(), 20, &out, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0x72000036u);
  ErrClear(err_);
  EXPECT_EQ(CipherDecryptBlock(encrypt, block.data(), err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0x72000003u);
  EXPECT_EQ(ErrGetLine(err_), 441);
  std::uint32_t value = 0;
  ASSERT_EQ(encrypt->constant_a(encrypt, &value, err_), 1);
  EXPECT_EQ(value, 1u);
  CipherDestroy(&encrypt);
  CipherDestroy(&decrypt);
  KeyChainFree(&key);
}

TEST_F(CryptoTest, AesKeyOfUnusualSizeIsNotImported) {
  Candidates candidates = {{Bytes(20, 1)}, 0};
  KeyObject* key = TestKey(context_, "AES", &candidates);
  CryptoCipher* cipher = nullptr;
  ASSERT_EQ(CipherCreate(context_, &cipher, "AES/ECB/NoPadding", err_), 1);
  EXPECT_EQ(CipherInit(cipher, kCipherEncrypt, key, nullptr, err_), 0);
  EXPECT_TRUE(ChainHas(0x7200002F, 295));
  EXPECT_TRUE(ChainHas(0x7200002E, 339));
  EXPECT_EQ(cipher->mode, 0u);
  CipherDestroy(&cipher);
  KeyChainFree(&key);
}

// The names of one of a context's lists, in list order.
std::vector<std::string> Names(const CryptoList& list) {
  std::vector<std::string> names;
  for (const CryptoNode* node = list.first; node != nullptr; node = node->next) {
    names.emplace_back(node->descriptor.name);
  }
  return names;
}

TEST_F(CryptoTest, BuiltInAlgorithmsAreRegisteredInOrder) {
  using Names_ = std::vector<std::string>;
  EXPECT_EQ(Names(context_->digests), (Names_{"SHA1", "MD5"}));
  EXPECT_EQ(Names(context_->macs), (Names_{"HmacSHA1", "HmacMD5"}));
  EXPECT_EQ(Names(context_->signatures), (Names_{"RSAWithSHA1", "RSAWithSHA256", "RSAWithSHA512"}));
  EXPECT_EQ(Names(context_->ciphers), (Names_{"AES/CBC/PKCS5Padding", "AES/ECB/NoPadding"}));
  EXPECT_EQ(context_->digests.count + context_->macs.count + context_->signatures.count +
                context_->ciphers.count,
            9u);
}

// A registry knows only what its creator hands it.
TEST(CryptoRegistry, RegistersTheCreatorsBackendsOnly) {
  ErrorRecord* err = nullptr;
  ASSERT_EQ(ErrCreate(&err, 0), 1);
  CryptoDescriptor any = CapiDigestDescriptors()[0];
  any.name = "*";
  const CryptoDescriptor digests[] = {CapiDigestDescriptors()[1], any};
  const CryptoBackends backends = {
      .digests = digests, .macs = {}, .signatures = {}, .ciphers = CapiCipherDescriptors()};
  CryptoContext* context = nullptr;
  ASSERT_EQ(CryptoCtxCreateWith(&context, &backends, err), 1);
  EXPECT_EQ(Names(context->digests), (std::vector<std::string>{"MD5", "*"}));
  EXPECT_EQ(context->ciphers.count, 2u);
  const CryptoDescriptor* d = nullptr;
  ASSERT_EQ(CryptoFindDigest(context, "SHA1", &d, err), 1);
  EXPECT_STREQ(d->name, "*");
  EXPECT_EQ(CryptoFindMac(context, "HmacSHA1", &d, err), 0);
  EXPECT_EQ(ErrGetCode(err), 0x7200002Eu);
  EXPECT_EQ(ErrGetLine(err), 355);
  EXPECT_EQ(CryptoCtxDestroy(&context, err), 1);

  // No backends: an empty registry that callers may fill themselves.
  ASSERT_EQ(CryptoCtxCreateWith(&context, nullptr, err), 1);
  for (const CryptoList* list :
       {&context->ciphers, &context->digests, &context->macs, &context->signatures}) {
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(list->first, nullptr);
  }
  EXPECT_EQ(CryptoCtxDestroy(&context, err), 1);

  ErrClear(err);
  EXPECT_EQ(CryptoCtxCreateWith(nullptr, &backends, err), 0);
  EXPECT_EQ(ErrGetCode(err), 0x72000003u);
  EXPECT_EQ(ErrGetLine(err), 115);
  ErrDestroy(&err);
}

// Whichever allocation fails, nothing of the partial context is left behind.
TEST(CryptoRegistry, FailedCreationFreesThePartialContext) {
  const std::uint32_t before = TrackedGetBytesInUse();
  for (long successes = 0; successes < 10; ++successes) {
    SCOPED_TRACE(successes);
    CryptoContext* context = reinterpret_cast<CryptoContext*>(1);
    {
      plat::testing::HeapFailureScope failing(successes);
      EXPECT_EQ(CryptoCtxCreate(&context, nullptr), 0);
    }
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(TrackedGetBytesInUse(), before);
  }
  CryptoContext* context = nullptr;
  {
    plat::testing::HeapFailureScope failing(10);  // the context and its nine nodes
    ASSERT_EQ(CryptoCtxCreate(&context, nullptr), 1);
  }
  EXPECT_EQ(CryptoCtxDestroy(&context, nullptr), 1);
  EXPECT_EQ(TrackedGetBytesInUse(), before);
}

// --- the DER reader ---

TEST(DerReader, RefusesMalformedText) {
  const std::uint8_t kTemplate[] = {0x30, 0x02, 0x02, 0};
  const struct {
    const char* what;
    Bytes der;
    std::uint32_t result;
  } kCases[] = {
      {"well formed", FromHex("3006020101020102"), kDerOk},
      {"truncated content", FromHex("3006020101020202"), kDerPastEnd},
      {"truncated length", FromHex("30"), kDerPastEnd},
      {"truncated long length", FromHex("3082"), kDerPastEnd},
      {"three length bytes", FromHex("3083000006020101020102"), kDerLongLength},
      {"length past the end", FromHex("3081ff020101"), kDerPastEnd},
      {"empty integer", FromHex("30040200020101"), kDerEmpty},
      {"tag outside the range", FromHex("3006310101020102"), kDerBadTag},
      {"unknown tag in the range", FromHex("3006130101020102"), kDerBadTag},
      {"wrong tag for the template", FromHex("3006060101020102"), kDerTemplateMismatch},
      {"more than the template", FromHex("3009020101020102020103"), kDerTemplateEnd},
      {"element past its sequence", FromHex("3002020101020102"), kDerPastSequence},
      {"null with content", FromHex("3008050100020101020102"), kDerNullContent},
  };
  auto accept = [](std::uint8_t, const std::uint8_t*, std::uint32_t, void*,
                   void*) -> std::uint32_t { return 0; };
  for (const auto& c : kCases) {
    DerTemplate cursor = {kTemplate, 0};
    EXPECT_EQ(DerWalk(c.der.data(), static_cast<std::uint32_t>(c.der.size()), accept, &cursor,
                      nullptr, nullptr),
              c.result)
        << c.what;
  }
}

TEST(DerReader, BitStringNeedsNoUnusedBits) {
  const std::uint8_t kTemplate[] = {0x03, 0};
  const Bytes der = FromHex("0302010f");
  DerTemplate cursor = {kTemplate, 0};
  auto accept = [](std::uint8_t, const std::uint8_t*, std::uint32_t, void*,
                   void*) -> std::uint32_t { return 0; };
  EXPECT_EQ(DerWalk(der.data(), 4, accept, &cursor, nullptr, nullptr), kDerBitStringPadding);
}

// --- RSA ---

class CryptoRsaTest : public CryptoTest {
 protected:
  static void SetUpTestSuite() {
    for (EVP_PKEY*& key : keys_) key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024});
  }
  static void TearDownTestSuite() {
    for (EVP_PKEY*& key : keys_) EVP_PKEY_free(key);
  }

  static Bytes PrivateDer(EVP_PKEY* key) {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    std::uint8_t* der = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    Bytes out(der, der + length);
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(info);
    return out;
  }
  static Bytes PublicDer(EVP_PKEY* key) {
    std::uint8_t* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
  }

  static EVP_PKEY* keys_[2];
};
EVP_PKEY* CryptoRsaTest::keys_[2] = {};

TEST_F(CryptoRsaTest, BuildsKeyBlobsByteForByte) {
  const Bytes der = PrivateDer(keys_[0]);
  std::uint8_t* blob = nullptr;
  std::uint32_t length = 0;
  ASSERT_EQ(
      CapiRsaPrivateBlob(der.data(), static_cast<std::uint32_t>(der.size()), &blob, &length, err_),
      1);
  EXPECT_EQ(length, 20u + 1024 / 4 + 5 * 1024 / 16);
  EXPECT_EQ(Bytes(blob, blob + 20), FromHex("0702000000240000"
                                            "52534132"
                                            "00040000"
                                            "01000100"));
  MemWipeFree(blob);

  const Bytes pub = PublicDer(keys_[0]);
  ASSERT_EQ(
      CapiRsaPublicBlob(pub.data(), static_cast<std::uint32_t>(pub.size()), &blob, &length, err_),
      1);
  ASSERT_EQ(length, 20u + 128);
  EXPECT_EQ(Bytes(blob, blob + 20), FromHex("0602000000240000"
                                            "52534131"
                                            "00040000"
                                            "01000100"));
  // The modulus, least significant byte first.
  BIGNUM* n = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(keys_[0], "n", &n), 1);
  Bytes modulus(128);
  BN_bn2lebinpad(n, modulus.data(), 128);
  BN_free(n);
  EXPECT_EQ(Bytes(blob + 20, blob + 148), modulus);
  MemWipeFree(blob);
}

TEST_F(CryptoRsaTest, RefusesKeysThatAreNotRsaOrMalformed) {
  Bytes der = PrivateDer(keys_[0]);
  // The last byte of the rsaEncryption identifier.
  const Bytes oid = FromHex("2a864886f70d010101");
  auto at = std::search(der.begin(), der.end(), oid.begin(), oid.end());
  ASSERT_NE(at, der.end());
  Bytes other = der;
  other[static_cast<std::size_t>(at - der.begin()) + 8] = 0x0b;
  std::uint8_t* blob = nullptr;
  std::uint32_t length = 0;
  EXPECT_EQ(CapiRsaPrivateBlob(other.data(), static_cast<std::uint32_t>(other.size()), &blob,
                               &length, err_),
            0);
  EXPECT_EQ(ErrGetCode(err_), 0x7200005Au);
  EXPECT_EQ(ErrGetSubCode(err_), 5u);
  EXPECT_EQ(ErrGetLine(err_), 398);
  ErrClear(err_);
  // SubjectPublicKeyInfo of an RSAPublicKey with a third integer.
  const Bytes three = FromHex(
      "301d300d06092a864886f70d010101050003"
      "0c003009020101020103020105");
  EXPECT_EQ(CapiRsaPublicBlob(three.data(), static_cast<std::uint32_t>(three.size()), &blob,
                              &length, err_),
            0);
  EXPECT_EQ(ErrGetCode(err_), 0x7200005Au);
  EXPECT_EQ(ErrGetSubCode(err_), 9u);
  EXPECT_EQ(ErrGetLine(err_), 438);
  EXPECT_EQ(blob, nullptr);
}

TEST_F(CryptoRsaTest, SignsMostSignificantByteFirstForEveryAlgorithm) {
  const struct {
    const char* name;
    const EVP_MD* md;
  } kCases[] = {
      {"RSAWithSHA1", EVP_sha1()},
      {"RSAWithSHA256", EVP_sha256()},
      {"RSAWithSHA512", EVP_sha512()},
  };
  const Bytes der = PrivateDer(keys_[0]);
  const Bytes message = FromText("signed response");
  for (const auto& c : kCases) {
    KeyObject* key = nullptr;
    ASSERT_EQ(RsaKeyCreate(context_, &key, der.data(), static_cast<std::uint32_t>(der.size()),
                           kKeyModeRsaPrivate, err_),
              1);
    CryptoSignature* op = nullptr;
    ASSERT_EQ(RsaOpSignInit(context_, &op, c.name, err_), 1);
    ASSERT_EQ(RsaOpUpdate(op, message.data(), static_cast<std::uint32_t>(message.size()), err_), 1);
    CountedBuffer* signature = nullptr;
    ASSERT_EQ(RsaOpSignFinal(op, key, &signature, err_), 1) << std::hex << ErrGetCode(err_);
    EXPECT_EQ(signature->length, 128u);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, c.md, nullptr, keys_[0]), 1);
    EXPECT_EQ(
        EVP_DigestVerify(md, signature->data, signature->length, message.data(), message.size()), 1)
        << c.name;
    EVP_MD_CTX_free(md);
    ByteBufFree(&signature);
    void* object = op;
    CryptoObjectRelease(&object);
    KeyChainFree(&key);
  }
}

TEST_F(CryptoRsaTest, VerifyTriesEveryCandidate) {
  const Bytes message = FromText("m");
  // Signed by keys_[1] with OpenSSL, most significant byte first.
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, keys_[1]), 1);
  Bytes signature(128);
  std::size_t length = signature.size();
  ASSERT_EQ(EVP_DigestSign(md, signature.data(), &length, message.data(), message.size()), 1);
  EVP_MD_CTX_free(md);

  const struct {
    std::vector<Bytes> keys;
    std::uint32_t valid;
  } kCases[] = {
      {{PublicDer(keys_[0]), PublicDer(keys_[1])}, 1},
      {{PublicDer(keys_[1])}, 1},
      {{PublicDer(keys_[0])}, 0},
  };
  for (const auto& c : kCases) {
    Candidates candidates = {c.keys, 0};
    KeyObject* key = TestKey(context_, "RSA", &candidates, kKeyModeRsaPublic);
    CryptoSignature* op = nullptr;
    ASSERT_EQ(RsaOpVerifyInit(context_, &op, "RSAWithSHA1", err_), 1);
    ASSERT_EQ(RsaOpUpdate(op, message.data(), 1, err_), 1);
    std::uint32_t valid = 9;
    EXPECT_EQ(RsaOpVerifyFinal(op, key, signature.data(), 128, &valid, err_), 1);
    EXPECT_EQ(valid, c.valid);
    void* object = op;
    CryptoObjectRelease(&object);
    KeyChainFree(&key);
  }
}

// --- key objects and unwrap ---

TEST(KeyObject, NameIsCutToElevenCharacters) {
  KeyObject key{};
  KeyObjectInit(nullptr, &key, "HmacSHA1-and-more", 128, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(key.name, "HmacSHA1-an");
  EXPECT_EQ(KeyFirst(&key, nullptr), 0u);  // no fetch operation
}

TEST(KeyObject, WrappedSizes) {
  EXPECT_EQ(WrappedSizePlain(128), 24u);
  EXPECT_EQ(WrappedSizePlain(192), 32u);
  EXPECT_EQ(WrappedSizePlain(256), 40u);
  EXPECT_EQ(WrappedSizePrefixed(128), 32u);
  EXPECT_EQ(WrappedSizePrefixed(160), 32u);
  EXPECT_EQ(WrappedSizePrefixed(256), 48u);
}

TEST_F(CryptoTest, UnwrapsTheRfc3394Vector) {
  // RFC 3394 4.1: 128-bit key data with a 128-bit KEK.
  Candidates kek_bytes = {{FromHex("000102030405060708090A0B0C0D0E0F")}, 0};
  const Bytes wrapped = FromHex("1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5");
  KeyObject* kek = TestKey(context_, "AES", &kek_bytes);
  std::uint8_t out[32] = {};
  ASSERT_EQ(AesKeyUnwrap(context_, kek, wrapped.data(), 192, out, err_), 1);
  EXPECT_EQ(Bytes(out, out + 16), FromHex("00112233445566778899AABBCCDDEEFF"));

  // Through a key object in plain unwrap mode.
  auto* key = static_cast<KeyObject*>(MemAllocZero(sizeof(KeyObject) + 32, nullptr));
  KeyObjectInit(context_, key, "HmacSHA1", 128, nullptr, KeyWipe, nullptr, nullptr);
  KeySetUnwrapMode(key, kek, kKeyModeUnwrapPlain);
  EXPECT_EQ(key->wrapped_size, 24u);
  ASSERT_EQ(key->unwrap(key, wrapped.data(), 192, err_), 1);
  EXPECT_EQ(Bytes(key->key_bytes, key->key_bytes + 16),
            FromHex("00112233445566778899AABBCCDDEEFF"));

  const struct {
    const char* what;
    Bytes input;
    std::uint32_t bits;
  } kRefused[] = {
      {"one byte changed",
       [&] {
         Bytes b = wrapped;
         b[10] ^= 1;
         return b;
       }(),
       192},
      {"a 256-bit key's prefixed size", Bytes(48, 0), 384},
      {"not a whole block", wrapped, 190},
  };
  for (const auto& c : kRefused) {
    ErrClear(err_);
    EXPECT_EQ(AesKeyUnwrap(context_, kek, c.input.data(), c.bits, out, err_), 0) << c.what;
    EXPECT_EQ(ErrGetCode(err_), 0x72000035u) << c.what;
  }
  // Unwrapped length other than the key's.
  ErrClear(err_);
  key->bits = 192;
  EXPECT_EQ(key->unwrap(key, wrapped.data(), 192, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0x72000035u);
  KeyChainFree(&key);  // frees the KEK with it
}

}  // namespace
