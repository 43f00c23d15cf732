/*
 * Checks the platform's CryptoAPI calls against published digest, HMAC and AES values and against
 * OpenSSL's RSA. Small helpers build key blobs byte by byte, the fixture turns them into provider
 * and key handles, and the tests feed data through those and read back values, lengths and errors.
 * The fixture compares the counts of live handles before and after a test, so a handle left open
 * fails it. Encryption and decryption work in place, with a length passed by pointer that holds
 * the input size before the call and the output size after it. A failed call returns false and its
 * reason is read from win::GetLastError before another call can replace it.
 */
#include "platform/cryptoapi.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/win_error.h"
#include "tests/support/hex.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using zyk::test::FromHex;
using zyk::test::FromText;

// Writes the low byte first, as the blobs need it: 65537, or 0x00010001, becomes 01 00 01 00.
void PutU32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Makes the 8 bytes that start a blob: type, version, two zero bytes and the algorithm. Tests
// patch blobs by offset, so the version must stay at byte 1 and the first field after the header
// at byte 8.
Bytes BlobHeader(std::uint8_t type, std::uint32_t alg_id) {
  Bytes out = {type, plat::kCurBlobVersion, 0, 0};
  PutU32(out, alg_id);
  return out;
}

// The key's length stands between header and key, so a 16-byte key gives a blob of 8 + 4 + 16 = 28
// bytes. Byte 8 is the low byte of that length.
Bytes PlaintextBlob(std::uint32_t alg_id, const Bytes& key) {
  Bytes out = BlobHeader(plat::kPlaintextKeyBlob, alg_id);
  PutU32(out, static_cast<std::uint32_t>(key.size()));
  out.insert(out.end(), key.begin(), key.end());
  return out;
}

// Appends an RSA number of `key` little-endian, zero-extended to `size` bytes.
void PutNumber(Bytes& out, EVP_PKEY* key, const char* name, std::size_t size) {
  // Must start as null: OpenSSL then allocates the number itself, and it is freed below.
  BIGNUM* n = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key, name, &n), 1) << name;
  Bytes field(size);
  // Returns -1 when the number does not fit the field. A shorter number gets its zero bytes at the
  // end, where the high bytes are, so the fields after it keep their offsets.
  ASSERT_EQ(BN_bn2lebinpad(n, field.data(), static_cast<int>(size)), static_cast<int>(size));
  BN_free(n);
  out.insert(out.end(), field.begin(), field.end());
}

// Lays out header, magic, bit count, exponent and modulus, and for a private key also the two
// primes, their two exponents and the coefficient at half width, then the private exponent at full
// width. With 1024 bits the public blob has 20 + 128 = 148 bytes and the private one 148 + 5 * 64
// + 128 = 596. The order of the names in the loop is the order in the blob.
Bytes RsaBlob(EVP_PKEY* key, bool is_private) {
  const auto bits = static_cast<std::uint32_t>(EVP_PKEY_get_bits(key));
  Bytes out =
      BlobHeader(is_private ? plat::kPrivateKeyBlob : plat::kPublicKeyBlob, plat::kCalgRsaSign);
  PutU32(out, is_private ? plat::kRsa2Magic : plat::kRsa1Magic);
  PutU32(out, bits);
  // The exponent is written as a constant and not read from the key. That holds for the keys
  // generated here, as 65537 is OpenSSL's default; a key with another exponent would need its own
  // value.
  PutU32(out, 65537);
  PutNumber(out, key, OSSL_PKEY_PARAM_RSA_N, bits / 8);
  if (is_private) {
    for (const char* name :
         {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
          OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}) {
      PutNumber(out, key, name, bits / 16);
    }
    PutNumber(out, key, OSSL_PKEY_PARAM_RSA_D, bits / 8);
  }
  return out;
}

// Every test must leave no provider, hash or key handle behind.
class CryptoApiTest : public ::testing::Test {
 protected:
  // Takes the counts as they are instead of expecting zero, so handles that were open before the
  // test are not held against it.
  void SetUp() override {
    const auto live = plat::testing::LiveCryptHandles();
    at_start_ = {live.providers, live.hashes, live.keys};
  }
  void TearDown() override {
    const auto live = plat::testing::LiveCryptHandles();
    EXPECT_EQ(live.providers, at_start_.providers);
    EXPECT_EQ(live.hashes, at_start_.hashes);
    EXPECT_EQ(live.keys, at_start_.keys);
  }

  // The flags ask for a context without a stored key container and without any user interface. A
  // failure is recorded but does not stop the test, and the result is then null. The caller
  // releases the context.
  static plat::CryptProvider* Acquire(std::uint32_t type) {
    plat::CryptProvider* provider = nullptr;
    EXPECT_TRUE(plat::CryptAcquireContextA(&provider, nullptr, nullptr, type,
                                           plat::kCryptVerifyContext | plat::kCryptSilent));
    return provider;
  }

  // Imports a blob that is not encrypted, hence the null in place of a decrypting key. The
  // returned key is the caller's to destroy, and the error code is printed only when the import
  // fails.
  static plat::CryptKey* Import(plat::CryptProvider* provider, const Bytes& blob,
                                std::uint32_t flags = 0) {
    plat::CryptKey* key = nullptr;
    EXPECT_TRUE(plat::CryptImportKey(provider, blob.data(), static_cast<std::uint32_t>(blob.size()),
                                     nullptr, flags, &key))
        << std::hex << win::GetLastError();
    return key;
  }

  // Asks for the size with a null buffer first, then reads the value into a buffer of that size.
  // Reading finishes the hash: afterwards it takes no more data and cannot be duplicated, so call
  // this last.
  static Bytes HashValue(plat::CryptHash* hash) {
    std::uint32_t size = 0;
    EXPECT_TRUE(plat::CryptGetHashParam(hash, plat::kHpHashVal, nullptr, &size, 0));
    Bytes value(size);
    EXPECT_TRUE(plat::CryptGetHashParam(hash, plat::kHpHashVal, value.data(), &size, 0));
    return value;
  }

 private:
  plat::testing::CryptHandleCounts at_start_{};
};

TEST_F(CryptoApiTest, DigestsMatchTheStandardVectors) {
  const struct {
    std::uint32_t alg_id;
    const char* input;
    const char* digest;
  } kCases[] = {
      // FIPS 180-4 examples and RFC 1321's test suite.
      {plat::kCalgSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {plat::kCalgSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {plat::kCalgSha256, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {plat::kCalgSha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {plat::kCalgMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {plat::kCalgMd5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
  };
  // The kProvRsaFull provider refuses SHA-256, as a later test checks, so this table needs the AES
  // provider.
  plat::CryptProvider* provider = Acquire(plat::kProvRsaAes);
  for (const auto& c : kCases) {
    plat::CryptHash* hash = nullptr;
    ASSERT_TRUE(plat::CryptCreateHash(provider, c.alg_id, nullptr, 0, &hash));
    const Bytes input = FromText(c.input);
    ASSERT_TRUE(
        plat::CryptHashData(hash, input.data(), static_cast<std::uint32_t>(input.size()), 0));
    EXPECT_EQ(HashValue(hash), FromHex(c.digest)) << c.input;
    // The value is fixed once read.
    EXPECT_FALSE(plat::CryptHashData(hash, input.data(), 1, 0));
    EXPECT_EQ(win::GetLastError(), win::kNteBadHashState);
    EXPECT_TRUE(plat::CryptDestroyHash(hash));
  }
  EXPECT_TRUE(plat::CryptReleaseContext(provider, 0));
}

// The MAC key travels as a plaintext RC2 blob, because a hash takes its key as a handle. The order
// matters: import the key, create the HMAC with it, name its digest, and only then hash data.
TEST_F(CryptoApiTest, HmacMatchesRfc2202) {
  const struct {
    std::uint32_t inner;
    Bytes key;
    const char* data;
    const char* mac;
  } kCases[] = {
      {plat::kCalgSha1, Bytes(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {plat::kCalgSha1, FromText("Jefe"), "what do ya want for nothing?",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {plat::kCalgMd5, Bytes(16, 0x0b), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {plat::kCalgMd5, FromText("Jefe"), "what do ya want for nothing?",
       "750c783e6ab0b503eaa86e310a5db738"},
      // Key longer than a block (80 bytes), hashed first.
      {plat::kCalgSha1, Bytes(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  plat::CryptProvider* provider = Acquire(plat::kProvRsaFull);
  for (const auto& c : kCases) {
    // kCryptIpsecHmacKey lifts RC2's own limit on key length, without which the 80-byte key could
    // not be imported under this algorithm.
    plat::CryptKey* key = Import(provider, PlaintextBlob(plat::kCalgRc2, c.key),
                                 plat::kCryptExportable | plat::kCryptIpsecHmacKey);
    plat::CryptHash* hash = nullptr;
    ASSERT_TRUE(plat::CryptCreateHash(provider, plat::kCalgHmac, key, 0, &hash));
    // Only the inner digest is named. The null strings with zero lengths leave the standard HMAC
    // padding in place, which the RFC's values depend on.
    const plat::HmacInfo info = {c.inner, nullptr, 0, nullptr, 0};
    ASSERT_TRUE(plat::CryptSetHashParam(hash, plat::kHpHmacInfo, &info, 0));
    const Bytes data = FromText(c.data);
    ASSERT_TRUE(plat::CryptHashData(hash, data.data(), static_cast<std::uint32_t>(data.size()), 0));
    EXPECT_EQ(HashValue(hash), FromHex(c.mac)) << c.data;
    EXPECT_TRUE(plat::CryptDestroyHash(hash));
    EXPECT_TRUE(plat::CryptDestroyKey(key));
  }
  EXPECT_TRUE(plat::CryptReleaseContext(provider, 0));
}

// A restarted HMAC forgets its data and value, finished or not, and gives the same MAC as a
// new hash with the key; a plain hash or an HMAC without its digest cannot be restarted.
TEST_F(CryptoApiTest, RestartedHmacStartsAgainFromItsKey) {
  plat::CryptProvider* provider = Acquire(plat::kProvRsaFull);
  plat::CryptKey* key = Import(provider, PlaintextBlob(plat::kCalgRc2, Bytes(20, 0x0b)),
                               plat::kCryptExportable | plat::kCryptIpsecHmacKey);
  plat::CryptHash* hmac = nullptr;
  ASSERT_TRUE(plat::CryptCreateHash(provider, plat::kCalgHmac, key, 0, &hmac));
  // No digest has been chosen yet, so there is no keyed start to go back to.
  EXPECT_FALSE(plat::CryptRestartHash(hmac));
  EXPECT_EQ(win::GetLastError(), win::kNteBadHashState);
  const plat::HmacInfo info = {plat::kCalgSha1, nullptr, 0, nullptr, 0};
  ASSERT_TRUE(plat::CryptSetHashParam(hmac, plat::kHpHmacInfo, &info, 0));
  const Bytes text = FromText("Hi There");
  const Bytes other = FromText("Thera");
  const Bytes expected = FromHex("b617318655057264e28bc0b6fb378c8ef146be00");
  // These five bytes must be gone after the restart; if they stayed, the MAC would cover "TheraHi
  // There" and differ from the expected one.
  ASSERT_TRUE(plat::CryptHashData(hmac, other.data(), 5, 0));
  ASSERT_TRUE(plat::CryptRestartHash(hmac));  // with data, not finished
  ASSERT_TRUE(plat::CryptHashData(hmac, text.data(), 8, 0));
  EXPECT_EQ(HashValue(hmac), expected);
  // HashValue has finished the hash before each of these rounds. The second round shows that a
  // restart also works after an earlier restart and finish.
  for (int round = 0; round < 2; ++round) {  // after a finish
    ASSERT_TRUE(plat::CryptRestartHash(hmac));
    ASSERT_TRUE(plat::CryptHashData(hmac, text.data(), 8, 0));
    EXPECT_EQ(HashValue(hmac), expected);
  }
  plat::CryptHash* sha1 = nullptr;
  ASSERT_TRUE(plat::CryptCreateHash(provider, plat::kCalgSha1, nullptr, 0, &sha1));
  EXPECT_FALSE(plat::CryptRestartHash(sha1));
  EXPECT_EQ(win::GetLastError(), win::kNteBadHashState);
  // A null handle is told apart from a hash in the wrong state by its error.
  EXPECT_FALSE(plat::CryptRestartHash(nullptr));
  EXPECT_EQ(win::GetLastError(), win::kInvalidHandle);
  EXPECT_TRUE(plat::CryptDestroyHash(sha1));
  EXPECT_TRUE(plat::CryptDestroyHash(hmac));
  EXPECT_TRUE(plat::CryptDestroyKey(key));
  EXPECT_TRUE(plat::CryptReleaseContext(provider, 0));
}

// A duplicate goes on from the state its original had, both for HMACs and plain hashes, and
// each then takes its own data; a finished hash cannot be duplicated.
TEST_F(CryptoApiTest, DuplicatesGoOnFromTheOriginalsState) {
  plat::CryptProvider* provider = Acquire(plat::kProvRsaFull);
  plat::CryptKey* key = Import(provider, PlaintextBlob(plat::kCalgRc2, Bytes(20, 0x0b)),
                               plat::kCryptExportable | plat::kCryptIpsecHmacKey);
  plat::CryptHash* hmac = nullptr;
  ASSERT_TRUE(plat::CryptCreateHash(provider, plat::kCalgHmac, key, 0, &hmac));
  const plat::HmacInfo info = {plat::kCalgSha1, nullptr, 0, nullptr, 0};
  ASSERT_TRUE(plat::CryptSetHashParam(hmac, plat::kHpHmacInfo, &info, 0));
  plat::CryptHash* sha1 = nullptr;
  ASSERT_TRUE(plat::CryptCreateHash(provider, plat::kCalgSha1, nullptr, 0, &sha1));
  const Bytes hi = FromText("Hi ");
  const Bytes there = FromText("There");
  const Bytes other = FromText("Thera");
  // Runs the same steps over the HMAC and the plain SHA-1. Both end with "Hi There" in the
  // original, and the loop destroys the original itself, so neither handle may be used after it.
  for (plat::CryptHash* hash : {hmac, sha1}) {
    // Copied before any data, so it has to be given the whole message to reach the original's
    // value. For the HMAC this also shows that key and digest come along with the copy.
    plat::CryptHash* fresh = nullptr;
    ASSERT_TRUE(plat::CryptDuplicateHash(hash, nullptr, 0, &fresh));
    ASSERT_TRUE(plat::CryptHashData(hash, hi.data(), 3, 0));
    // Copied after "Hi ", so with "Thera" it ends at "Hi Thera" and must give another value than
    // the original.
    plat::CryptHash* started = nullptr;
    ASSERT_TRUE(plat::CryptDuplicateHash(hash, nullptr, 0, &started));
    // The reserved pointer must be null and the flags zero. Each is broken alone, and a refused
    // call leaves the output null.
    std::uint32_t reserved = 0;
    plat::CryptHash* refused = nullptr;
    EXPECT_FALSE(plat::CryptDuplicateHash(hash, &reserved, 0, &refused));
    EXPECT_FALSE(plat::CryptDuplicateHash(hash, nullptr, 1, &refused));
    EXPECT_EQ(refused, nullptr);
    // The three hashes are fed in turn before any value is read. If two of them shared state, the
    // bytes of one would show up in the value of another.
    ASSERT_TRUE(plat::CryptHashData(hash, there.data(), 5, 0));
    ASSERT_TRUE(plat::CryptHashData(started, other.data(), 5, 0));
    ASSERT_TRUE(plat::CryptHashData(fresh, hi.data(), 3, 0));
    ASSERT_TRUE(plat::CryptHashData(fresh, there.data(), 5, 0));
    // Reads the original first; the copies are finished after it, so finishing one must not finish
    // the others.
    const Bytes value = HashValue(hash);
    EXPECT_EQ(value, FromHex(hash == hmac ? "b617318655057264e28bc0b6fb378c8ef146be00"
                                          : "4b3aed5f9fe40159b499536fb8a10cdf3bc62b4c"));
    EXPECT_EQ(HashValue(fresh), value);
    EXPECT_NE(HashValue(started), value);
    plat::CryptHash* late = nullptr;
    // HashValue has just finished the original, which leaves no running state to copy.
    EXPECT_FALSE(plat::CryptDuplicateHash(hash, nullptr, 0, &late));
    EXPECT_EQ(win::GetLastError(), win::kNteBadHashState);
    EXPECT_EQ(late, nullptr);
    EXPECT_TRUE(plat::CryptDestroyHash(started));
    EXPECT_TRUE(plat::CryptDestroyHash(fresh));
    EXPECT_TRUE(plat::CryptDestroyHash(hash));
  }
  EXPECT_TRUE(plat::CryptDestroyKey(key));
  EXPECT_TRUE(plat::CryptReleaseContext(provider, 0));
}

// Shows that the provider type decides which algorithms exist: SHA-256 and AES-128 work with
// kProvRsaAes in the other tests, but kProvRsaFull answers both with kNteBadAlgId. The AES blob is
// well formed, so the refusal is about the algorithm and not its data.
TEST_F(CryptoApiTest, RefusesWhatTheProviderDoesNotKnow) {
  plat::CryptProvider* full = Acquire(plat::kProvRsaFull);
  plat::CryptHash* hash = nullptr;
  EXPECT_FALSE(plat::CryptCreateHash(full, plat::kCalgSha256, nullptr, 0, &hash));
  EXPECT_EQ(win::GetLastError(), win::kNteBadAlgId);
  EXPECT_EQ(hash, nullptr);
  const Bytes aes = PlaintextBlob(plat::kCalgAes128, Bytes(16, 1));
  plat::CryptKey* key = nullptr;
  EXPECT_FALSE(plat::CryptImportKey(full, aes.data(), static_cast<std::uint32_t>(aes.size()),
                                    nullptr, 0, &key));
  EXPECT_EQ(win::GetLastError(), win::kNteBadAlgId);
  EXPECT_TRUE(plat::CryptReleaseContext(full, 0));
}

TEST_F(CryptoApiTest, RefusesMalformedKeyBlobs) {
  plat::CryptProvider* provider = Acquire(plat::kProvRsaAes);
  Bytes wrong_version = PlaintextBlob(plat::kCalgAes128, Bytes(16, 1));
  // Byte 1 is the version, the only thing wrong in this blob.
  wrong_version[1] = 1;
  // The stated length agrees with the 16 bytes that follow, but AES-256 takes 32, so only a check
  // of length against algorithm finds this one.
  Bytes short_key = PlaintextBlob(plat::kCalgAes256, Bytes(16, 1));
  Bytes overlong = PlaintextBlob(plat::kCalgAes128, Bytes(16, 1));
  overlong[8] = 17;  // claims more key bytes than the blob holds
  // Built by hand up to 20 bytes; 127 more make 147, while a 1024-bit public blob needs 148.
  Bytes rsa_cut = BlobHeader(plat::kPublicKeyBlob, plat::kCalgRsaSign);
  PutU32(rsa_cut, plat::kRsa1Magic);
  PutU32(rsa_cut, 1024);
  PutU32(rsa_cut, 65537);
  rsa_cut.resize(rsa_cut.size() + 127);  // one modulus byte short
  // The added byte brings the length back to 148, so that the changed magic at byte 8 is what gets
  // the blob refused.
  Bytes rsa_magic = rsa_cut;
  rsa_magic.push_back(1);
  rsa_magic[8] = 'X';
  const struct {
    const char* what;
    Bytes blob;
    std::uint32_t error;
  } kCases[] = {
      {"header only", Bytes(4, 0), win::kNteBadData},
      {"version", wrong_version, win::kNteBadVer},
      {"AES length", short_key, win::kNteBadData},
      {"length past the end", overlong, win::kNteBadData},
      {"RSA modulus cut", rsa_cut, win::kNteBadData},
      {"RSA magic", rsa_magic, win::kNteBadData},
  };
  for (const auto& c : kCases) {
    // Set to null for each case, so the check below shows that a refused import hands out no key.
    plat::CryptKey* key = nullptr;
    EXPECT_FALSE(plat::CryptImportKey(provider, c.blob.data(),
                                      static_cast<std::uint32_t>(c.blob.size()), nullptr, 0, &key))
        << c.what;
    EXPECT_EQ(win::GetLastError(), c.error) << c.what;
    EXPECT_EQ(key, nullptr);
  }
  EXPECT_TRUE(plat::CryptReleaseContext(provider, 0));
}

// SP 800-38A F.2.1, first block.
const char kCbcKey[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kCbcIv[] = "000102030405060708090a0b0c0d0e0f";
const char kCbcPlain[] = "6bc1bee22e409f96e93d7e117393172a";
// The cipher text of the one block above. The padding block that a final call adds is not part of
// this vector.
const char kCbcCipher[] = "7649abac8119b246cee98e9b12e9197d";

TEST_F(CryptoApiTest, CbcPadsOnTheFinalCallAndStartsAgainFromTheIv) {
  plat::CryptProvider* provider = Acquire(plat::kProvRsaAes);
  plat::CryptKey* key =
      Import(provider, PlaintextBlob(plat::kCalgAes128, FromHex(kCbcKey)), plat::kCryptExportable);
  ASSERT_TRUE(plat::CryptSetKeyParam(key, plat::kKpIv, FromHex(kCbcIv).data(), 0));

  // Padding always adds at least one byte, so the output is (input / 16 + 1) * 16: 15 bytes give
  // 16, but 16 bytes give 32, the second block being all padding.
  const struct {
    std::uint32_t input;
    std::uint32_t output;
  } kSizes[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {32, 48}};
  for (const auto& s : kSizes) {
    std::uint32_t length = s.input;
    // With a null buffer the call only reports the size the output needs, so the buffer size of
    // zero does not matter here.
    ASSERT_TRUE(plat::CryptEncrypt(key, nullptr, true, 0, nullptr, &length, 0));
    EXPECT_EQ(length, s.output) << s.input;
    Bytes buffer(s.output, 0x5c);
    // The size query replaced length with the output size, so the input size has to be set again.
    length = s.input;
    // Encrypts in place: the first s.input bytes are the message, and the buffer's full size,
    // given last, is the room for message and padding.
    ASSERT_TRUE(plat::CryptEncrypt(key, nullptr, true, 0, buffer.data(), &length, s.output));
    EXPECT_EQ(length, s.output);
    // The final decrypt takes the whole padded length, strips the padding and sets length back to
    // the size of the message.
    ASSERT_TRUE(plat::CryptDecrypt(key, nullptr, true, 0, buffer.data(), &length));
    EXPECT_EQ(length, s.input);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + s.input,
                            [](std::uint8_t b) { return b == 0x5c; }));
  }

  // Twice the same message gives the same bytes: every final call restarts the chain.
  for (int round = 0; round < 2; ++round) {
    // The message fills one block, so the buffer grows to 32 bytes to hold the padding block. Only
    // the first 16 bytes are compared. Without the restart, round 1 would chain from the last
    // block of round 0 and give other bytes.
    Bytes buffer = FromHex(kCbcPlain);
    buffer.resize(32);
    std::uint32_t length = 16;
    ASSERT_TRUE(plat::CryptEncrypt(key, nullptr, true, 0, buffer.data(), &length, 32));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 16), FromHex(kCbcCipher)) << round;
  }

  // A short buffer is refused with the size it needs.
  Bytes small(16);
  // A full block needs 16 more bytes for padding, so the 16 offered are too few and length comes
  // back as 32.
  std::uint32_t length = 16;
  EXPECT_FALSE(plat::CryptEncrypt(key, nullptr, true, 0, small.data(), &length, 16));
  EXPECT_EQ(win::GetLastError(), win::kMoreData);
  EXPECT_EQ(length, 32u);

  EXPECT_TRUE(plat::CryptDestroyKey(key));
  EXPECT_TRUE(plat::CryptReleaseContext(provider, 0));
}

TEST_F(CryptoApiTest, DecryptRefusesBadPaddingAndPartialBlocks) {
  plat::CryptProvider* provider = Acquire(plat::kProvRsaAes);
  plat::CryptKey* key = Import(provider, PlaintextBlob(plat::kCalgAes128, FromHex(kCbcKey)));
  Bytes buffer(32, 0);
  std::uint32_t length = 16;
  ASSERT_TRUE(plat::CryptEncrypt(key, nullptr, true, 0, buffer.data(), &length, 32));
  // Byte 31 is the last of the second cipher block. Changing one bit of it scrambles that block
  // when decrypted, and the padding is checked there; length is still 32 from the encryption.
  buffer[31] ^= 0x01;  // the padding block no longer decrypts to valid padding
  EXPECT_FALSE(plat::CryptDecrypt(key, nullptr, true, 0, buffer.data(), &length));
  EXPECT_EQ(win::GetLastError(), win::kNteBadData);
  // 15 is no multiple of the 16-byte block, so there is no whole block to decrypt.
  length = 15;
  EXPECT_FALSE(plat::CryptDecrypt(key, nullptr, true, 0, buffer.data(), &length));
  EXPECT_EQ(win::GetLastError(), win::kNteBadData);
  length = 15;
  // A call that is not final adds no padding and so takes whole blocks only; the same 15 bytes
  // would be accepted with the final flag set.
  EXPECT_FALSE(plat::CryptEncrypt(key, nullptr, false, 0, buffer.data(), &length, 32));
  EXPECT_EQ(win::GetLastError(), win::kNteBadData);
  EXPECT_TRUE(plat::CryptDestroyKey(key));
  EXPECT_TRUE(plat::CryptReleaseContext(provider, 0));
}

// The raw-block construction over a padding cipher: the encryption of a whole padding block
// is kept and appended to each block before a final decrypt, which then strips it exactly.
TEST_F(CryptoApiTest, EcbPaddingBlockGivesRawBlocks) {
  // FIPS 197 C.1.
  const Bytes key_bytes = FromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  const Bytes cipher = FromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
  plat::CryptProvider* provider = Acquire(plat::kProvRsaAes);
  plat::CryptKey* key = Import(provider, PlaintextBlob(plat::kCalgAes128, key_bytes));
  // The mode is passed as a 32-bit number, low byte first. ECB is needed because the padding block
  // must encrypt to the same bytes whatever block stands before it; under CBC it would depend on
  // that block.
  std::uint8_t mode[4] = {plat::kCryptModeEcb, 0, 0, 0};
  ASSERT_TRUE(plat::CryptSetKeyParam(key, plat::kKpMode, mode, 0));

  // The padding block is made with a duplicate, which takes over both key and mode, so the
  // original key has not encrypted anything before the check against the vector.
  plat::CryptKey* copy = nullptr;
  ASSERT_TRUE(plat::CryptDuplicateKey(key, nullptr, 0, &copy));
  std::uint8_t zeros[32] = {};
  std::uint32_t length = 16;
  // Sixteen bytes of input fill a block, so the second 16 bytes of the output are the encryption
  // of a block of padding alone.
  ASSERT_TRUE(plat::CryptEncrypt(copy, nullptr, true, 0, zeros, &length, 32));
  ASSERT_EQ(length, 32u);
  EXPECT_TRUE(plat::CryptDestroyKey(copy));

  std::uint8_t block[32];
  std::memcpy(block, plain.data(), 16);
  length = 16;
  // The final call writes 32 bytes, so block needs room for two blocks; only the first is the raw
  // cipher text.
  ASSERT_TRUE(plat::CryptEncrypt(key, nullptr, true, 0, block, &length, 32));
  EXPECT_EQ(Bytes(block, block + 16), cipher);

  // Puts the kept padding block behind the cipher block. Without a valid one the final decrypt
  // would fail with kNteBadData.
  std::memcpy(block + 16, zeros + 16, 16);
  length = 32;
  ASSERT_TRUE(plat::CryptDecrypt(key, nullptr, true, 0, block, &length));
  // Of the 32 bytes decrypted, 16 were padding, which leaves exactly the raw block.
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(Bytes(block, block + 16), plain);

  EXPECT_TRUE(plat::CryptDestroyKey(key));
  EXPECT_TRUE(plat::CryptReleaseContext(provider, 0));
}

// Adds one RSA key pair for the whole suite, since generating one is slow. The tests only read it;
// its 1024 bits fix the blob sizes and the 128-byte signatures.
class CryptoApiRsaTest : public CryptoApiTest {
 protected:
  // The bit count is passed through variable arguments, where OpenSSL reads a size_t; a plain int
  // would have the wrong type.
  static void SetUpTestSuite() { key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024}); }
  static void TearDownTestSuite() {
    EVP_PKEY_free(key_);
    key_ = nullptr;
  }
  static EVP_PKEY* key_;
};
EVP_PKEY* CryptoApiRsaTest::key_ = nullptr;

// The provider gives signatures in the reverse of OpenSSL's byte order. The test signs with the
// provider, checks the reversed bytes with OpenSSL, then checks the original bytes with the
// provider again, once for each digest.
TEST_F(CryptoApiRsaTest, SignsLeastSignificantByteFirstAndVerifies) {
  ASSERT_NE(key_, nullptr);
  const struct {
    std::uint32_t alg_id;
    const EVP_MD* md;
  } kCases[] = {
      {plat::kCalgSha1, EVP_sha1()},
      {plat::kCalgSha256, EVP_sha256()},
      {plat::kCalgSha512, EVP_sha512()},
  };
  const Bytes message = FromText("the message");
  plat::CryptProvider* provider = Acquire(plat::kProvRsaAes);
  plat::CryptKey* pair = Import(provider, RsaBlob(key_, true));
  plat::CryptKey* pub = Import(provider, RsaBlob(key_, false));
  // CryptSignHashA takes no key handle, only a key spec, so signing must still work once this
  // handle is gone.
  ASSERT_TRUE(plat::CryptDestroyKey(pair));  // the pair stays in the context

  for (const auto& c : kCases) {
    plat::CryptHash* hash = nullptr;
    ASSERT_TRUE(plat::CryptCreateHash(provider, c.alg_id, nullptr, 0, &hash));
    ASSERT_TRUE(
        plat::CryptHashData(hash, message.data(), static_cast<std::uint32_t>(message.size()), 0));
    // The null buffer makes the first call report the size only: 1024 bits / 8 = 128 bytes.
    std::uint32_t size = 0;
    ASSERT_TRUE(plat::CryptSignHashA(hash, plat::kAtSignature, nullptr, 0, nullptr, &size));
    ASSERT_EQ(size, 128u);
    Bytes signature(size);
    ASSERT_TRUE(
        plat::CryptSignHashA(hash, plat::kAtSignature, nullptr, 0, signature.data(), &size));
    EXPECT_TRUE(plat::CryptDestroyHash(hash));

    // Reversed, it is the PKCS#1 v1.5 signature OpenSSL checks.
    Bytes big_endian(signature.rbegin(), signature.rend());
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, c.md, nullptr, key_), 1);
    // OpenSSL hashes the message itself here, so agreement covers the digest as well as the
    // signature. It can return zero or a negative number on failure, hence the comparison with 1.
    EXPECT_EQ(
        EVP_DigestVerify(md, big_endian.data(), big_endian.size(), message.data(), message.size()),
        1)
        << c.alg_id;
    EVP_MD_CTX_free(md);

    // A new hash over the same message, so verification does not lean on anything signing left in
    // the first one.
    ASSERT_TRUE(plat::CryptCreateHash(provider, c.alg_id, nullptr, 0, &hash));
    ASSERT_TRUE(
        plat::CryptHashData(hash, message.data(), static_cast<std::uint32_t>(message.size()), 0));
    EXPECT_TRUE(plat::CryptVerifySignatureA(hash, signature.data(), size, pub, nullptr, 0));
    // The big-endian form is refused, which shows that the provider does not accept both byte
    // orders.
    EXPECT_FALSE(plat::CryptVerifySignatureA(hash, big_endian.data(), size, pub, nullptr, 0));
    EXPECT_EQ(win::GetLastError(), 0x80090006u);
    // A signature of 127 bytes does not fit the 128-byte key and is reported as a bad signature.
    EXPECT_FALSE(plat::CryptVerifySignatureA(hash, signature.data(), size - 1, pub, nullptr, 0));
    EXPECT_EQ(win::GetLastError(), win::kNteBadSignature);
    EXPECT_TRUE(plat::CryptDestroyHash(hash));
  }
  EXPECT_TRUE(plat::CryptDestroyKey(pub));
  EXPECT_TRUE(plat::CryptReleaseContext(provider, 0));
}

// Public keys are kept across imports; a key imported again verifies like the first, and
// another key is never mistaken for it.
TEST_F(CryptoApiRsaTest, ReimportedPublicKeysStayTheirOwn) {
  EVP_PKEY* other_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024});
  ASSERT_NE(other_key, nullptr);
  const Bytes message = FromText("the message");
  plat::CryptProvider* provider = Acquire(plat::kProvRsaAes);
  plat::CryptKey* pair = Import(provider, RsaBlob(key_, true));
  plat::CryptHash* hash = nullptr;
  ASSERT_TRUE(plat::CryptCreateHash(provider, plat::kCalgSha256, nullptr, 0, &hash));
  ASSERT_TRUE(
      plat::CryptHashData(hash, message.data(), static_cast<std::uint32_t>(message.size()), 0));
  // The size is known from the 1024-bit key, so no size query is made first.
  std::uint32_t size = 128;
  Bytes signature(size);
  ASSERT_TRUE(plat::CryptSignHashA(hash, plat::kAtSignature, nullptr, 0, signature.data(), &size));

  // Round 0 imports the two keys for the first time; rounds 1 and 2 repeat it after the earlier
  // handles were destroyed. Both keys are live together and have the same size and exponent, so
  // only the modulus tells them apart.
  for (int round = 0; round < 3; ++round) {
    plat::CryptKey* pub = Import(provider, RsaBlob(key_, false));
    plat::CryptKey* other = Import(provider, RsaBlob(other_key, false));
    // The same hash serves for signing and for all six verifications, so neither may use it up.
    EXPECT_TRUE(plat::CryptVerifySignatureA(hash, signature.data(), size, pub, nullptr, 0))
        << round;
    EXPECT_FALSE(plat::CryptVerifySignatureA(hash, signature.data(), size, other, nullptr, 0))
        << round;
    EXPECT_EQ(win::GetLastError(), win::kNteBadSignature);
    EXPECT_TRUE(plat::CryptDestroyKey(pub));
    EXPECT_TRUE(plat::CryptDestroyKey(other));
  }
  EXPECT_TRUE(plat::CryptDestroyHash(hash));
  EXPECT_TRUE(plat::CryptDestroyKey(pair));
  EXPECT_TRUE(plat::CryptReleaseContext(provider, 0));
  EVP_PKEY_free(other_key);
}

TEST_F(CryptoApiRsaTest, SigningWithoutAKeyPairFails) {
  plat::CryptProvider* provider = Acquire(plat::kProvRsaFull);
  plat::CryptHash* hash = nullptr;
  ASSERT_TRUE(plat::CryptCreateHash(provider, plat::kCalgSha1, nullptr, 0, &hash));
  std::uint32_t size = 0;
  // This provider never imported a pair, and already the size query fails, because the size comes
  // from the key.
  EXPECT_FALSE(plat::CryptSignHashA(hash, plat::kAtSignature, nullptr, 0, nullptr, &size));
  EXPECT_EQ(win::GetLastError(), win::kNteNoKey);
  // A context released before its hash stays alive until the hash goes.
  EXPECT_TRUE(plat::CryptReleaseContext(provider, 0));
  EXPECT_TRUE(plat::CryptDestroyHash(hash));
}

// Without kCryptVerifyContext or kCryptNewKeyset the call looks for a stored key set and finds
// none. The second call has a good flag but an unknown provider type, which has its own error.
TEST_F(CryptoApiTest, AcquireContextNeedsVerifyOrNewKeyset) {
  plat::CryptProvider* provider = nullptr;
  EXPECT_FALSE(plat::CryptAcquireContextA(&provider, nullptr, nullptr, plat::kProvRsaFull, 0));
  EXPECT_EQ(win::GetLastError(), win::kNteBadKeyset);
  EXPECT_FALSE(
      plat::CryptAcquireContextA(&provider, nullptr, nullptr, 99, plat::kCryptVerifyContext));
  EXPECT_EQ(win::GetLastError(), win::kNteBadProvType);
  {
    // While this scope lasts, acquiring fails with the given error until kCryptNewKeyset is added
    // to the flags. That lets the test follow a caller that tries once and then asks for a new key
    // set. The scope has to end before the Acquire below, which expects success without that flag.
    plat::testing::AcquireContextFailureScope failing(win::kNteBadKeyset, true);
    EXPECT_FALSE(plat::CryptAcquireContextA(&provider, nullptr, nullptr, plat::kProvRsaFull,
                                            plat::kCryptVerifyContext | plat::kCryptSilent));
    EXPECT_EQ(win::GetLastError(), win::kNteBadKeyset);
    EXPECT_EQ(provider, nullptr);
    ASSERT_TRUE(plat::CryptAcquireContextA(
        &provider, nullptr, nullptr, plat::kProvRsaFull,
        plat::kCryptVerifyContext | plat::kCryptSilent | plat::kCryptNewKeyset));
    EXPECT_TRUE(plat::CryptReleaseContext(provider, 0));
  }
  // Starts as zeros, so a call that wrote nothing would be noticed. That 64 random bytes are all
  // zero by chance has a probability of 2^-512.
  std::uint8_t random[64] = {};
  provider = Acquire(plat::kProvRsaFull);
  ASSERT_TRUE(plat::CryptGenRandom(provider, sizeof(random), random));
  EXPECT_TRUE(
      std::any_of(std::begin(random), std::end(random), [](std::uint8_t b) { return b != 0; }));
  EXPECT_TRUE(plat::CryptReleaseContext(provider, 0));
}

}  // namespace
