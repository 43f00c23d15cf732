#include "services/core/ptr_array.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"

namespace {

// Items are tracked-heap boxes: a value to order by and a tag to tell equal values apart.
struct Box {
  int value;
  int tag;
};

Box* NewBox(int value, int tag = 0) {
  auto* box = static_cast<Box*>(TrackedAlloc(sizeof(Box), nullptr));
  box->value = value;
  box->tag = tag;
  return box;
}

const Box* AsBox(const void* item) {
  return static_cast<const Box*>(item);
}

struct Calls {
  int copies = 0;
  int destroys = 0;
  int fail_copy_of = -1;     // the copy callback fails for this value
  int fail_destroy_of = -1;  // the destroy callback fails for this value
  std::vector<int> destroyed;
  void** last_slot = nullptr;
  ErrorRecord* last_err = nullptr;
  PtrArray* last_array = nullptr;
};
Calls g_calls;

void* CopyBox(void* item, ErrorRecord* /*err*/) {
  const Box* box = AsBox(item);
  if (box->value == g_calls.fail_copy_of) return nullptr;
  ++g_calls.copies;
  return NewBox(box->value, box->tag);
}

int DestroyBox(void** slot, ErrorRecord* err, PtrArray* array) {
  g_calls.last_slot = slot;
  g_calls.last_err = err;
  g_calls.last_array = array;
  Box* box = static_cast<Box*>(*slot);
  if (box->value == g_calls.fail_destroy_of) {
    return ErrSet(err, err::kInUse, 0, unit::kPtrArray, 1);
  }
  ++g_calls.destroys;
  g_calls.destroyed.push_back(box->value);
  TrackedFree(box);  // leaves the slot to the array
  return 1;
}

std::int32_t CompareBox(const void* a, const void* b) {
  const int x = AsBox(a)->value;
  const int y = AsBox(b)->value;
  return (x > y) - (x < y);
}

std::vector<int> Values(const PtrArray* array) {
  std::vector<int> values;
  for (std::uint32_t i = 0; i < array->count; ++i) values.push_back(AsBox(array->items[i])->value);
  return values;
}

class PtrArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = Calls{};
    ASSERT_EQ(ErrCreate(&err_, 0), 1);
  }
  void TearDown() override {
    g_calls.fail_destroy_of = -1;
    if (array_ != nullptr) {
      EXPECT_EQ(PtrArrayDestroy(&array_, err_), 1);
    }
    ErrDestroy(&err_);
  }

  // An array that owns tracked boxes (copied in when `copying`), ordered by value.
  void MakeOwning(bool copying, PtrArrayCompareFn compare = CompareBox) {
    ASSERT_EQ(PtrArrayCreate(&array_, copying ? CopyBox : nullptr, DestroyBox, compare, 0, err_),
              1);
  }
  void AppendBoxes(std::initializer_list<int> values) {
    for (int v : values) ASSERT_EQ(PtrArrayAppendEx(array_, NewBox(v), nullptr, 1, err_), 1);
  }
  void ExpectError(std::uint32_t code, std::uint16_t line) {
    EXPECT_EQ(ErrGetCode(err_), code);
    EXPECT_EQ(ErrGetUnit(err_), unit::kPtrArray);
    EXPECT_EQ(ErrGetLine(err_), line);
  }

  ErrorRecord* err_ = nullptr;
  PtrArray* array_ = nullptr;
};

TEST_F(PtrArrayTest, CreateKeepsCallbacksAndUserValue) {
  ASSERT_EQ(PtrArrayCreate(&array_, CopyBox, DestroyBox, CompareBox, 0x1122334455667788u, err_), 1);
  EXPECT_EQ(array_->copy, &CopyBox);
  EXPECT_EQ(array_->destroy, &DestroyBox);
  EXPECT_EQ(array_->compare, &CompareBox);
  EXPECT_EQ(array_->user_value, 0x1122334455667788u);
  EXPECT_EQ(array_->count, 0u);
  EXPECT_EQ(array_->capacity, 0u);
  EXPECT_EQ(array_->items, nullptr);
}

TEST_F(PtrArrayTest, CreateRefusesNullOutAndCopyWithoutDestroy) {
  EXPECT_EQ(PtrArrayCreate(nullptr, nullptr, nullptr, nullptr, 0, err_), 0);
  ExpectError(err::kInternalArgument, 58);

  ErrClear(err_);
  PtrArray* out = reinterpret_cast<PtrArray*>(0x1);
  EXPECT_EQ(PtrArrayCreate(&out, CopyBox, nullptr, nullptr, 0, err_), 0);
  ExpectError(err::kInternalArgument, 58);
  EXPECT_EQ(out, nullptr);
}

// Every argument check, with its code and line.
TEST_F(PtrArrayTest, ArgumentErrors) {
  MakeOwning(false);
  AppendBoxes({1, 2});
  PtrArray unsorted{};
  std::uint32_t pos = 0;
  PtrArray* clone = nullptr;
  struct Case {
    const char* name;
    std::function<int()> call;
    std::uint32_t code;
    std::uint16_t line;
  };
  const Case cases[] = {
      {"destroy null pointer", [&] { return PtrArrayDestroy(nullptr, err_); },
       err::kInternalArgument, 89},
      {"get null array", [&] { return PtrArrayGet(nullptr, 0, err_) != nullptr; },
       err::kInternalArgument, 145},
      {"get index == count", [&] { return PtrArrayGet(array_, 2, err_) != nullptr; },
       err::kIndexOutOfBounds, 151},
      {"reserve not larger", [&] { return PtrArrayReserve(array_, array_->capacity, err_); },
       err::kInternalArgument, 180},
      {"reserve null array", [&] { return PtrArrayReserve(nullptr, 10, err_); },
       err::kInternalArgument, 180},
      {"append null array", [&] { return PtrArrayAppend(nullptr, array_, nullptr, err_); },
       err::kInternalArgument, 215},
      {"append null item", [&] { return PtrArrayAppend(array_, nullptr, nullptr, err_); },
       err::kInternalArgument, 215},
      {"bsearch null array", [&] { return PtrArrayBSearch(nullptr, array_, 0, 0, &pos, err_); },
       err::kInternalArgument, 304},
      {"bsearch null out", [&] { return PtrArrayBSearch(array_, array_, 0, 2, nullptr, err_); },
       err::kInternalArgument, 304},
      {"bsearch high > count", [&] { return PtrArrayBSearch(array_, array_, 0, 3, &pos, err_); },
       err::kInternalArgument, 304},
      {"bsearch no compare", [&] { return PtrArrayBSearch(&unsorted, array_, 0, 0, &pos, err_); },
       err::kInternalArgument, 304},
      {"insert null array", [&] { return PtrArrayInsertSorted(nullptr, array_, nullptr, err_); },
       err::kInternalArgument, 215},
      {"insert null item", [&] { return PtrArrayInsertSorted(array_, nullptr, nullptr, err_); },
       err::kInternalArgument, 215},
      {"insert no compare", [&] { return PtrArrayInsertSorted(&unsorted, array_, nullptr, err_); },
       err::kInternalArgument, 399},
      {"remove null array", [&] { return PtrArrayRemoveAt(nullptr, 0, err_); },
       err::kInternalArgument, 478},
      {"remove index == count", [&] { return PtrArrayRemoveAt(array_, 2, err_); },
       err::kRemoveIndex, 484},
      {"clone null source", [&] { return PtrArrayClone(nullptr, &clone, err_); },
       err::kInternalArgument, 641},
      {"clone null out", [&] { return PtrArrayClone(array_, nullptr, err_); },
       err::kInternalArgument, 641},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrClear(err_);
    EXPECT_EQ(c.call(), 0);
    ExpectError(c.code, c.line);
  }
  EXPECT_EQ(Values(array_), (std::vector<int>{1, 2}));
  EXPECT_EQ(g_calls.destroys, 0);
}

TEST_F(PtrArrayTest, NullArrayGettersAndDestroy) {
  EXPECT_EQ(PtrArrayGetCount(nullptr), 0u);
  EXPECT_EQ(PtrArrayHasCopy(nullptr), 0);
  EXPECT_EQ(PtrArrayIsSorted(nullptr), 0);
  EXPECT_EQ(PtrArrayAdoptsItems(nullptr), 0);
  PtrArray* none = nullptr;
  EXPECT_EQ(PtrArrayDestroy(&none, err_), 1);
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

TEST_F(PtrArrayTest, CallbackPredicates) {
  struct Case {
    PtrArrayCopyFn copy;
    PtrArrayDestroyFn destroy;
    PtrArrayCompareFn compare;
    int has_copy, is_sorted, adopts;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 0, 0, 0},       {nullptr, DestroyBox, nullptr, 0, 0, 1},
      {CopyBox, DestroyBox, nullptr, 1, 0, 0},    {nullptr, nullptr, CompareBox, 0, 1, 0},
      {CopyBox, DestroyBox, CompareBox, 1, 1, 0},
  };
  for (const Case& c : cases) {
    PtrArray* a = nullptr;
    ASSERT_EQ(PtrArrayCreate(&a, c.copy, c.destroy, c.compare, 0, err_), 1);
    EXPECT_EQ(PtrArrayHasCopy(a), c.has_copy);
    EXPECT_EQ(PtrArrayIsSorted(a), c.is_sorted);
    EXPECT_EQ(PtrArrayAdoptsItems(a), c.adopts);
    EXPECT_EQ(PtrArrayDestroy(&a, err_), 1);
  }
}

TEST_F(PtrArrayTest, AppendGrowsByTenSlots) {
  MakeOwning(false);
  for (int i = 0; i < 21; ++i) {
    std::uint32_t index = 99;
    ASSERT_EQ(PtrArrayAppend(array_, NewBox(i), &index, err_), 1);
    EXPECT_EQ(index, static_cast<std::uint32_t>(i));
    EXPECT_EQ(array_->capacity, (static_cast<std::uint32_t>(i) / 10 + 1) * 10) << "item " << i;
  }
  EXPECT_EQ(PtrArrayGetCount(array_), 21u);
  for (std::uint32_t i = 21; i < array_->capacity; ++i) EXPECT_EQ(array_->items[i], nullptr);
  EXPECT_EQ(AsBox(PtrArrayGet(array_, 20, err_))->value, 20);
}

TEST_F(PtrArrayTest, AppendStoresCopyUnlessNoCopyFlag) {
  MakeOwning(true);
  Box* original = NewBox(7);
  ASSERT_EQ(PtrArrayAppend(array_, original, nullptr, err_), 1);
  EXPECT_NE(array_->items[0], original);
  EXPECT_EQ(AsBox(array_->items[0])->value, 7);
  EXPECT_EQ(g_calls.copies, 1);

  ASSERT_EQ(PtrArrayAppendEx(array_, original, nullptr, 1, err_), 1);  // taken over
  EXPECT_EQ(array_->items[1], original);
  EXPECT_EQ(g_calls.copies, 1);
}

TEST_F(PtrArrayTest, FailedCopyLeavesArrayUnchanged) {
  MakeOwning(true);
  AppendBoxes({1, 3});
  Box key{2, 0};
  g_calls.fail_copy_of = 2;
  std::uint32_t index = 99;
  EXPECT_EQ(PtrArrayAppend(array_, &key, &index, err_), 0);
  EXPECT_EQ(PtrArrayInsertSorted(array_, &key, &index, err_), 0);
  EXPECT_EQ(index, 99u);
  EXPECT_EQ(Values(array_), (std::vector<int>{1, 3}));
  EXPECT_EQ(array_->items[2], nullptr);
}

TEST_F(PtrArrayTest, GrowthFailureReportsAllocatorErrorAndLeavesArrayUnchanged) {
  MakeOwning(false);
  AppendBoxes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  void** items = array_->items;
  Box* extra = NewBox(11);
  {
    plat::testing::HeapFailureScope fail(0);
    EXPECT_EQ(PtrArrayAppend(array_, extra, nullptr, err_), 0);
    EXPECT_EQ(ErrGetCode(err_), err::kOutOfMemory);
    EXPECT_EQ(ErrGetUnit(err_), unit::kHeap);
    ErrClear(err_);
    EXPECT_EQ(PtrArrayInsertSorted(array_, extra, nullptr, err_), 0);
    EXPECT_EQ(ErrGetCode(err_), err::kOutOfMemory);
  }
  EXPECT_EQ(array_->items, items);
  EXPECT_EQ(array_->capacity, 10u);
  EXPECT_EQ(Values(array_), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  TrackedFree(extra);
}

// A capacity whose slot block does not fit in 32 bits must not wrap to a small block.
TEST_F(PtrArrayTest, ReserveBeyondAddressableSizeFails) {
  MakeOwning(false);
  AppendBoxes({1});
  EXPECT_EQ(PtrArrayReserve(array_, 0x20000000u, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kOutOfMemory);
  EXPECT_EQ(array_->capacity, 10u);
  EXPECT_EQ(Values(array_), (std::vector<int>{1}));
}

TEST_F(PtrArrayTest, ReserveMovesItemsIntoZeroedSlots) {
  MakeOwning(false);
  AppendBoxes({4, 5});
  ASSERT_EQ(PtrArrayReserve(array_, 25, err_), 1);
  EXPECT_EQ(array_->capacity, 25u);
  EXPECT_EQ(Values(array_), (std::vector<int>{4, 5}));
  for (std::uint32_t i = 2; i < 25; ++i) EXPECT_EQ(array_->items[i], nullptr);
}

TEST_F(PtrArrayTest, InsertSortedKeepsArrivalOrderOfEqualItems) {
  MakeOwning(false);
  const int values[] = {5, 3, 5, 4};
  for (int tag = 0; tag < 4; ++tag) {
    ASSERT_EQ(PtrArrayInsertSorted(array_, NewBox(values[tag], tag), nullptr, err_), 1);
  }
  EXPECT_EQ(Values(array_), (std::vector<int>{3, 4, 5, 5}));
  EXPECT_EQ(AsBox(array_->items[2])->tag, 0);
  EXPECT_EQ(AsBox(array_->items[3])->tag, 2);  // the second 5 at index 3

  std::uint32_t index = 99;
  ASSERT_EQ(PtrArrayInsertSorted(array_, NewBox(4, 9), &index, err_), 1);
  EXPECT_EQ(index, 2u);
  ASSERT_EQ(PtrArrayInsertSorted(array_, NewBox(1), &index, err_), 1);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(Values(array_), (std::vector<int>{1, 3, 4, 4, 5, 5}));
}

TEST_F(PtrArrayTest, InsertSortedStoresCopy) {
  MakeOwning(true);
  Box key{2, 0};
  ASSERT_EQ(PtrArrayInsertSorted(array_, &key, nullptr, err_), 1);
  EXPECT_NE(array_->items[0], &key);
  EXPECT_EQ(AsBox(array_->items[0])->value, 2);
}

TEST_F(PtrArrayTest, BSearchFindsFirstGreaterPositionWithinRange) {
  MakeOwning(false);
  AppendBoxes({1, 3, 3, 5, 7});
  struct Case {
    int key;
    std::uint32_t low, high, position;
  };
  const Case cases[] = {
      {0, 0, 5, 0}, {3, 0, 5, 3}, {4, 0, 5, 3},
      {7, 0, 5, 5}, {9, 0, 5, 5}, {0, 2, 5, 2},  // never below low
      {9, 0, 2, 2},                              // never above high
      {3, 4, 4, 4},                              // empty range
  };
  for (const Case& c : cases) {
    Box key{c.key, 0};
    std::uint32_t position = 99;
    EXPECT_EQ(PtrArrayBSearch(array_, &key, c.low, c.high, &position, err_), 1);
    EXPECT_EQ(position, c.position) << "key " << c.key << " in [" << c.low << "," << c.high << ")";
  }
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

TEST_F(PtrArrayTest, BSearchStopsWithoutErrorAtNullSlot) {
  MakeOwning(false);
  AppendBoxes({1, 2, 3});
  void* held = array_->items[1];
  array_->items[1] = nullptr;
  Box key{2, 0};
  std::uint32_t position = 0;
  EXPECT_EQ(PtrArrayBSearch(array_, &key, 0, 3, &position, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0u);
  array_->items[1] = held;
}

TEST_F(PtrArrayTest, RemoveAtDestroysItemAndClosesGap) {
  MakeOwning(false);
  AppendBoxes({1, 2, 3});
  void** expected_slot = &array_->items[1];
  ASSERT_EQ(PtrArrayRemoveAt(array_, 1, err_), 1);
  EXPECT_EQ(g_calls.last_slot, expected_slot);
  EXPECT_EQ(g_calls.last_err, err_);
  EXPECT_EQ(g_calls.last_array, array_);
  EXPECT_EQ(g_calls.destroyed, (std::vector<int>{2}));
  EXPECT_EQ(Values(array_), (std::vector<int>{1, 3}));
  EXPECT_EQ(array_->items[2], nullptr);

  ASSERT_EQ(PtrArrayRemoveAt(array_, 1, err_), 1);  // the last item
  EXPECT_EQ(Values(array_), (std::vector<int>{1}));
  EXPECT_EQ(array_->items[1], nullptr);
}

TEST_F(PtrArrayTest, RemoveAtWithoutDestroyCallbackOnlyDropsPointer) {
  Box a{1, 0}, b{2, 0};
  ASSERT_EQ(PtrArrayCreate(&array_, nullptr, nullptr, nullptr, 0, err_), 1);
  ASSERT_EQ(PtrArrayAppend(array_, &a, nullptr, err_), 1);
  ASSERT_EQ(PtrArrayAppend(array_, &b, nullptr, err_), 1);
  ASSERT_EQ(PtrArrayRemoveAt(array_, 0, err_), 1);
  EXPECT_EQ(array_->count, 1u);
  EXPECT_EQ(array_->items[0], &b);
}

TEST_F(PtrArrayTest, FailedDestroyCallbackKeepsItemOnRemove) {
  MakeOwning(false);
  AppendBoxes({1, 2, 3});
  g_calls.fail_destroy_of = 2;
  EXPECT_EQ(PtrArrayRemoveAt(array_, 1, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kInUse);
  EXPECT_EQ(Values(array_), (std::vector<int>{1, 2, 3}));
}

TEST_F(PtrArrayTest, DestroyCallsDestroyForEveryItemInOrder) {
  MakeOwning(false);
  AppendBoxes({4, 2, 9});
  ASSERT_EQ(PtrArrayDestroy(&array_, err_), 1);
  EXPECT_EQ(array_, nullptr);
  EXPECT_EQ(g_calls.destroyed, (std::vector<int>{4, 2, 9}));
  EXPECT_EQ(g_calls.last_err, err_);
}

// After a destroy stopped by a failing callback, a second destroy must not destroy the items
// the first one already freed.
TEST_F(PtrArrayTest, DestroyAfterPartialFailureFreesNothingTwice) {
  MakeOwning(false);
  AppendBoxes({1, 2, 3});
  g_calls.fail_destroy_of = 2;
  EXPECT_EQ(PtrArrayDestroy(&array_, err_), 0);
  ASSERT_NE(array_, nullptr);
  EXPECT_EQ(ErrGetCode(err_), err::kInUse);
  EXPECT_EQ(g_calls.destroyed, (std::vector<int>{1}));
  EXPECT_EQ(array_->items[0], nullptr);

  g_calls.fail_destroy_of = -1;
  ASSERT_EQ(PtrArrayDestroy(&array_, err_), 1);
  EXPECT_EQ(g_calls.destroyed, (std::vector<int>{1, 2, 3}));
}

TEST_F(PtrArrayTest, CloneCopiesItemsCallbacksAndUserValue) {
  ASSERT_EQ(PtrArrayCreate(&array_, CopyBox, DestroyBox, CompareBox, 42, err_), 1);
  AppendBoxes({1, 2, 3});
  PtrArray* clone = nullptr;
  ASSERT_EQ(PtrArrayClone(array_, &clone, err_), 1);
  EXPECT_EQ(clone->copy, &CopyBox);
  EXPECT_EQ(clone->destroy, &DestroyBox);
  EXPECT_EQ(clone->compare, &CompareBox);
  EXPECT_EQ(clone->user_value, 42u);
  EXPECT_EQ(Values(clone), (std::vector<int>{1, 2, 3}));
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_NE(clone->items[i], array_->items[i]);
  EXPECT_EQ(PtrArrayEqual(array_, clone), 0);
  EXPECT_EQ(PtrArrayDestroy(&clone, err_), 1);
}

TEST_F(PtrArrayTest, CloneWithoutCopyCallbackSharesPointers) {
  Box a{1, 0}, b{2, 0};
  ASSERT_EQ(PtrArrayCreate(&array_, nullptr, nullptr, nullptr, 7, err_), 1);
  ASSERT_EQ(PtrArrayAppend(array_, &a, nullptr, err_), 1);
  ASSERT_EQ(PtrArrayAppend(array_, &b, nullptr, err_), 1);
  PtrArray* clone = nullptr;
  ASSERT_EQ(PtrArrayClone(array_, &clone, err_), 1);
  EXPECT_EQ(clone->items[0], &a);
  EXPECT_EQ(clone->items[1], &b);
  EXPECT_EQ(clone->count, 2u);
  EXPECT_EQ(PtrArrayEqual(array_, clone), 0);
  EXPECT_EQ(PtrArrayDestroy(&clone, err_), 1);
}

TEST_F(PtrArrayTest, CloneFailureDestroysPartialCopyOnly) {
  MakeOwning(true);
  AppendBoxes({1, 2, 3, 4});
  g_calls.fail_copy_of = 3;
  PtrArray* clone = reinterpret_cast<PtrArray*>(0x1);
  EXPECT_EQ(PtrArrayClone(array_, &clone, err_), 0);
  EXPECT_EQ(clone, nullptr);
  EXPECT_EQ(g_calls.destroyed, (std::vector<int>{1, 2}));  // the two copies made
  EXPECT_EQ(Values(array_), (std::vector<int>{1, 2, 3, 4}));
}

// An array that adopts its items clones to the same pointers: a clone that fails part way
// must not destroy items the source still holds.
TEST_F(PtrArrayTest, CloneOfAdoptingArrayFailingUnderHeapExhaustionKeepsSourceItems) {
  MakeOwning(false);
  AppendBoxes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  for (long successes = 0;; ++successes) {
    PtrArray* clone = nullptr;
    int ok = 0;
    {
      plat::testing::HeapFailureScope fail(successes);
      ok = PtrArrayClone(array_, &clone, err_);
    }
    if (ok) {
      clone->destroy = nullptr;  // the items belong to the source
      EXPECT_EQ(PtrArrayDestroy(&clone, err_), 1);
      break;
    }
    EXPECT_EQ(clone, nullptr);
    EXPECT_EQ(ErrGetCode(err_), err::kOutOfMemory);
    EXPECT_EQ(g_calls.destroys, 0) << "after " << successes << " allocations";
    ErrClear(err_);
  }
  EXPECT_EQ(Values(array_), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST_F(PtrArrayTest, Equality) {
  Box one{1, 0}, other_one{1, 1}, two{2, 0};
  auto make = [&](PtrArrayCompareFn compare, std::vector<Box*> items) {
    PtrArray* a = nullptr;
    PtrArrayCreate(&a, nullptr, nullptr, compare, 0, err_);
    for (Box* item : items) PtrArrayAppend(a, item, nullptr, err_);
    return a;
  };
  struct Case {
    const char* name;
    PtrArray* a;
    PtrArray* b;
    int result;
  };
  std::vector<PtrArray*> made;
  auto keep = [&](PtrArray* a) {
    made.push_back(a);
    return a;
  };
  PtrArray* some = keep(make(nullptr, {&one}));
  const Case cases[] = {
      {"both null", nullptr, nullptr, 0},
      {"a null", nullptr, some, 1},
      {"b null", some, nullptr, 1},
      {"both empty", keep(make(nullptr, {})), keep(make(CompareBox, {})), 0},
      {"different counts", keep(make(nullptr, {&one, &two})), some, 1},
      {"same pointers, no compare", keep(make(nullptr, {&one, &two})),
       keep(make(nullptr, {&one, &two})), 0},
      {"equal values, no compare", some, keep(make(nullptr, {&other_one})), 1},
      {"equal values by a's compare", keep(make(CompareBox, {&one, &two})),
       keep(make(nullptr, {&other_one, &two})), 0},
      {"different values by compare", keep(make(CompareBox, {&one, &one})),
       keep(make(nullptr, {&one, &two})), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(PtrArrayEqual(c.a, c.b), c.result) << c.name;
  for (PtrArray* a : made) PtrArrayDestroy(&a, err_);
}

TEST_F(PtrArrayTest, OperationsDoNotClearRecord) {
  ErrSet(err_, err::kInternalArgument, 0, 99, 1);
  MakeOwning(false);
  AppendBoxes({1});
  EXPECT_NE(PtrArrayGet(array_, 0, err_), nullptr);
  EXPECT_EQ(ErrGetCode(err_), err::kInternalArgument);
  EXPECT_EQ(ErrGetUnit(err_), 99);
}

}  // namespace
