#include "services/core/dict_api.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/testing.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/core/typed_dict.h"

namespace {

class DictApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ErrCreate(&err_, 0), 1);
    ASSERT_EQ(DictApiCreate(&holder_, err_), 1);
  }
  void TearDown() override {
    if (holder_ != nullptr) {
      EXPECT_EQ(DictApiDestroy(&holder_, err_), 1);
    }
    ErrDestroy(&err_);
  }
  void ExpectError(std::uint32_t code, std::uint16_t in_unit, std::uint16_t line) {
    EXPECT_EQ(ErrGetCode(err_), code);
    EXPECT_EQ(ErrGetUnit(err_), in_unit);
    EXPECT_EQ(ErrGetLine(err_), line);
  }

  ErrorRecord* err_ = nullptr;
  DictApi* holder_ = nullptr;
};

TEST_F(DictApiTest, CreateAndDestroy) {
  ASSERT_NE(holder_, nullptr);
  EXPECT_NE(holder_->dict, nullptr);
  ASSERT_EQ(DictApiAddString(holder_, "k", "v", err_), 1);
  ASSERT_EQ(DictApiDestroy(&holder_, err_), 1);
  EXPECT_EQ(holder_, nullptr);
}

TEST_F(DictApiTest, CreateUnderHeapExhaustionLeavesNothing) {
  const std::uint32_t before = TrackedGetBytesInUse();
  for (long successes = 0; successes < 3; ++successes) {
    DictApi* other = reinterpret_cast<DictApi*>(0x1);
    {
      plat::testing::HeapFailureScope fail(successes);
      EXPECT_EQ(DictApiCreate(&other, err_), 0);
    }
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(ErrGetCode(err_), err::kOutOfMemory);
    EXPECT_EQ(TrackedGetBytesInUse(), before);
  }
}

TEST_F(DictApiTest, ForwardsEveryOperation) {
  ASSERT_EQ(DictApiAddU32(holder_, "n", 5, err_), 1);
  ASSERT_EQ(DictApiAddString(holder_, "s", "text", err_), 1);
  ASSERT_EQ(DictApiAddU32(holder_, "gone", 0, err_), 1);

  std::uint32_t count = 0;
  ASSERT_EQ(DictApiGetCount(holder_, &count, err_), 1);
  EXPECT_EQ(count, 3u);

  const char* key = nullptr;
  const char* text = nullptr;
  std::uint32_t number = 0;
  ASSERT_EQ(DictApiGetU32At(holder_, 0, &key, &number, err_), 1);
  EXPECT_STREQ(key, "n");
  EXPECT_EQ(number, 5u);
  ASSERT_EQ(DictApiGetStringAt(holder_, 1, &key, &text, err_), 1);
  EXPECT_STREQ(key, "s");
  EXPECT_STREQ(text, "text");

  ASSERT_EQ(DictApiSetU32(holder_, "n", 6, err_), 1);
  ASSERT_EQ(DictApiGetU32(holder_, "n", &number, err_), 1);
  EXPECT_EQ(number, 6u);
  ASSERT_EQ(DictApiSetString(holder_, "s", "other", err_), 1);
  ASSERT_EQ(DictApiGetString(holder_, "s", &text, err_), 1);
  EXPECT_STREQ(text, "other");

  std::uint32_t type = 0;
  ASSERT_EQ(DictApiGetTypeAt(holder_, 1, &type, err_), 1);
  EXPECT_EQ(type, std::uint32_t{kDictItemString});
  ASSERT_EQ(DictApiGetType(holder_, "n", &type, err_), 1);
  EXPECT_EQ(type, std::uint32_t{kDictItemU32});

  std::uint32_t found = 0;
  ASSERT_EQ(DictApiContains(holder_, "gone", &found, err_), 1);
  EXPECT_EQ(found, 1u);
  ASSERT_EQ(DictApiRemove(holder_, "gone", err_), 1);
  ASSERT_EQ(DictApiContains(holder_, "gone", &found, err_), 1);
  EXPECT_EQ(found, 0u);
  ASSERT_EQ(DictApiRemoveAt(holder_, 0, err_), 1);
  ASSERT_EQ(DictApiGetCount(holder_, &count, err_), 1);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

// Failures of the dictionary itself come through with its own unit and lines.
TEST_F(DictApiTest, DictionaryErrorsPassThrough) {
  ASSERT_EQ(DictApiAddU32(holder_, "n", 5, err_), 1);
  const char* text = nullptr;
  EXPECT_EQ(DictApiGetString(holder_, "n", &text, err_), 0);
  ExpectError(err::kItemWrongType, unit::kDict, 789);
  EXPECT_EQ(DictApiAddString(holder_, "n", "x", err_), 0);
  ExpectError(err::kKeyExists, unit::kDict, 575);
  EXPECT_EQ(DictApiRemoveAt(holder_, 1, err_), 0);
  ExpectError(err::kIndexOutOfBounds, unit::kDict, 1016);
  EXPECT_EQ(DictApiSetString(holder_, "missing", "x", err_), 0);
  ExpectError(err::kKeyNotFound, unit::kDict, 317);
}

// A null or empty holder, with a stale public error in the record that would win if the
// record were not cleared first.
TEST_F(DictApiTest, MissingHolderIsBadParameter) {
  DictApi empty{};
  const char* key = nullptr;
  const char* text = nullptr;
  std::uint32_t number = 0;
  struct Case {
    const char* name;
    std::function<int(DictApi*)> call;
    std::uint16_t line;
  };
  const Case cases[] = {
      {"AddU32", [&](DictApi* h) { return DictApiAddU32(h, "k", 1, err_); }, 85},
      {"AddString", [&](DictApi* h) { return DictApiAddString(h, "k", "v", err_); }, 102},
      {"GetU32At", [&](DictApi* h) { return DictApiGetU32At(h, 0, &key, &number, err_); }, 121},
      {"GetStringAt", [&](DictApi* h) { return DictApiGetStringAt(h, 0, &key, &text, err_); }, 140},
      {"GetU32", [&](DictApi* h) { return DictApiGetU32(h, "k", &number, err_); }, 158},
      {"GetString", [&](DictApi* h) { return DictApiGetString(h, "k", &text, err_); }, 176},
      {"SetU32", [&](DictApi* h) { return DictApiSetU32(h, "k", 1, err_); }, 194},
      {"SetString", [&](DictApi* h) { return DictApiSetString(h, "k", "v", err_); }, 211},
      {"GetTypeAt", [&](DictApi* h) { return DictApiGetTypeAt(h, 0, &number, err_); }, 229},
      {"GetType", [&](DictApi* h) { return DictApiGetType(h, "k", &number, err_); }, 247},
      {"RemoveAt", [&](DictApi* h) { return DictApiRemoveAt(h, 0, err_); }, 264},
      {"Remove", [&](DictApi* h) { return DictApiRemove(h, "k", err_); }, 281},
      {"GetCount", [&](DictApi* h) { return DictApiGetCount(h, &number, err_); }, 298},
      {"Contains", [&](DictApi* h) { return DictApiContains(h, "k", &number, err_); }, 316},
      {"Destroy", [&](DictApi* h) { return DictApiDestroy(h == nullptr ? nullptr : &h, err_); },
       61},
  };
  for (const Case& c : cases) {
    for (DictApi* holder : {static_cast<DictApi*>(nullptr), &empty}) {
      SCOPED_TRACE(std::string(c.name) + (holder == nullptr ? " null" : " empty"));
      ErrSet(err_, err::kIndexOutOfBounds, 0, 1, 1);
      EXPECT_EQ(c.call(holder), 0);
      ExpectError(err::kBadParameter, unit::kDictApi, c.line);
    }
  }
  ErrSet(err_, err::kIndexOutOfBounds, 0, 1, 1);
  EXPECT_EQ(DictApiCreate(nullptr, err_), 0);
  ExpectError(err::kBadParameter, unit::kDictApi, 39);
  DictApi* none = nullptr;
  EXPECT_EQ(DictApiDestroy(&none, err_), 0);
  ExpectError(err::kBadParameter, unit::kDictApi, 61);
}

}  // namespace
