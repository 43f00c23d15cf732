#include "services/core/error_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "services/core/tracked_alloc.h"

namespace {

constexpr std::uint32_t kCapacity = 8;

class ErrorRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ErrCreate(&rec_, kCapacity), 1); }
  void TearDown() override { EXPECT_EQ(ErrDestroy(&rec_), 1); }

  // The codes of the record's chain, newest first.
  std::vector<std::uint32_t> ChainCodes() const {
    std::vector<std::uint32_t> codes;
    for (const ErrorNode* n = rec_->chain; n != nullptr; n = n->next) codes.push_back(n->code);
    return codes;
  }
  std::string Serialized() {
    const char* form = ErrSerialize(rec_);
    return form == nullptr ? "<null>" : form;
  }

  ErrorRecord* rec_ = nullptr;
};

char* TrackedText(const char* text) {
  auto* copy =
      static_cast<char*>(TrackedAlloc(static_cast<std::uint32_t>(std::strlen(text) + 1), nullptr));
  std::strcpy(copy, text);
  return copy;
}

TEST(ErrorRecordLifecycleTest, CreateAndDestroy) {
  const std::uint32_t base = TrackedGetBytesInUse();
  EXPECT_EQ(ErrCreate(nullptr, 4), 0);

  ErrorRecord* rec = nullptr;
  ASSERT_EQ(ErrCreate(&rec, 16), 1);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->data_capacity, 16u);
  EXPECT_EQ(rec->data, nullptr) << "no data bytes before data is held";
  EXPECT_EQ(TrackedGetBytesInUse(), base + sizeof(ErrorRecord));
  EXPECT_EQ(ErrGetClass(rec), kErrClassNone);
  EXPECT_EQ(ErrDestroy(&rec), 1);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(ErrDestroy(&rec), 0);
  EXPECT_EQ(ErrDestroy(nullptr), 0);

  ASSERT_EQ(ErrCreate(&rec, 0), 1);
  EXPECT_EQ(rec->data, nullptr);
  ErrSetWithText(rec, 0x72000003, 0, 1, 2, "held", 0);
  ErrSet(rec, 0x70000001, 0, 1, 3);
  ASSERT_NE(ErrSerialize(rec), nullptr);
  EXPECT_EQ(ErrDestroy(&rec), 1);  // chain, texts and text form go with it
  EXPECT_EQ(TrackedGetBytesInUse(), base);
}

TEST(ErrorRecordLifecycleTest, CreateFailsCleanlyWhenTheHeapIsExhausted) {
  const std::uint32_t base = TrackedGetBytesInUse();
  ErrorRecord* rec = reinterpret_cast<ErrorRecord*>(&rec);
  {
    plat::testing::HeapFailureScope failing(0);
    EXPECT_EQ(ErrCreate(&rec, 32), 0);
  }
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(TrackedGetBytesInUse(), base);
}

TEST(ErrorRecordNullTest, SettersDoNothingAndGettersGiveDefaults) {
  const std::uint32_t base = TrackedGetBytesInUse();
  const char data[] = "abc";
  EXPECT_EQ(ErrSet(nullptr, 0x70000001, 1, 2, 3), 0);
  EXPECT_EQ(ErrorSetText(nullptr, 0x70000001, 1, 2, "t", 0), 0);
  EXPECT_EQ(ErrSetWithText(nullptr, 0x70000001, 1, 2, 3, "t", 0), 0);
  EXPECT_EQ(ErrSetIfKnown(nullptr, 0x70000001, 1, 2, 3), 0);
  EXPECT_EQ(ErrSetCallout(nullptr, 0x73000041, 1, 0x4007, 3), 0);
  EXPECT_EQ(ErrSetCalloutWithData(nullptr, 0x73000041, 1, 0x4007, 3, data, 3), 0);
  EXPECT_EQ(ErrSetRaw(nullptr, 1, 2, 3), 0);
  EXPECT_EQ(ErrSetRawWithData(nullptr, 1, 2, 3, data, 3), 0);
  ErrClear(nullptr);
  // An adopted text has been handed over even when there is no record to take it.
  ErrorSetText(nullptr, 0x70000001, 0, 0, TrackedText("adopted"), 1);
  EXPECT_EQ(TrackedGetBytesInUse(), base);

  EXPECT_EQ(ErrGetCode(nullptr), 0x70000001u);
  EXPECT_EQ(ErrGetSubCode(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(ErrGetLocation(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(ErrGetUnit(nullptr), 0);
  EXPECT_EQ(ErrGetLine(nullptr), 0);
  EXPECT_EQ(ErrGetData(nullptr), nullptr);
  EXPECT_EQ(ErrGetDataLength(nullptr), 0u);
  EXPECT_EQ(ErrGetClass(nullptr), kErrClassNullRecord);
  EXPECT_EQ(ErrSerialize(nullptr), nullptr);
}

TEST_F(ErrorRecordTest, HeldErrorRule) {
  struct Case {
    std::uint32_t held;
    std::uint32_t expected;  // code after ErrSet(0x70000005)
    bool pushed;
  };
  const Case cases[] = {
      {0, 0x70000005, false},          {0x70000014, 0x70000014, false},
      {0x60000001, 0x60000001, false}, {0x73000021, 0x73000021, false},
      {0x72000001, 0x72000001, false}, {0x74000001, 0x74000001, false},
      {0x72000002, 0x70000005, true},  {0x72000003, 0x70000005, true},
      {0x7200008D, 0x70000005, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.held);
    ErrClear(rec_);
    if (c.held != 0) ErrSet(rec_, c.held, 7, 0x11, 0x22);
    EXPECT_EQ(ErrSet(rec_, 0x70000005, 9, 0x33, 0x44), 0);
    EXPECT_EQ(ErrGetCode(rec_), c.expected);
    const bool stored = c.expected == 0x70000005;
    EXPECT_EQ(ErrGetSubCode(rec_), stored ? 9u : 7u);
    EXPECT_EQ(ErrGetLocation(rec_), stored ? 0x330044u : 0x110022u);
    EXPECT_EQ(ChainCodes(),
              c.pushed ? std::vector<std::uint32_t>{c.held} : std::vector<std::uint32_t>{});
  }
}

TEST_F(ErrorRecordTest, PushedErrorsKeepTheirTextsNewestFirst) {
  ErrSetWithText(rec_, 0x72000003, 1, 0x1A, 0x10, "low", 0);
  ErrSet(rec_, 0x72000040, 2, 0x21, 0x20);
  ErrSetWithText(rec_, 0x70000002, 3, 0x21, 0x30, "top", 0);
  ErrSet(rec_, 0x70000001, 4, 0x21, 0x40);  // the public error wins
  EXPECT_EQ(ChainCodes(), (std::vector<std::uint32_t>{0x72000040, 0x72000003}));
  EXPECT_STREQ(rec_->text, "top");
  EXPECT_EQ(rec_->chain->text, nullptr);
  EXPECT_STREQ(rec_->chain->next->text, "low");
  EXPECT_EQ(Serialized(),
            "[1,7E2,2,1[70000002,3,210030,3,top][72000040,2,210020][72000003,1,1A0010,3,low]]");
}

TEST_F(ErrorRecordTest, FailedPushDropsTheHeldError) {
  const std::uint32_t base = TrackedGetBytesInUse();
  ErrSetWithText(rec_, 0x72000003, 1, 2, 3, "held text", 0);
  {
    plat::testing::HeapFailureScope failing(0);
    ErrSet(rec_, 0x70000014, 5, 6, 7);
  }
  EXPECT_EQ(ErrGetCode(rec_), 0x70000014u);
  EXPECT_EQ(ErrGetSubCode(rec_), 5u);
  EXPECT_EQ(rec_->text, nullptr);
  EXPECT_EQ(rec_->chain, nullptr);
  EXPECT_EQ(TrackedGetBytesInUse(), base);
}

TEST_F(ErrorRecordTest, CopiedText) {
  char text[] = "copy me";
  ErrSetWithText(rec_, 0x70000004, 0, 0x2001, 5, text, 0);
  ASSERT_NE(rec_->text, nullptr);
  EXPECT_NE(rec_->text, text);
  text[0] = 'X';
  EXPECT_STREQ(rec_->text, "copy me");
  EXPECT_EQ(ErrGetLocation(rec_), 0x20010005u);

  ErrClear(rec_);
  {
    plat::testing::HeapFailureScope failing(0);
    ErrorSetText(rec_, 0x70000004, 1, 0x20010005, "lost", 0);
  }
  EXPECT_EQ(ErrGetCode(rec_), 0x70000004u);  // stored, without its text
  EXPECT_EQ(rec_->text, nullptr);

  ErrClear(rec_);
  ErrorSetText(rec_, 0x70000004, 1, 2, nullptr, 0);
  EXPECT_EQ(ErrGetCode(rec_), 0x70000004u);
  EXPECT_EQ(rec_->text, nullptr);
}

TEST_F(ErrorRecordTest, AdoptedText) {
  char* stored = TrackedText("adopted");
  ErrorSetText(rec_, 0x72000003, 0, 0x10002, stored, 1);
  EXPECT_EQ(rec_->text, stored);
  char* replacing = TrackedText("more specific");
  ErrSetWithText(rec_, 0x70000001, 0, 1, 3, replacing, 1);
  EXPECT_EQ(rec_->text, replacing);
  ASSERT_NE(rec_->chain, nullptr);
  EXPECT_EQ(rec_->chain->text, stored);
}

TEST_F(ErrorRecordTest, AdoptedTextThatIsNotStoredIsFreed) {
  ErrSet(rec_, 0x70000014, 0, 1, 2);
  const std::uint32_t in_use = TrackedGetBytesInUse();
  ErrorSetText(rec_, 0x70000001, 0, 0x10003, TrackedText("refused"), 1);
  ErrSetWithText(rec_, 0x70000001, 0, 1, 4, TrackedText("refused too"), 1);
  EXPECT_EQ(TrackedGetBytesInUse(), in_use);
  EXPECT_EQ(rec_->text, nullptr);
  EXPECT_EQ(ErrGetCode(rec_), 0x70000014u);
}

TEST_F(ErrorRecordTest, SetIfKnownStoresOnlyKnownFamilies) {
  const std::pair<std::uint32_t, bool> cases[] = {
      {0x70000001, true},  {0x72000000, true},  {0x60000001, true},  {0x60000013, true},
      {0x72000002, true},  {0x7200008D, true},  {0x60000000, false}, {0x60000014, false},
      {0x72000001, false}, {0x7200008E, false}, {0x73000021, false}, {0x74000001, false},
      {0x00004001, false}, {0, false},
  };
  for (auto [code, known] : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    ErrClear(rec_);
    EXPECT_EQ(ErrSetIfKnown(rec_, code, 3, 4, 5), 0);
    EXPECT_EQ(ErrGetCode(rec_), known ? code : 0u);
    EXPECT_EQ(ErrGetLocation(rec_), known ? 0x40005u : 0u);
  }
}

TEST_F(ErrorRecordTest, CalloutChecksCodeAndUnit) {
  struct Case {
    std::uint32_t code;
    std::uint16_t unit;
    std::uint32_t stored;
  };
  const Case cases[] = {
      {0x70000001, 0x4007, 0x70000041}, {0x73000041, 0x0007, 0x70000042},
      {0x73000041, 0x4007, 0x73000041}, {0x70000001, 0x0007, 0x70000041},
      {0x7F0000FF, 0xC000, 0x7F0000FF}, {0x72000003, 0x4005, 0x70000041},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " unit " << c.unit);
    ErrClear(rec_);
    EXPECT_EQ(ErrSetCallout(rec_, c.code, 0x20, c.unit, 0x99), 0);
    EXPECT_EQ(ErrGetCode(rec_), c.stored);
    EXPECT_EQ(ErrGetSubCode(rec_), 0x20u);
    EXPECT_EQ(ErrGetUnit(rec_), c.unit);
    EXPECT_EQ(ErrGetLine(rec_), 0x99);
  }
}

TEST_F(ErrorRecordTest, CalloutPushesEveryHeldError) {
  ErrSetWithText(rec_, 0x70000014, 1, 2, 3, "first", 0);
  ErrSetCallout(rec_, 0x73000045, 38, 0x4007, 10);
  ErrSetCallout(rec_, 0x73000041, 32, 0x4007, 11);
  EXPECT_EQ(ErrGetCode(rec_), 0x73000041u);
  EXPECT_EQ(rec_->text, nullptr);
  EXPECT_EQ(ChainCodes(), (std::vector<std::uint32_t>{0x73000045, 0x70000014}));
  EXPECT_EQ(ErrGetClass(rec_), kErrClassCallout);
}

// Each setter of a site is the record's setter of its kind at the site's unit: what an empty
// record stores, whether a held public error stays or is pushed, and the known-code rule.
constexpr ErrorSite kSite{0x4001};

TEST_F(ErrorRecordTest, SiteSettersKeepTheirKind) {
  const std::uint8_t data[2] = {0xAB, 0xCD};
  struct Case {
    const char* name;
    std::function<int(ErrorRecord*)> set;
    std::uint32_t code;
    std::uint32_t sub_code;
    std::uint16_t line;
    bool pushes_held;
  };
  const Case cases[] = {
      {"Missing", [](ErrorRecord* r) { return kSite.Missing(7, r); }, 0x70000001, 0, 7, false},
      {"MissingInternal", [](ErrorRecord* r) { return kSite.MissingInternal(8, r); }, 0x72000003, 0,
       8, false},
      {"Fail", [](ErrorRecord* r) { return kSite.Fail(0x70000004, 9, r); }, 0x70000004, 0, 9,
       false},
      {"Fail with sub-code", [](ErrorRecord* r) { return kSite.Fail(0x70000004, 5, 10, r); },
       0x70000004, 5, 10, false},
      {"FailIfKnown", [](ErrorRecord* r) { return kSite.FailIfKnown(0x60000008, 11, r); },
       0x60000008, 0, 11, false},
      {"FailIfKnown with sub-code",
       [](ErrorRecord* r) { return kSite.FailIfKnown(0x60000008, 6, 12, r); }, 0x60000008, 6, 12,
       false},
      {"Callout", [](ErrorRecord* r) { return kSite.Callout(0x73000001, 13, r); }, 0x73000001, 0,
       13, true},
      {"Callout with sub-code", [](ErrorRecord* r) { return kSite.Callout(0x73000001, 7, 14, r); },
       0x73000001, 7, 14, true},
      {"CalloutWithData",
       [&data](ErrorRecord* r) { return kSite.CalloutWithData(0x73000001, 8, 15, data, 2, r); },
       0x73000001, 8, 15, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrClear(rec_);
    EXPECT_EQ(c.set(rec_), 0);
    EXPECT_EQ(ErrGetCode(rec_), c.code);
    EXPECT_EQ(ErrGetSubCode(rec_), c.sub_code);
    EXPECT_EQ(ErrGetLocation(rec_), 0x40010000u | c.line);

    ErrClear(rec_);
    ErrSet(rec_, 0x70000010, 0, 1, 1);
    c.set(rec_);
    EXPECT_EQ(ErrGetCode(rec_), c.pushes_held ? c.code : 0x70000010u);
    EXPECT_EQ(ChainCodes(), c.pushes_held ? std::vector<std::uint32_t>{0x70000010}
                                          : std::vector<std::uint32_t>{});
  }
  ErrClear(rec_);
  EXPECT_EQ(kSite.CalloutWithData(0x73000001, 8, 15, data, 2, rec_), 0);
  ASSERT_EQ(ErrGetDataLength(rec_), 2u);
  EXPECT_EQ(ErrGetData(rec_)[1], 0xCD);

  ErrClear(rec_);
  EXPECT_EQ(kSite.FailIfKnown(0x74000001, 16, rec_), 0);
  EXPECT_EQ(kSite.FailIfKnown(0x74000001, 2, 16, rec_), 0);
  EXPECT_EQ(ErrGetCode(rec_), 0u) << "a code of no known family is not recorded";
  EXPECT_EQ(kSite.Missing(17, nullptr), 0);
}

TEST(ErrorRecordDataTest, CopiesAtMostTheCapacity) {
  const std::uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  struct Case {
    std::uint32_t capacity;
    const void* data;
    std::uint32_t length;
    std::uint32_t held;
  };
  const Case cases[] = {
      {8, bytes, 12, 8}, {8, bytes, 3, 3},   {8, bytes, 8, 8},
      {0, bytes, 5, 0},  {8, nullptr, 5, 0}, {0xFFFFFFF0, bytes, 12, 12},
  };
  for (bool raw : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "raw " << raw << " capacity " << c.capacity << " length " << c.length);
      ErrorRecord* rec = nullptr;
      ASSERT_EQ(ErrCreate(&rec, c.capacity), 1);
      if (raw) {
        ErrSetRawWithData(rec, 0x1234, 1, 0x5678, c.data, c.length);
        EXPECT_EQ(ErrGetCode(rec), 0x1234u);
      } else {
        ErrSetCalloutWithData(rec, 0x73000045, 1, 0x4007, 9, c.data, c.length);
        EXPECT_EQ(ErrGetCode(rec), 0x73000045u);
      }
      ASSERT_EQ(ErrGetDataLength(rec), c.held);
      if (c.held != 0) {
        EXPECT_EQ(std::memcmp(ErrGetData(rec), bytes, c.held), 0);
      }
      EXPECT_EQ(TrackedBlockSize(ErrGetData(rec)), c.held) << "the block holds the data only";
      ErrDestroy(&rec);
    }
  }
}

// Whatever the capacity, the record's data block follows the bytes it holds: it is replaced by
// the next data, given back by a clear, and missing when there was no memory for it.
TEST(ErrorRecordDataTest, TheDataBlockFollowsWhatIsHeld) {
  const std::uint32_t base = TrackedGetBytesInUse();
  ErrorRecord* rec = nullptr;
  ASSERT_EQ(ErrCreate(&rec, 0xFFFFFFF0), 1);
  const std::uint32_t empty = TrackedGetBytesInUse();
  EXPECT_EQ(empty - base, sizeof(ErrorRecord));

  const std::string path = "C:\\ProgramData\\store\\update.xml";
  ErrSetCalloutWithData(rec, 0x73000041, 32, 0x4007, 1011, path.data(),
                        static_cast<std::uint32_t>(path.size()));
  EXPECT_EQ(TrackedGetBytesInUse() - empty, path.size());
  ErrSetRawWithData(rec, 7, 0, 9, "ab", 2);
  EXPECT_EQ(TrackedBlockSize(ErrGetData(rec)), 2u);
  // The record's own bytes as the new data.
  ErrSetRawWithData(rec, 8, 0, 9, ErrGetData(rec), ErrGetDataLength(rec));
  ASSERT_EQ(ErrGetDataLength(rec), 2u);
  EXPECT_EQ(std::memcmp(ErrGetData(rec), "ab", 2), 0);

  ErrClear(rec);
  EXPECT_EQ(ErrGetData(rec), nullptr);
  EXPECT_EQ(ErrGetDataLength(rec), 0u);
  EXPECT_EQ(TrackedGetBytesInUse(), empty);

  {
    plat::testing::HeapFailureScope failing(0);
    ErrSetCalloutWithData(rec, 0x73000045, 5, 0x4007, 1002, "xyz", 3);
  }
  EXPECT_EQ(ErrGetCode(rec), 0x73000045u) << "the error is stored without its data";
  EXPECT_EQ(ErrGetDataLength(rec), 0u);
  EXPECT_EQ(ErrGetData(rec), nullptr);
  EXPECT_EQ(ErrDestroy(&rec), 1);
  EXPECT_EQ(TrackedGetBytesInUse(), base);
}

TEST_F(ErrorRecordTest, RawStoresSixteenBitValuesAndPushes) {
  ErrSet(rec_, 0x70000014, 1, 2, 3);
  ErrSetRaw(rec_, 0xFFFF, 0xDEADBEEF, 0x8001);
  EXPECT_EQ(ErrGetCode(rec_), 0x0000FFFFu);
  EXPECT_EQ(ErrGetSubCode(rec_), 0xDEADBEEFu);
  EXPECT_EQ(ErrGetLocation(rec_), 0x00008001u);
  EXPECT_EQ(ErrGetUnit(rec_), 0);
  EXPECT_EQ(ErrGetLine(rec_), 0x8001);
  EXPECT_EQ(ChainCodes(), std::vector<std::uint32_t>{0x70000014});
  EXPECT_EQ(ErrGetClass(rec_), kErrClassOther);
}

TEST_F(ErrorRecordTest, Class) {
  struct Case {
    std::uint32_t code;
    std::uint32_t sub_code;
    std::uint16_t line;
    int expected;
  };
  const Case cases[] = {
      {0x70000001, 0, 0, kErrClassPublic},
      {0x72000000, 0, 0, kErrClassPublic},
      {0x60000001, 0, 0, kErrClassPublic},
      {0x60000013, 0, 0, kErrClassPublic},
      {0x72000002, 0, 0, kErrClassInternal},
      {0x7200008D, 0, 0, kErrClassInternal},
      {0x73000021, 0, 0, kErrClassCallout},
      {0x7F000000, 0, 0, kErrClassCallout},
      {0xF3FFFFFF, 0, 0, kErrClassCallout},
      {0x72000001, 0, 0, kErrClassOther},
      {0x7200008E, 0, 0, kErrClassOther},
      {0x74000001, 0, 0, kErrClassOther},
      {0x60000014, 0, 0, kErrClassOther},
      {0x00004001, 0, 0, kErrClassOther},
      {0, 5, 0, kErrClassOther},
      {0, 0, 1, kErrClassOther},
      {0, 0, 0, kErrClassNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " sub " << c.sub_code);
    ErrClear(rec_);
    ErrSet(rec_, c.code, c.sub_code, 0, c.line);
    EXPECT_EQ(ErrGetClass(rec_), c.expected);
  }
  ErrSet(rec_, 0x70000001, 0, 0, 0);
  ErrClear(rec_);
  EXPECT_EQ(ErrGetClass(rec_), kErrClassNone);
}

TEST_F(ErrorRecordTest, ClearFreesEverythingWithTheData) {
  const std::uint32_t base = TrackedGetBytesInUse();
  const std::uint8_t bytes[] = {9, 9, 9, 9, 9};
  ErrSetWithText(rec_, 0x72000003, 1, 2, 3, "one", 0);
  ErrSetCalloutWithData(rec_, 0x73000041, 2, 0x4007, 4, bytes, sizeof(bytes));
  ErrSetWithText(rec_, 0x70000001, 3, 4, 5, "two", 0);
  ASSERT_NE(ErrSerialize(rec_), nullptr);
  ErrClear(rec_);
  EXPECT_EQ(TrackedGetBytesInUse(), base);
  EXPECT_EQ(ErrGetCode(rec_), 0u);
  EXPECT_EQ(ErrGetSubCode(rec_), 0u);
  EXPECT_EQ(ErrGetLocation(rec_), 0u);
  EXPECT_EQ(rec_->text, nullptr);
  EXPECT_EQ(rec_->chain, nullptr);
  EXPECT_EQ(rec_->text_form, nullptr);
  EXPECT_EQ(ErrGetDataLength(rec_), 0u);
  EXPECT_EQ(rec_->data_capacity, kCapacity);
  EXPECT_EQ(rec_->data, nullptr);
}

// Size of the text form's buffer: 31 + 28 per error + text bytes + 9 per error with a text.
TEST_F(ErrorRecordTest, SerializeIsByteExactInAZeroFilledBufferOfTheFormulaSize) {
  struct Case {
    const char* name;
    std::function<void(ErrorRecord*)> fill;
    std::string expected;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"empty", [](ErrorRecord*) {}, "[1,7E2,2,1[0,0,0]]", 31 + 28},
      {"example", [](ErrorRecord* r) { ErrSet(r, 0x70000001, 0, 0x23, 0x26); },
       "[1,7E2,2,1[70000001,0,230026]]", 31 + 28},
      {"text with separators",
       [](ErrorRecord* r) { ErrSetWithText(r, 0x70000004, 5, 6, 0x26, "a,]b", 0); },
       "[1,7E2,2,1[70000004,5,60026,4,a,]b]]", 31 + 28 + 4 + 9},
      {"widest numbers",
       [](ErrorRecord* r) {
         ErrorSetText(r, 0x72000003, 0xFFFFFFFF, 0xFFFFFFFF, "0123456789abcdefg", 0);
         ErrorSetText(r, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "x", 0);
       },
       "[1,7E2,2,1[FFFFFFFF,FFFFFFFF,FFFFFFFF,1,x]"
       "[72000003,FFFFFFFF,FFFFFFFF,11,0123456789abcdefg]]",
       31 + 2 * 28 + 1 + 17 + 2 * 9},
      {"chain without texts",
       [](ErrorRecord* r) {
         ErrSet(r, 0x72000003, 0, 0x1A, 1);
         ErrSetCallout(r, 0x73000021, 12, 0x4005, 6001);
       },
       "[1,7E2,2,1[73000021,C,40051771][72000003,0,1A0001]]", 31 + 2 * 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrClear(rec_);
    c.fill(rec_);
    const char* form = ErrSerialize(rec_);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(std::string(form), c.expected);
    ASSERT_EQ(TrackedBlockSize(form), c.size);
    EXPECT_TRUE(
        std::all_of(form + c.expected.size(), form + c.size, [](char b) { return b == 0; }));
    EXPECT_EQ(ErrSerialize(rec_), form);  // cached
  }
}

TEST_F(ErrorRecordTest, EveryChangeDropsTheCachedTextForm) {
  struct Case {
    const char* name;
    std::function<void(ErrorRecord*)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"set", [](ErrorRecord* r) { ErrSet(r, 0x70000001, 0, 1, 1); },
       "[1,7E2,2,1[70000001,0,10001]]"},
      {"set with text", [](ErrorRecord* r) { ErrSetWithText(r, 0x70000001, 0, 1, 1, "t", 0); },
       "[1,7E2,2,1[70000001,0,10001,1,t]]"},
      {"set if known", [](ErrorRecord* r) { ErrSetIfKnown(r, 0x60000002, 0, 1, 1); },
       "[1,7E2,2,1[60000002,0,10001]]"},
      {"callout", [](ErrorRecord* r) { ErrSetCallout(r, 0x73000041, 2, 0x4007, 1); },
       "[1,7E2,2,1[73000041,2,40070001]]"},
      {"raw", [](ErrorRecord* r) { ErrSetRaw(r, 0x42, 0, 7); }, "[1,7E2,2,1[42,0,7]]"},
      {"push",
       [](ErrorRecord* r) {
         ErrSetRaw(r, 0x42, 0, 7);
         ErrSetRaw(r, 0x43, 0, 8);
       },
       "[1,7E2,2,1[43,0,8][42,0,7]]"},
      {"clear", [](ErrorRecord* r) { ErrClear(r); }, "[1,7E2,2,1[0,0,0]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrClear(rec_);
    ErrSetRaw(rec_, 0, 5, 6);  // code 0: every setter stores without a push
    ASSERT_EQ(Serialized(), "[1,7E2,2,1[0,5,6]]");
    c.change(rec_);
    EXPECT_EQ(Serialized(), c.expected);
  }
}

TEST_F(ErrorRecordTest, SerializeWithoutMemoryCachesNothing) {
  ErrSet(rec_, 0x70000001, 0, 0x23, 0x26);
  {
    plat::testing::HeapFailureScope failing(0);
    EXPECT_EQ(ErrSerialize(rec_), nullptr);
  }
  EXPECT_EQ(rec_->text_form, nullptr);
  EXPECT_EQ(Serialized(), "[1,7E2,2,1[70000001,0,230026]]");
}

}  // namespace
