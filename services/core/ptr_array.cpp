#include "services/core/ptr_array.h"

#include <cstring>

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"

namespace {

constexpr ErrorSite kSite{unit::kPtrArray};

constexpr std::uint16_t kLineCreate = 58;
constexpr std::uint16_t kLineDestroy = 89;
constexpr std::uint16_t kLineGetNull = 145;
constexpr std::uint16_t kLineGetIndex = 151;
constexpr std::uint16_t kLineReserve = 180;
constexpr std::uint16_t kLineAdd = 215;
constexpr std::uint16_t kLineBSearch = 304;
constexpr std::uint16_t kLineNoCompare = 399;
constexpr std::uint16_t kLineRemoveNull = 478;
constexpr std::uint16_t kLineRemoveIndex = 484;
constexpr std::uint16_t kLineClone = 641;

constexpr std::uint32_t kGrowth = 10;

// The slot block of `slots` pointers: its size in bytes, or the largest size for a count whose
// block does not fit in 32 bits, which the allocator refuses like an exhausted heap (the
// product must never wrap to a small block).
std::uint32_t SlotBytes(std::uint64_t slots) {
  const std::uint64_t bytes = slots * sizeof(void*);
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(bytes);
}

// Gives the array `new_capacity` slots. The first block is exact; a block that grows keeps its
// items where they are whenever the heap has the room, and asks for `room_slots` when they must
// move, so that growth by a fixed step does not copy the items each time.
int Resize(PtrArray* array, std::uint32_t new_capacity, std::uint64_t room_slots,
           ErrorRecord* err) {
  const std::uint32_t size = SlotBytes(new_capacity);
  void* items = array->items == nullptr
                    ? TrackedAllocZero(size, err)
                    : TrackedGrowZero(array->items, size, SlotBytes(room_slots), err);
  if (items == nullptr) return 0;
  array->items = static_cast<void**>(items);
  array->capacity = new_capacity;
  return 1;
}

// Callers see the capacity step by 10; underneath, the block's room grows by half.
int GrowIfFull(PtrArray* array, ErrorRecord* err) {
  if (array->count < array->capacity) return 1;
  const std::uint32_t capacity = array->capacity + kGrowth;
  if (capacity <= array->capacity) return kSite.MissingInternal(kLineReserve, err);
  return Resize(array, capacity, std::uint64_t{capacity} + capacity / 2, err);
}

}  // namespace

int PtrArrayCreate(PtrArray** out, PtrArrayCopyFn copy, PtrArrayDestroyFn destroy,
                   PtrArrayCompareFn compare, std::uint64_t user_value, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || (copy != nullptr && destroy == nullptr)) {
    return kSite.MissingInternal(kLineCreate, err);
  }
  auto* array = static_cast<PtrArray*>(TrackedAllocZero(sizeof(PtrArray), err));
  if (array == nullptr) return 0;
  array->copy = copy;
  array->destroy = destroy;
  array->compare = compare;
  array->user_value = user_value;
  *out = array;
  return 1;
}

int PtrArrayDestroy(PtrArray** array, ErrorRecord* err) {
  if (array == nullptr) return kSite.MissingInternal(kLineDestroy, err);
  PtrArray* a = *array;
  if (a == nullptr) return 1;
  if (a->destroy != nullptr) {
    for (std::uint32_t i = 0; i < a->count; ++i) {
      if (a->items[i] == nullptr) continue;  // destroyed by an earlier, interrupted call
      if (!a->destroy(&a->items[i], err, a)) return 0;
      a->items[i] = nullptr;
    }
  }
  TrackedFree(a->items);
  TrackedFree(a);
  *array = nullptr;
  return 1;
}

std::uint32_t PtrArrayGetCount(const PtrArray* array) {
  return array == nullptr ? 0 : array->count;
}

void* PtrArrayGet(const PtrArray* array, std::uint32_t index, ErrorRecord* err) {
  if (array == nullptr) {
    kSite.MissingInternal(kLineGetNull, err);
    return nullptr;
  }
  if (index >= array->count) {
    kSite.Fail(err::kIndexOutOfBounds, kLineGetIndex, err);
    return nullptr;
  }
  return array->items[index];
}

int PtrArrayReserve(PtrArray* array, std::uint32_t new_capacity, ErrorRecord* err) {
  if (array == nullptr || new_capacity <= array->capacity) {
    return kSite.MissingInternal(kLineReserve, err);
  }
  return Resize(array, new_capacity, new_capacity, err);
}

int PtrArrayAppendEx(PtrArray* array, void* item, std::uint32_t* index, std::uint32_t no_copy,
                     ErrorRecord* err) {
  if (array == nullptr || item == nullptr) return kSite.MissingInternal(kLineAdd, err);
  if (!GrowIfFull(array, err)) return 0;
  void* stored = (array->copy != nullptr && no_copy == 0) ? array->copy(item, err) : item;
  if (stored == nullptr) return 0;
  array->items[array->count] = stored;
  if (index != nullptr) *index = array->count;
  ++array->count;
  return 1;
}

int PtrArrayAppend(PtrArray* array, void* item, std::uint32_t* index, ErrorRecord* err) {
  return PtrArrayAppendEx(array, item, index, 0, err);
}

int PtrArrayBSearch(const PtrArray* array, const void* key, std::uint32_t low, std::uint32_t high,
                    std::uint32_t* position, ErrorRecord* err) {
  if (array == nullptr || position == nullptr || high > array->count || array->compare == nullptr) {
    return kSite.MissingInternal(kLineBSearch, err);
  }
  *position = low;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    const void* item = array->items[middle];
    if (item == nullptr) return 0;
    if (array->compare(item, key) <= 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
    *position = low;
  }
  return 1;
}

int PtrArrayInsertSorted(PtrArray* array, void* item, std::uint32_t* index, ErrorRecord* err) {
  if (array == nullptr || item == nullptr) return kSite.MissingInternal(kLineAdd, err);
  if (array->compare == nullptr) return kSite.MissingInternal(kLineNoCompare, err);
  if (!GrowIfFull(array, err)) return 0;
  std::uint32_t position = 0;
  if (!PtrArrayBSearch(array, item, 0, array->count, &position, err)) return 0;
  // Copy before moving anything, so that a failed copy leaves the items as they were.
  void* stored = array->copy != nullptr ? array->copy(item, err) : item;
  if (stored == nullptr) return 0;
  std::memmove(&array->items[position + 1], &array->items[position],
               (array->count - position) * sizeof(void*));
  array->items[position] = stored;
  ++array->count;
  if (index != nullptr) *index = position;
  return 1;
}

int PtrArrayRemoveAt(PtrArray* array, std::uint32_t index, ErrorRecord* err) {
  if (array == nullptr) return kSite.MissingInternal(kLineRemoveNull, err);
  if (index >= array->count) return kSite.Fail(err::kRemoveIndex, kLineRemoveIndex, err);
  if (array->destroy != nullptr && !array->destroy(&array->items[index], err, array)) return 0;
  std::memmove(&array->items[index], &array->items[index + 1],
               (array->count - index - 1) * sizeof(void*));
  --array->count;
  array->items[array->count] = nullptr;
  return 1;
}

int PtrArrayClone(const PtrArray* source, PtrArray** out, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (source == nullptr || out == nullptr) return kSite.MissingInternal(kLineClone, err);
  PtrArray* clone = nullptr;
  if (!PtrArrayCreate(&clone, source->copy, source->destroy, source->compare, source->user_value,
                      err)) {
    return 0;
  }
  // All slots at once: without a copy callback the clone then never holds the source's
  // items when it fails, so its destruction cannot destroy them.
  if (source->capacity != 0 && !PtrArrayReserve(clone, source->capacity, err)) {
    PtrArrayDestroy(&clone, err);
    return 0;
  }
  for (std::uint32_t i = 0; i < source->count; ++i) {
    if (!PtrArrayAppendEx(clone, source->items[i], nullptr, 0, err)) {
      PtrArrayDestroy(&clone, err);
      return 0;
    }
  }
  *out = clone;
  return 1;
}

int PtrArrayEqual(const PtrArray* a, const PtrArray* b) {
  if (a == nullptr) return b != nullptr ? 1 : 0;
  if (b == nullptr) return 1;
  if (a->count != b->count) return 1;
  for (std::uint32_t i = 0; i < a->count; ++i) {
    const bool same = a->compare != nullptr ? a->compare(a->items[i], b->items[i]) == 0
                                            : a->items[i] == b->items[i];
    if (!same) return 1;
  }
  return 0;
}

int PtrArrayHasCopy(const PtrArray* array) {
  return array != nullptr && array->copy != nullptr ? 1 : 0;
}

int PtrArrayIsSorted(const PtrArray* array) {
  return array != nullptr && array->compare != nullptr ? 1 : 0;
}

int PtrArrayAdoptsItems(const PtrArray* array) {
  return array != nullptr && array->destroy != nullptr && array->copy == nullptr ? 1 : 0;
}
