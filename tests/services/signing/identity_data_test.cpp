#include "services/signing/identity_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "tests/support/wire_bytes.h"

namespace {

using zyk::test::Bytes;
using zyk::test::Concat;
using zyk::test::WireBlob;
using zyk::test::WireElem;
using zyk::test::WireList;
using zyk::test::WireMessage;
using zyk::test::WireText;
using zyk::test::WireU32;

Bytes Options(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out = Concat({out, WireU32(110, 100 + i)});
  return out;
}

// The elements every accepted identity carries, plus `extra`.
Bytes Identity(const Bytes& extra, int options = 5) {
  return WireMessage(Concat(
      {WireU32(83, 2), WireU32(108, 3), Options(options), WireText(111, "Publisher"), extra}));
}

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ErrCreate(&err_, 0), 1); }
  void TearDown() override {
    if (identity_ != nullptr) {
      EXPECT_EQ(IdentityDestroy(&identity_, err_), 1);
    }
    ErrDestroy(&err_);
  }
  int Create(const Bytes& blob) {
    return IdentityCreate(&identity_, blob.data(), static_cast<std::uint32_t>(blob.size()), err_);
  }

  ErrorRecord* err_ = nullptr;
  IdentityData* identity_ = nullptr;
};

TEST_F(IdentityTest, CreateReadsEveryField) {
  const Bytes blob = Identity(Concat({
      WireBlob(109, {1}), WireBlob(112, {0x11, 0x12}), WireU32(114, 0), WireBlob(115, {0xA0, 0xA1}),
      WireText(128, "identity text"), WireBlob(137, {2}), WireBlob(140, {0xB0}), WireBlob(161, {3}),
      WireBlob(162, {4, 4}), WireText(249, "any value"), WireBlob(250, {0xC0, 0xC1, 0xC2}),
      WireU32(251, 77), WireU32(252, 0), WireBlob(262, {5}), WireElem(277, 10, {}),
      WireBlob(296, {6}), WireList(300, {WireU32(108, 9)}),  // unknown, and not entered
  }));
  ASSERT_EQ(Create(blob), 1) << std::hex << ErrGetCode(err_);
  EXPECT_STREQ(IdentityGetVendorName(identity_), "Publisher");
  EXPECT_STREQ(IdentityGetTag128String(identity_), "identity text");
  EXPECT_EQ(IdentitySignatureType(identity_), 3u);
  EXPECT_EQ(IdentityAlgorithmId(identity_), 2u);
  EXPECT_EQ(IdentityGetState(identity_), kIdentityStateTag109);
  const std::uint32_t* options = IdentityCryptoOptions(identity_);
  ASSERT_NE(options, nullptr);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(options[i], 100 + i);
  const std::uint8_t* spec = nullptr;
  std::uint32_t spec_length = 0;
  ASSERT_EQ(IdentityKeySpec(identity_, &spec, &spec_length, err_), 1);
  EXPECT_EQ(Bytes(spec, spec + spec_length), (Bytes{0x11, 0x12}));

  struct Slot {
    std::uint32_t slot;
    Bytes bytes;
  };
  for (const Slot& s : {Slot{0, {0xA0, 0xA1}}, Slot{1, {0xB0}}, Slot{4, {0xC0, 0xC1, 0xC2}}}) {
    const IdentityKey* key = IdentityKeySlot(identity_, s.slot, 0);
    ASSERT_NE(key, nullptr) << s.slot;
    EXPECT_EQ(Bytes(key->bytes, key->bytes + key->length), s.bytes) << s.slot;
    EXPECT_EQ(key->kind, s.slot);
    EXPECT_EQ(key->revision, 0u);
  }
  EXPECT_EQ(IdentityKeySlot(identity_, 3, 0), nullptr);
  EXPECT_EQ(IdentityKeySlot(identity_, 0, 1), nullptr);

  EXPECT_EQ(identity_->flag249, 1u);
  EXPECT_EQ(identity_->flags, kIdentityFlagTag277);
  EXPECT_EQ(identity_->value251, 77u);
  EXPECT_EQ(identity_->value252_kind, 2u);
  EXPECT_EQ(identity_->blob162_words[0], 1u);
  EXPECT_EQ(identity_->blob162_words[1], 0u);
  EXPECT_EQ(Bytes(identity_->blob296.bytes, identity_->blob296.bytes + identity_->blob296.length),
            Bytes{6});
}

TEST_F(IdentityTest, StateFollowsBlobs109And162) {
  struct Case {
    Bytes extra;
    std::uint32_t state;
  };
  const Case cases[] = {
      {Concat({WireBlob(109, {1}), WireBlob(162, {1})}), kIdentityStateTag109},
      {WireBlob(162, {1}), kIdentityStateTag162},
      {{}, kIdentityStatePlain},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Create(Identity(c.extra)), 1);
    EXPECT_EQ(IdentityGetState(identity_), c.state);
    ASSERT_EQ(IdentityDestroy(&identity_, err_), 1);
    EXPECT_EQ(identity_, nullptr);
  }
}

TEST_F(IdentityTest, MinimalIdentityHasEmptySlotsAndReplacesRepeatedBlobs) {
  ASSERT_EQ(Create(Identity(Concat({WireBlob(112, {1}), WireBlob(112, {2, 2}), WireU32(252, 9)}))),
            1);
  const IdentityKey* key = IdentityKeySlot(identity_, 1, 0);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->bytes, nullptr);
  EXPECT_EQ(key->length, 0u);
  EXPECT_EQ(IdentityGetTag128String(identity_), nullptr);
  const std::uint8_t* spec = nullptr;
  std::uint32_t length = 0;
  ASSERT_EQ(IdentityKeySpec(identity_, &spec, &length, err_), 1);
  EXPECT_EQ(Bytes(spec, spec + length), (Bytes{2, 2}));
  EXPECT_EQ(identity_->value252_kind, 4u);
  EXPECT_EQ(IdentityKeySpec(identity_, nullptr, &length, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kInternalArgument);
}

struct Refusal {
  const char* name;
  Bytes blob;
  std::uint32_t code;
  std::uint32_t sub_code;
};

TEST_F(IdentityTest, CreateRefusesBadBlobs) {
  Bytes bad_sum = Identity({});
  bad_sum[6] ^= 0xFF;
  const Refusal cases[] = {
      {"four options", Identity({}, 4), err::kDataCorrupt, 4},
      {"six options", Identity({}, 6), err::kDataCorrupt, 6},
      {"option not a number", Identity(WireText(110, "x"), 4), err::kDataCorrupt, 2},
      {"name of 11", Identity(WireText(111, "ABCDEFGHIJK")), err::kDataCorrupt, 12},
      {"name not a text", Identity(WireU32(111, 1)), err::kDataCorrupt, 0},
      {"signature type 5", Identity(WireU32(108, 5)), err::kSignatureType, 5},
      {"signature type as text", Identity(WireText(108, "3")), err::kDataCorrupt, 2},
      {"identity version 1", Identity(WireU32(114, 1)), err::kIdentityVersion, 1},
      {"empty key", Identity(WireElem(115, 11, {})), err::kDataCorrupt, 0},
      {"key as text", Identity(WireText(140, "key")), err::kDataCorrupt, 2},
      {"blob as list", Identity(WireList(109, {WireU32(1, 1)})), err::kDataCorrupt, 5},
      {"second identity text", Identity(Concat({WireText(128, "a"), WireText(128, "b")})),
       err::kInternalArgument, 0},
      {"u32 of 3 bytes", Identity(WireElem(251, 0, {1, 2, 3})), err::kDataCorrupt, 3},
      {"checksum", bad_sum, err::kDataCorrupt, 0},
      {"version", WireMessage(Concat({Options(5)}), 2), err::kDataVersion, 2},
      {"length", WireMessage(Options(5), 0, 1000), err::kDataSize, 1000},
      {"short", {0, 0, 0, 5, 0}, err::kDataSize, 5},
      {"element overrun", WireMessage(Concat({Options(5), WireElem(9, 11, {1}, 30)})),
       err::kDataCorrupt, 30},
  };
  for (const Refusal& c : cases) {
    identity_ = reinterpret_cast<IdentityData*>(0x1);
    EXPECT_EQ(Create(c.blob), 0) << c.name;
    EXPECT_EQ(identity_, nullptr) << c.name;
    EXPECT_EQ(ErrGetCode(err_), c.code) << c.name << std::hex << " " << ErrGetCode(err_);
    EXPECT_EQ(ErrGetSubCode(err_), c.sub_code) << c.name;
  }
  // The tracked heap balance checked at exit shows that no refusal left anything behind.
}

TEST_F(IdentityTest, NameOfTenCharactersIsAccepted) {
  ASSERT_EQ(Create(Identity(WireText(111, "ABCDEFGHIJ"))), 1);
  EXPECT_STREQ(IdentityGetVendorName(identity_), "ABCDEFGHIJ");
}

TEST_F(IdentityTest, ArgumentsAndNullAccessors) {
  const Bytes blob = Identity({});
  EXPECT_EQ(IdentityCreate(nullptr, blob.data(), 10, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kBadParameter);
  EXPECT_EQ(IdentityCreate(&identity_, nullptr, 10, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kBadParameter);
  EXPECT_EQ(IdentityCreate(&identity_, blob.data(), 0, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kBadParameter);
  EXPECT_EQ(IdentityDestroy(nullptr, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kBadParameter);
  EXPECT_EQ(IdentityDestroy(&identity_, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kBadParameter);

  EXPECT_EQ(IdentityGetVendorName(nullptr), nullptr);
  EXPECT_EQ(IdentityGetTag128String(nullptr), nullptr);
  EXPECT_EQ(IdentityGetState(nullptr), 0u);
  EXPECT_EQ(IdentitySignatureType(nullptr), 0u);
  EXPECT_EQ(IdentityAlgorithmId(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(IdentityCryptoOptions(nullptr), nullptr);
  EXPECT_EQ(IdentityKeySlot(nullptr, 0, 0), nullptr);
}

TEST_F(IdentityTest, IdentityInUseIsNotDestroyed) {
  ASSERT_EQ(Create(Identity(WireBlob(115, {1, 2, 3}))), 1);
  ASSERT_EQ(IdentityAddRef(identity_, err_), 1);
  EXPECT_EQ(IdentityDestroy(&identity_, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kInUse);
  ASSERT_NE(identity_, nullptr);
  EXPECT_EQ(IdentityKeySlot(identity_, 0, 0)->length, 3u);
  ErrClear(err_);
  ASSERT_EQ(IdentityRelease(identity_, err_), 1);
  EXPECT_EQ(IdentityRelease(identity_, err_), 0);  // no reference left to release
  EXPECT_EQ(ErrGetCode(err_), err::kInternalArgument);
  EXPECT_EQ(IdentityGetRefCount(identity_), 0u);
}

TEST_F(IdentityTest, CreateLeavesNothingWhenTheHeapRunsOut) {
  const Bytes blob = Identity(Concat(
      {WireBlob(109, {1}), WireBlob(112, {1, 2}), WireBlob(115, {3}), WireText(128, "text")}));
  const std::uint32_t before = TrackedGetBytesInUse();
  bool created = false;
  for (long successes = 0; !created && successes < 32; ++successes) {
    {
      plat::testing::HeapFailureScope failing(successes);
      created = Create(blob) == 1;
    }
    if (!created) {
      EXPECT_EQ(identity_, nullptr);
      EXPECT_EQ(TrackedGetBytesInUse(), before) << successes;
    }
  }
  EXPECT_TRUE(created);
}

}  // namespace
