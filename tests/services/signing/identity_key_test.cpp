#include "services/signing/identity_key.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/crypto/crypto_context.h"
#include "services/crypto/default_providers.h"
#include "services/crypto/key_object.h"
#include "tests/services/signing/signing_fixture.h"
#include "tests/support/server_side.h"

namespace {

namespace server = zyk::test::server;
using server::Bytes;
using zyk::test::signing::Concat;
using zyk::test::signing::SigningFixture;

std::uint32_t SizeOf(const Bytes& bytes) {
  return static_cast<std::uint32_t>(bytes.size());
}

class SigningKeyTest : public SigningFixture {
 protected:
  void SetUp() override {
    SigningFixture::SetUp();
    ASSERT_EQ(CryptoCtxCreate(&context_, err_), 1);
  }
  void TearDown() override {
    CryptoCtxDestroy(&context_, nullptr);
    SigningFixture::TearDown();
  }
  CryptoContext* context_ = nullptr;
};

TEST_F(SigningKeyTest, KeyComesFromTheKeySpec) {
  struct Case {
    const char* label;
    Bytes spec;
    const char* name;
    Bytes key;
  };
  const Bytes sha1_key(20, 0x5A);
  const Bytes md5_key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const Bytes long_key(32, 0xC3);
  const Case cases[] = {
      {"sha1", server::KeySpec("HmacSHA1", sha1_key), "HmacSHA1", sha1_key},
      {"md5", server::KeySpec("HmacMD5", md5_key), "HmacMD5", md5_key},
      {"256 bits", server::KeySpec("HmacSHA1", long_key), "HmacSHA1", long_key},
      {"other order, unknown tag",
       Concat({server::Blob(3, md5_key), server::Text(9, "ignored"), server::U32(2, 128),
               server::Text(1, "HmacMD5")}),
       "HmacMD5", md5_key},
      {"long name cut", server::KeySpec("HmacSHA1-and-more", sha1_key), "HmacSHA1-an", sha1_key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes spec = c.spec;
    KeyObject* key = nullptr;
    ASSERT_EQ(KeyFromSpec(context_, spec.data(), SizeOf(spec), &key, err_), 1);
    // The key and its clones hold their own copy: the caller's bytes may go.
    spec.assign(spec.size(), 0);
    EXPECT_STREQ(key->name, c.name);
    EXPECT_EQ(key->bits, c.key.size() * 8);
    EXPECT_EQ(key->mode, kKeyModeUnwrapPrefixed);
    EXPECT_EQ(key->wrapped_size, WrappedSizePrefixed(key->bits));
    EXPECT_EQ(key->unwrapping_key, nullptr);
    ASSERT_EQ(KeyFirst(key, err_), 1u);
    EXPECT_EQ(Bytes(key->key_bytes, key->key_bytes + c.key.size()), c.key);
    ASSERT_EQ(KeyNext(key, err_), 1);
    EXPECT_EQ(Bytes(key->key_bytes, key->key_bytes + c.key.size()), Bytes(c.key.size(), 0));

    KeyObject* clone = nullptr;
    ASSERT_EQ(key->clone(key, &clone, err_), 1);
    ASSERT_EQ(KeyFirst(clone, err_), 1u);
    EXPECT_EQ(Bytes(clone->key_bytes, clone->key_bytes + c.key.size()), c.key);
    KeyNext(clone, err_);
    KeyChainFree(&clone);
    KeyChainFree(&key);
    EXPECT_EQ(key, nullptr);
  }
}

TEST_F(SigningKeyTest, BadKeySpecsAreRefused) {
  const Bytes name = server::Text(1, "HmacSHA1");
  const Bytes bits = server::U32(2, 160);
  const Bytes bytes = server::Blob(3, Bytes(20, 0x11));
  struct Case {
    const char* label;
    Bytes spec;
  };
  const Case cases[] = {
      {"no name", Concat({bits, bytes})},
      {"no bits", Concat({name, bytes})},
      {"no key", Concat({name, bits})},
      {"name twice", Concat({name, bits, bytes, name})},
      {"bits twice", Concat({name, bits, bits, bytes})},
      {"key twice", Concat({name, bits, bytes, bytes})},
      {"zero bits", Concat({name, server::U32(2, 0), bytes})},
      {"bits not whole bytes", Concat({name, server::U32(2, 156), bytes})},
      {"bits unlike the key", Concat({name, server::U32(2, 128), bytes})},
      {"more than 256 bits", Concat({name, server::U32(2, 264), server::Blob(3, Bytes(33, 0x22))})},
      {"name not a text", Concat({server::U32(1, 7), bits, bytes})},
      {"name without NUL", Concat({server::Element(1, 2, Bytes{'H', 'm'}), bits, bytes})},
      {"name with a NUL inside",
       Concat({server::Element(1, 2, Bytes{'H', 0, 'm', 0}), bits, bytes})},
      {"empty name", Concat({server::Element(1, 2, Bytes{0}), bits, bytes})},
      {"bits of two bytes", Concat({name, server::Element(2, 0, Bytes{0, 160}), bytes})},
      {"key not a blob", Concat({name, bits, server::Text(3, "twenty bytes of key!")})},
      {"empty key", Concat({name, bits, server::Element(3, 11, {})})},
      {"element past the end", Concat({name, bits, Bytes(bytes.begin(), bytes.end() - 1)})},
      {"cut length field", Concat({name, bits, bytes, Bytes{0, 0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KeyObject* key = reinterpret_cast<KeyObject*>(1);
    ErrClear(err_);
    EXPECT_EQ(KeyFromSpec(context_, c.spec.data(), SizeOf(c.spec), &key, err_), 0);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(ErrGetCode(err_), err::kDataCorrupt);
  }
  SCOPED_TRACE("no key spec");
  KeyObject* key = nullptr;
  ErrClear(err_);
  EXPECT_EQ(KeyFromSpec(context_, nullptr, 0, &key, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kDataCorrupt);
}

TEST_F(SigningKeyTest, ArgumentsAndUnknownMac) {
  const Bytes spec = server::KeySpec("HmacSHA3", Bytes(20, 1));
  KeyObject* key = nullptr;
  CryptoMac* mac = nullptr;
  EXPECT_EQ(KeyFromSpec(nullptr, spec.data(), SizeOf(spec), &key, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kInternalArgument);
  ErrClear(err_);
  EXPECT_EQ(KeyFromSpec(context_, nullptr, SizeOf(spec), &key, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kInternalArgument);
  ErrClear(err_);
  EXPECT_EQ(SigningMacCreate(context_, spec.data(), SizeOf(spec), nullptr, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kInternalArgument);
  ErrClear(err_);
  // The key is made, but no MAC of that name is registered; the key does not outlive the call.
  EXPECT_EQ(SigningMacCreate(context_, spec.data(), SizeOf(spec), &mac, err_), 0);
  EXPECT_EQ(mac, nullptr);
  EXPECT_EQ(ErrGetCode(err_), err::kNoSuchAlgorithm);
}

}  // namespace
