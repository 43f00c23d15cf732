// The list container of the plain-function layers: a growable array of pointers whose
// copying, destruction and ordering of items are given by callbacks (unit 26).
//
// None of these functions clears the error record; they only add to it.
#pragma once

#include <cstdint>

struct ErrorRecord;
struct PtrArray;

// Returns the item to store for `item`, or null on failure.
using PtrArrayCopyFn = void* (*)(void* item, ErrorRecord* err);
// Destroys the item in *slot; may null the slot. 0 keeps the item where it is.
using PtrArrayDestroyFn = int (*)(void** slot, ErrorRecord* err, PtrArray* array);
// Negative, zero or positive as a orders before, with or after b.
using PtrArrayCompareFn = std::int32_t (*)(const void* a, const void* b);

struct PtrArray {
  void** items;  // capacity slots; slots at and above count are null
  std::uint32_t capacity;
  std::uint32_t count;
  PtrArrayCopyFn copy;  // requires destroy
  PtrArrayDestroyFn destroy;
  PtrArrayCompareFn compare;
  std::uint64_t user_value;  // the owner's; copied by PtrArrayClone
};

// A new empty array in *out (null on failure). A copy callback requires a destroy callback.
int PtrArrayCreate(PtrArray** out, PtrArrayCopyFn copy, PtrArrayDestroyFn destroy,
                   PtrArrayCompareFn compare, std::uint64_t user_value, ErrorRecord* err);
// Destroys every item in order, then frees the array and nulls *array; a null *array is 1.
// A destroy callback that fails stops here with 0: the items destroyed so far are already
// cleared from their slots and the array stays, so a later call frees nothing twice.
int PtrArrayDestroy(PtrArray** array, ErrorRecord* err);

std::uint32_t PtrArrayGetCount(const PtrArray* array);  // 0 for null
// The item at `index`, or null with an error.
void* PtrArrayGet(const PtrArray* array, std::uint32_t index, ErrorRecord* err);
// Grows the slot block to `new_capacity` (more than the current one). On failure the array
// is unchanged.
int PtrArrayReserve(PtrArray* array, std::uint32_t new_capacity, ErrorRecord* err);

// Appends `item` (its copy when the array copies and `no_copy` is 0), growing by 10 slots
// when full. *index (when given) receives the new item's index.
int PtrArrayAppendEx(PtrArray* array, void* item, std::uint32_t* index, std::uint32_t no_copy,
                     ErrorRecord* err);
int PtrArrayAppend(PtrArray* array, void* item, std::uint32_t* index, ErrorRecord* err);

// The first position in [low, high) whose item compares greater than `key`. 0 without an
// error when a null slot is met.
int PtrArrayBSearch(const PtrArray* array, const void* key, std::uint32_t low, std::uint32_t high,
                    std::uint32_t* position, ErrorRecord* err);
// Inserts after every item that compares equal. On failure the items are unchanged.
int PtrArrayInsertSorted(PtrArray* array, void* item, std::uint32_t* index, ErrorRecord* err);
// Destroys the item at `index` and closes the gap; a failed destroy leaves it in place.
int PtrArrayRemoveAt(PtrArray* array, std::uint32_t index, ErrorRecord* err);

// A new array with the same callbacks, user value and capacity, holding copies of the
// source's items (the same pointers when it has no copy callback). *out is null on failure.
int PtrArrayClone(const PtrArray* source, PtrArray** out, ErrorRecord* err);
// 0 when equal, 1 when different: same count and pairwise equal items, by a's compare
// callback or else by identity.
int PtrArrayEqual(const PtrArray* a, const PtrArray* b);

int PtrArrayHasCopy(const PtrArray* array);
int PtrArrayIsSorted(const PtrArray* array);
// 1 when the array destroys items it did not copy: appended items are taken over.
int PtrArrayAdoptsItems(const PtrArray* array);
