#include "services/core/typed_dict.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/ptr_array.h"
#include "services/core/tracked_alloc.h"

namespace {

class TypedDictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ErrCreate(&err_, 0), 1);
    ASSERT_EQ(DictCreate(&dict_, err_), 1);
  }
  void TearDown() override {
    if (dict_ != nullptr) {
      EXPECT_EQ(DictDestroy(&dict_, err_), 1);
    }
    ErrDestroy(&err_);
  }

  // "num" = 7 (u32) at index 0, "text" = "hello" (string) at index 1.
  void AddSample() {
    ASSERT_EQ(DictAddU32(dict_, "num", 7, err_), 1);
    ASSERT_EQ(DictAddString(dict_, "text", "hello", err_), 1);
  }
  std::uint32_t Count() {
    std::uint32_t count = 99;
    EXPECT_EQ(DictCount(dict_, &count, err_), 1);
    return count;
  }
  std::string KeyAt(std::uint32_t index) {
    std::uint32_t type = 0;
    const char* key = nullptr;
    const char* text = nullptr;
    std::uint32_t number = 0;
    EXPECT_EQ(DictTypeAt(dict_, index, &type, err_), 1);
    if (type == kDictItemU32) {
      EXPECT_EQ(DictGetU32At(dict_, index, &key, &number, err_), 1);
    } else {
      EXPECT_EQ(DictGetStringAt(dict_, index, &key, &text, err_), 1);
    }
    return key != nullptr ? key : "";
  }
  void ExpectError(std::uint32_t code, std::uint16_t line, std::uint16_t in_unit = unit::kDict) {
    EXPECT_EQ(ErrGetCode(err_), code);
    EXPECT_EQ(ErrGetUnit(err_), in_unit);
    EXPECT_EQ(ErrGetLine(err_), line);
  }

  ErrorRecord* err_ = nullptr;
  TypedDict* dict_ = nullptr;
};

struct Case {
  const char* name;
  std::function<int()> call;
  std::uint32_t code;
  std::uint16_t line;
};

TEST_F(TypedDictTest, AddedItemsReadBackByKeyAndIndexInOrder) {
  AddSample();
  ASSERT_EQ(DictAddU32(dict_, "zero", 0, err_), 1);
  EXPECT_EQ(Count(), 3u);

  std::uint32_t number = 0;
  const char* text = nullptr;
  const char* key = nullptr;
  ASSERT_EQ(DictGetU32(dict_, "num", &number, err_), 1);
  EXPECT_EQ(number, 7u);
  ASSERT_EQ(DictGetString(dict_, "text", &text, err_), 1);
  EXPECT_STREQ(text, "hello");

  ASSERT_EQ(DictGetU32At(dict_, 0, &key, &number, err_), 1);
  EXPECT_STREQ(key, "num");
  EXPECT_EQ(number, 7u);
  ASSERT_EQ(DictGetStringAt(dict_, 1, &key, &text, err_), 1);
  EXPECT_STREQ(key, "text");
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(KeyAt(2), "zero");

  std::uint32_t type = 0;
  ASSERT_EQ(DictTypeOf(dict_, "text", &type, err_), 1);
  EXPECT_EQ(type, std::uint32_t{kDictItemString});
  ASSERT_EQ(DictTypeOf(dict_, "zero", &type, err_), 1);
  EXPECT_EQ(type, std::uint32_t{kDictItemU32});
  std::uint32_t index = 99;
  ASSERT_EQ(DictFindKey(dict_, "zero", &index, err_), 1);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

TEST_F(TypedDictTest, StoresPrivateCopiesOfKeysAndValues) {
  char key[] = "k";
  char value[] = "v";
  ASSERT_EQ(DictAddString(dict_, key, value, err_), 1);
  key[0] = 'x';
  value[0] = 'x';
  const char* text = nullptr;
  ASSERT_EQ(DictGetString(dict_, "k", &text, err_), 1);
  EXPECT_STREQ(text, "v");
}

TEST_F(TypedDictTest, KeysAreCaseSensitive) {
  ASSERT_EQ(DictAddU32(dict_, "Key", 1, err_), 1);
  ASSERT_EQ(DictAddU32(dict_, "key", 2, err_), 1);
  EXPECT_EQ(Count(), 2u);
  std::uint32_t number = 0;
  ASSERT_EQ(DictGetU32(dict_, "key", &number, err_), 1);
  EXPECT_EQ(number, 2u);
}

TEST_F(TypedDictTest, AddingExistingKeyFailsWhateverTheType) {
  ASSERT_EQ(DictAddU32(dict_, "a", 1, err_), 1);
  EXPECT_EQ(DictAddString(dict_, "a", "x", err_), 0);
  ExpectError(err::kKeyExists, 575);
  EXPECT_EQ(DictAddU32(dict_, "a", 2, err_), 0);
  ExpectError(err::kKeyExists, 526);
  EXPECT_EQ(Count(), 1u);
  std::uint32_t number = 0;
  ASSERT_EQ(DictGetU32(dict_, "a", &number, err_), 1);
  EXPECT_EQ(number, 1u);
}

TEST_F(TypedDictTest, SetReplacesValues) {
  AddSample();
  ASSERT_EQ(DictSetU32(dict_, "num", 0xFFFFFFFFu, err_), 1);
  ASSERT_EQ(DictSetString(dict_, "text", "a much longer replacement", err_), 1);
  std::uint32_t number = 0;
  const char* text = nullptr;
  ASSERT_EQ(DictGetU32(dict_, "num", &number, err_), 1);
  EXPECT_EQ(number, 0xFFFFFFFFu);
  ASSERT_EQ(DictGetString(dict_, "text", &text, err_), 1);
  EXPECT_STREQ(text, "a much longer replacement");
  EXPECT_EQ(Count(), 2u);
}

// The dictionary's own string handed back in must be copied before the old one is freed.
TEST_F(TypedDictTest, SetStringWithItsOwnValue) {
  AddSample();
  const char* text = nullptr;
  ASSERT_EQ(DictGetString(dict_, "text", &text, err_), 1);
  ASSERT_EQ(DictSetString(dict_, "text", text, err_), 1);
  ASSERT_EQ(DictGetString(dict_, "text", &text, err_), 1);
  EXPECT_STREQ(text, "hello");
}

TEST_F(TypedDictTest, FailedSetStringKeepsOldValue) {
  AddSample();
  {
    plat::testing::HeapFailureScope fail(0);
    EXPECT_EQ(DictSetString(dict_, "text", "new", err_), 0);
  }
  EXPECT_EQ(ErrGetCode(err_), err::kOutOfMemory);
  const char* text = nullptr;
  ASSERT_EQ(DictGetString(dict_, "text", &text, err_), 1);
  EXPECT_STREQ(text, "hello");
}

TEST_F(TypedDictTest, RemoveClosesTheGap) {
  ASSERT_EQ(DictAddU32(dict_, "a", 1, err_), 1);
  ASSERT_EQ(DictAddString(dict_, "b", "2", err_), 1);
  ASSERT_EQ(DictAddU32(dict_, "c", 3, err_), 1);
  ASSERT_EQ(DictRemoveAt(dict_, 0, err_), 1);
  EXPECT_EQ(Count(), 2u);
  EXPECT_EQ(KeyAt(0), "b");
  EXPECT_EQ(KeyAt(1), "c");
  ASSERT_EQ(DictRemove(dict_, "b", err_), 1);
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(KeyAt(0), "c");
  std::uint32_t found = 1;
  ASSERT_EQ(DictContains(dict_, "b", &found, err_), 1);
  EXPECT_EQ(found, 0u);
}

TEST_F(TypedDictTest, ContainsReportsMissingKeyWithoutError) {
  AddSample();
  std::uint32_t found = 0;
  ASSERT_EQ(DictContains(dict_, "text", &found, err_), 1);
  EXPECT_EQ(found, 1u);

  ErrSet(err_, err::kIndexOutOfBounds, 0, 1, 1);
  found = 1;
  ASSERT_EQ(DictContains(dict_, "missing", &found, err_), 1);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(ErrGetCode(err_), 0u);
  EXPECT_EQ(ErrGetLocation(err_), 0u);

  found = 1;
  ASSERT_EQ(DictContains(dict_, "missing", &found, nullptr), 1);  // no record at all
  EXPECT_EQ(found, 0u);
}

TEST_F(TypedDictTest, OperationsClearRecordOnEntry) {
  AddSample();
  std::uint32_t number = 0;
  ErrSet(err_, err::kIndexOutOfBounds, 0, 1, 1);
  ASSERT_EQ(DictGetU32(dict_, "num", &number, err_), 1);
  EXPECT_EQ(ErrGetCode(err_), 0u);
  // A held public error would otherwise win over the new one.
  ErrSet(err_, err::kIndexOutOfBounds, 0, 1, 1);
  EXPECT_EQ(DictGetU32(dict_, "missing", &number, err_), 0);
  ExpectError(err::kKeyNotFound, 317);
}

TEST_F(TypedDictTest, WrongTypeIsRefused) {
  AddSample();  // index 0 "num" u32, index 1 "text" string
  const char* key = nullptr;
  const char* text = nullptr;
  std::uint32_t number = 0;
  const Case cases[] = {
      {"GetU32At on string", [&] { return DictGetU32At(dict_, 1, &key, &number, err_); },
       err::kItemWrongType, 651},
      {"GetStringAt on u32", [&] { return DictGetStringAt(dict_, 0, &key, &text, err_); },
       err::kItemWrongType, 703},
      {"GetU32 on string", [&] { return DictGetU32(dict_, "text", &number, err_); },
       err::kItemWrongType, 746},
      {"GetString on u32", [&] { return DictGetString(dict_, "num", &text, err_); },
       err::kItemWrongType, 789},
      {"SetU32 on string", [&] { return DictSetU32(dict_, "text", 1, err_); }, err::kItemWrongType,
       836},
      {"SetString on u32", [&] { return DictSetString(dict_, "num", "x", err_); },
       err::kItemWrongType, 883},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    key = text = "stale";
    EXPECT_EQ(c.call(), 0);
    ExpectError(c.code, c.line);
  }
  ASSERT_EQ(DictGetU32(dict_, "num", &number, err_), 1);
  EXPECT_EQ(number, 7u);
  ASSERT_EQ(DictGetString(dict_, "text", &text, err_), 1);
  EXPECT_STREQ(text, "hello");
}

TEST_F(TypedDictTest, IndexEqualToCountIsOutOfBounds) {
  AddSample();
  const char* key = "stale";
  const char* text = "stale";
  std::uint32_t number = 0;
  const Case cases[] = {
      {"GetU32At", [&] { return DictGetU32At(dict_, 2, &key, &number, err_); },
       err::kIndexOutOfBounds, 636},
      {"GetStringAt", [&] { return DictGetStringAt(dict_, 2, &key, &text, err_); },
       err::kIndexOutOfBounds, 687},
      {"TypeAt", [&] { return DictTypeAt(dict_, 2, &number, err_); }, err::kIndexOutOfBounds, 922},
      {"RemoveAt", [&] { return DictRemoveAt(dict_, 2, err_); }, err::kIndexOutOfBounds, 1016},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), 0);
    ExpectError(c.code, c.line);
  }
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(Count(), 2u);
}

TEST_F(TypedDictTest, MissingKeyIsNotFoundAndChangesNothing) {
  AddSample();
  const char* text = "stale";
  std::uint32_t number = 0;
  const std::pair<const char*, std::function<int()>> cases[] = {
      {"FindKey", [&] { return DictFindKey(dict_, "nope", &number, err_); }},
      {"GetU32", [&] { return DictGetU32(dict_, "nope", &number, err_); }},
      {"GetString", [&] { return DictGetString(dict_, "nope", &text, err_); }},
      {"SetU32", [&] { return DictSetU32(dict_, "nope", 1, err_); }},
      {"SetString", [&] { return DictSetString(dict_, "nope", "x", err_); }},
      {"TypeOf", [&] { return DictTypeOf(dict_, "nope", &number, err_); }},
      {"Remove", [&] { return DictRemove(dict_, "nope", err_); }},
  };
  for (const auto& [name, call] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), 0);
    ExpectError(err::kKeyNotFound, 317);
  }
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(Count(), 2u);
}

TEST_F(TypedDictTest, NullArguments) {
  const char* key = nullptr;
  const char* text = nullptr;
  std::uint32_t number = 0;
  const Case cases[] = {
      {"Create", [&] { return DictCreate(nullptr, err_); }, err::kBadParameter, 431},
      {"Destroy null pointer", [&] { return DictDestroy(nullptr, err_); }, err::kBadParameter, 449},
      {"Count", [&] { return DictCount(dict_, nullptr, err_); }, err::kBadParameter, 602},
      {"GetU32At", [&] { return DictGetU32At(nullptr, 0, &key, &number, err_); },
       err::kBadParameter, 626},
      {"GetU32At no value out", [&] { return DictGetU32At(dict_, 0, &key, nullptr, err_); },
       err::kBadParameter, 626},
      {"GetStringAt", [&] { return DictGetStringAt(dict_, 0, nullptr, &text, err_); },
       err::kBadParameter, 677},
      {"GetU32", [&] { return DictGetU32(dict_, nullptr, &number, err_); }, err::kBadParameter,
       728},
      {"GetString", [&] { return DictGetString(dict_, "k", nullptr, err_); }, err::kBadParameter,
       770},
      {"SetU32", [&] { return DictSetU32(nullptr, "k", 1, err_); }, err::kBadParameter, 813},
      {"SetString", [&] { return DictSetString(dict_, "k", nullptr, err_); }, err::kBadParameter,
       860},
      {"TypeAt", [&] { return DictTypeAt(dict_, 0, nullptr, err_); }, err::kBadParameter, 912},
      {"TypeOf", [&] { return DictTypeOf(dict_, nullptr, &number, err_); }, err::kBadParameter,
       963},
      {"RemoveAt", [&] { return DictRemoveAt(nullptr, 0, err_); }, err::kBadParameter, 1006},
      {"Remove", [&] { return DictRemove(dict_, nullptr, err_); }, err::kBadParameter, 1047},
      {"Contains", [&] { return DictContains(dict_, "k", nullptr, err_); }, err::kBadParameter,
       1086},
      {"AddU32", [&] { return DictAddU32(dict_, nullptr, 1, err_); }, err::kBadParameter, 511},
      {"AddString no value", [&] { return DictAddString(dict_, "k", nullptr, err_); },
       err::kBadParameter, 560},
      {"FindKey", [&] { return DictFindKey(dict_, "k", nullptr, err_); }, err::kInternalArgument,
       275},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), 0);
    ExpectError(c.code, c.line);
  }
  TypedDict* none = nullptr;
  EXPECT_EQ(DictDestroy(&none, err_), 0);
  ExpectError(err::kBadParameter, 449);
  EXPECT_EQ(Count(), 0u);
}

// An item of a type the dictionary does not know (only a corrupted one can hold it).
TEST_F(TypedDictTest, ItemOfUnknownTypeIsReported) {
  ASSERT_EQ(DictAddU32(dict_, "a", 1, err_), 1);
  DictItem* bad = nullptr;
  ASSERT_EQ(DictItemCreateU32(&bad, "bad", 2, err_), 1);
  ASSERT_EQ(PtrArrayAppend(dict_->items, bad, nullptr, err_), 1);
  bad->type = 9;

  std::uint32_t value = 0;
  EXPECT_EQ(DictTypeAt(dict_, 1, &value, err_), 0);
  ExpectError(err::kUnknownValueType, 940);
  EXPECT_EQ(DictFindKey(dict_, "zzz", &value, err_), 0);
  ExpectError(err::kUnknownValueType, 305);
  EXPECT_EQ(DictContains(dict_, "zzz", &value, err_), 0);
  ExpectError(err::kUnknownValueType, 305);
  ASSERT_EQ(DictFindKey(dict_, "a", &value, err_), 1);  // found before the bad item

  DictItem* alias = bad;
  EXPECT_EQ(DictItemFree(&alias, err_), 0);
  ExpectError(err::kUnknownValueType, 187);
  EXPECT_EQ(alias, bad);
  bad->type = kDictItemU32;  // repaired, so that the fixture can destroy it
}

TEST_F(TypedDictTest, ItemFunctionsCheckArgumentsWithoutClearingRecord) {
  DictItem* item = reinterpret_cast<DictItem*>(0x1);
  const Case cases[] = {
      {"CreateU32 null out", [&] { return DictItemCreateU32(nullptr, "k", 1, err_); },
       err::kInternalArgument, 205},
      {"CreateU32 null key", [&] { return DictItemCreateU32(&item, nullptr, 1, err_); },
       err::kInternalArgument, 205},
      {"CreateString null key", [&] { return DictItemCreateString(&item, nullptr, "v", err_); },
       err::kInternalArgument, 236},
      {"CreateString null value", [&] { return DictItemCreateString(&item, "k", nullptr, err_); },
       err::kInternalArgument, 135},
      {"FreeU32Payload", [&] { return DictItemFreeU32Payload(nullptr, err_); },
       err::kInternalArgument, 61},
      {"FreeStringPayload", [&] { return DictItemFreeStringPayload(nullptr, err_); },
       err::kInternalArgument, 109},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrClear(err_);
    EXPECT_EQ(c.call(), 0);
    ExpectError(c.code, c.line);
  }
  EXPECT_EQ(item, nullptr);

  ErrSet(err_, err::kIndexOutOfBounds, 0, 1, 1);
  ASSERT_EQ(DictItemCreateString(&item, "k", "v", err_), 1);
  EXPECT_EQ(item->type, std::uint32_t{kDictItemString});
  EXPECT_STREQ(item->payload.string->key, "k");
  EXPECT_STREQ(item->payload.string->value, "v");
  ASSERT_EQ(DictItemFree(&item, err_), 1);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(ErrGetCode(err_), err::kIndexOutOfBounds);
}

// Every allocation of item creation and adding may fail, the growth of a full item array
// included: nothing may leak and the dictionary must stay as it was.
TEST_F(TypedDictTest, HeapExhaustionAtEveryStepLeavesNothingBehind) {
  for (std::uint32_t i = 0; i < 10; ++i) {
    ASSERT_EQ(DictAddU32(dict_, std::to_string(i).c_str(), i, err_), 1);
  }
  DictItem* item = nullptr;
  struct Step {
    const char* name;
    std::function<int()> attempt;
    std::function<void()> undo;
    bool makes_item;
  };
  const Step steps[] = {
      {"CreateU32", [&] { return DictItemCreateU32(&item, "key", 1, err_); },
       [&] { DictItemFree(&item, err_); }, true},
      {"CreateString", [&] { return DictItemCreateString(&item, "key", "value", err_); },
       [&] { DictItemFree(&item, err_); }, true},
      {"AddU32", [&] { return DictAddU32(dict_, "new", 1, err_); },
       [&] { DictRemove(dict_, "new", err_); }, false},
      {"AddString", [&] { return DictAddString(dict_, "new", "v", err_); },
       [&] { DictRemove(dict_, "new", err_); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::uint32_t before = TrackedGetBytesInUse();
    long successes = 0;
    for (;; ++successes) {
      ErrClear(err_);
      item = reinterpret_cast<DictItem*>(0x1);
      int ok = 0;
      {
        plat::testing::HeapFailureScope fail(successes);
        ok = step.attempt();
      }
      if (ok) break;
      if (step.makes_item) {
        EXPECT_EQ(item, nullptr);
      }
      EXPECT_EQ(ErrGetCode(err_), err::kOutOfMemory);
      EXPECT_EQ(TrackedGetBytesInUse(), before) << "after " << successes << " allocations";
      EXPECT_EQ(Count(), 10u);
    }
    EXPECT_GT(successes, 0);
    step.undo();
  }
}

TEST_F(TypedDictTest, DestroyFreesAllItems) {
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(DictAddString(dict_, std::to_string(i).c_str(), "value", err_), 1);
  }
  ASSERT_EQ(DictDestroy(&dict_, err_), 1);
  EXPECT_EQ(dict_, nullptr);
}

}  // namespace

namespace {

std::string Numbered(const char* prefix, int number) {
  std::string key = prefix;
  key += std::to_string(number);
  return key;
}

// A dictionary large enough to be searched through its key table: every key is found at its
// place in insertion order through adds, removals from the front and the middle, a shrink
// below the table's size and growth past it again.
TEST_F(TypedDictTest, LargeDictionaryFindsEveryKeyAtItsPlaceInOrder) {
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back(Numbered("key-", i * 37 % 1000));
  const auto expect_all = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(Count(), keys.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
      std::uint32_t index = 99999;
      ASSERT_EQ(DictFindKey(dict_, keys[i].c_str(), &index, err_), 1) << keys[i];
      EXPECT_EQ(index, i);
      EXPECT_EQ(KeyAt(i), keys[i]);
    }
    std::uint32_t index = 0;
    EXPECT_EQ(DictFindKey(dict_, "absent", &index, err_), 0);
    ExpectError(err::kKeyNotFound, 317);
  };
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(i % 2 == 0 ? DictAddU32(dict_, keys[i].c_str(), i, err_)
                         : DictAddString(dict_, keys[i].c_str(), "v", err_),
              1);
  }
  expect_all("after adds");
  EXPECT_EQ(DictAddU32(dict_, keys[150].c_str(), 1, err_), 0);
  ExpectError(err::kKeyExists, 526);

  ASSERT_EQ(DictRemoveAt(dict_, 0, err_), 1);
  ASSERT_EQ(DictRemove(dict_, keys[100].c_str(), err_), 1);
  keys.erase(keys.begin() + 100);
  keys.erase(keys.begin());
  expect_all("after removals");

  while (keys.size() > 5) {
    ASSERT_EQ(DictRemove(dict_, keys.back().c_str(), err_), 1);
    keys.pop_back();
  }
  expect_all("shrunk");
  for (int i = 0; i < 100; ++i) {
    keys.push_back(Numbered("again-", i));
    ASSERT_EQ(DictAddU32(dict_, keys.back().c_str(), 1, err_), 1);
  }
  expect_all("grown again");
  std::uint32_t value = 0;
  ASSERT_EQ(DictSetU32(dict_, "again-70", 70, err_), 1);
  ASSERT_EQ(DictGetU32(dict_, "again-70", &value, err_), 1);
  EXPECT_EQ(value, 70u);
}

// An item array changed from outside is searched in order, as a small one is: an item of
// unknown type is reported for a key behind it or a missing key.
TEST_F(TypedDictTest, LargeDictionaryChangedFromOutsideIsSearchedInOrder) {
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(DictAddU32(dict_, Numbered("k", i).c_str(), i, err_), 1);
  }
  DictItem* bad = nullptr;
  ASSERT_EQ(DictItemCreateU32(&bad, "bad", 2, err_), 1);
  ASSERT_EQ(PtrArrayAppend(dict_->items, bad, nullptr, err_), 1);
  bad->type = 9;
  std::uint32_t index = 0;
  EXPECT_EQ(DictFindKey(dict_, "zzz", &index, err_), 0);
  ExpectError(err::kUnknownValueType, 305);
  ASSERT_EQ(DictFindKey(dict_, "k99", &index, err_), 1);
  EXPECT_EQ(index, 99u);
  bad->type = kDictItemU32;
  ASSERT_EQ(DictFindKey(dict_, "bad", &index, err_), 1);
  EXPECT_EQ(index, 100u);
}

// Without room for its key table a large dictionary still adds, and finds by searching in order.
TEST_F(TypedDictTest, LargeDictionaryWithoutRoomForItsTableStillAddsAndFinds) {
  for (int i = 0; i < 31; ++i) {
    ASSERT_EQ(DictAddU32(dict_, Numbered("k", i).c_str(), i, err_), 1);
  }
  const std::uint32_t before = TrackedGetBytesInUse();
  for (long successes = 0;; ++successes) {
    SCOPED_TRACE(successes);
    ErrClear(err_);
    int ok = 0;
    {
      plat::testing::HeapFailureScope fail(successes);
      ok = DictAddU32(dict_, "k31", 31, err_);
    }
    if (!ok) {
      EXPECT_EQ(TrackedGetBytesInUse(), before);
      EXPECT_EQ(Count(), 31u);
      continue;
    }
    EXPECT_EQ(dict_->index, nullptr);  // the first add to succeed had only its table refused
    std::uint32_t index = 0;
    for (int i = 0; i < 32; ++i) {
      ASSERT_EQ(DictFindKey(dict_, Numbered("k", i).c_str(), &index, err_), 1);
      EXPECT_EQ(index, static_cast<std::uint32_t>(i));
    }
    ASSERT_EQ(DictAddU32(dict_, "k32", 32, err_), 1);
    EXPECT_NE(dict_->index, nullptr);
    ASSERT_EQ(DictFindKey(dict_, "k32", &index, err_), 1);
    EXPECT_EQ(index, 32u);
    break;
  }
}

}  // namespace
