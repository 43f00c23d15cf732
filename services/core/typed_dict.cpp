#include "services/core/typed_dict.h"

#include <cstring>

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/ptr_array.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"

namespace {

constexpr ErrorSite kSite{unit::kDict};

constexpr std::uint16_t kLineFreeU32Payload = 61;
constexpr std::uint16_t kLineFreeStringPayload = 109;
constexpr std::uint16_t kLineStringPayloadValue = 135;
constexpr std::uint16_t kLineItemFreeType = 187;
constexpr std::uint16_t kLineItemCreateU32 = 205;
constexpr std::uint16_t kLineItemCreateString = 236;
constexpr std::uint16_t kLineFindNull = 275;
constexpr std::uint16_t kLineFindType = 305;
constexpr std::uint16_t kLineFindMissing = 317;
constexpr std::uint16_t kLineCreate = 431;
constexpr std::uint16_t kLineDestroy = 449;
constexpr std::uint16_t kLineAddU32Null = 511;
constexpr std::uint16_t kLineAddU32Exists = 526;
constexpr std::uint16_t kLineAddStringNull = 560;
constexpr std::uint16_t kLineAddStringExists = 575;
constexpr std::uint16_t kLineCount = 602;
constexpr std::uint16_t kLineGetU32AtNull = 626;
constexpr std::uint16_t kLineGetU32AtIndex = 636;
constexpr std::uint16_t kLineGetU32AtType = 651;
constexpr std::uint16_t kLineGetStringAtNull = 677;
constexpr std::uint16_t kLineGetStringAtIndex = 687;
constexpr std::uint16_t kLineGetStringAtType = 703;
constexpr std::uint16_t kLineGetU32Null = 728;
constexpr std::uint16_t kLineGetU32Type = 746;
constexpr std::uint16_t kLineGetStringNull = 770;
constexpr std::uint16_t kLineGetStringType = 789;
constexpr std::uint16_t kLineSetU32Null = 813;
constexpr std::uint16_t kLineSetU32Type = 836;
constexpr std::uint16_t kLineSetStringNull = 860;
constexpr std::uint16_t kLineSetStringType = 883;
constexpr std::uint16_t kLineTypeAtNull = 912;
constexpr std::uint16_t kLineTypeAtIndex = 922;
constexpr std::uint16_t kLineTypeAtType = 940;
constexpr std::uint16_t kLineTypeOfNull = 963;
constexpr std::uint16_t kLineTypeOfType = 986;
constexpr std::uint16_t kLineRemoveAtNull = 1006;
constexpr std::uint16_t kLineRemoveAtIndex = 1016;
constexpr std::uint16_t kLineRemoveNull = 1047;
constexpr std::uint16_t kLineContainsNull = 1086;

DictItem* ItemAt(const TypedDict* dict, std::uint32_t index) {
  return static_cast<DictItem*>(dict->items->items[index]);
}

std::uint32_t CountOf(const TypedDict* dict) {
  return PtrArrayGetCount(dict->items);
}

// Null for an item of unknown type.
const char* KeyOf(const DictItem* item) {
  switch (item->type) {
    case kDictItemString:
      return item->payload.string->key;
    case kDictItemU32:
      return item->payload.u32->key;
    default:
      return nullptr;
  }
}

enum class Lookup { kFound, kMissing, kUnknownType };

// The linear search without touching the record, so that DictContains can tell a missing key
// from a broken item even without one.
Lookup FindInOrder(const TypedDict* dict, const char* key, std::uint32_t* index) {
  for (std::uint32_t i = 0, n = CountOf(dict); i < n; ++i) {
    const char* item_key = KeyOf(ItemAt(dict, i));
    if (item_key == nullptr) return Lookup::kUnknownType;
    if (std::strcmp(item_key, key) == 0) {
      *index = i;
      return Lookup::kFound;
    }
  }
  return Lookup::kMissing;
}

// From this many items on, keys are also found through an open-addressing table of item
// positions; below it the search in order is as quick. The table belongs to the items it was
// made for: the dictionary's own adds and removals keep it, and a table whose count no longer
// matches the items (an array changed from outside) or that met an item without a key is not
// used, so that the search in order gives its answer.
constexpr std::uint32_t kIndexFrom = 32;

}  // namespace

struct DictIndex {
  std::uint32_t mask;     // slots - 1; the slot count is a power of two
  std::uint32_t indexed;  // the item count the table was made for
  bool usable;            // every item had a key when it was entered
  std::uint32_t* slots;   // position + 1 of an item, 0 for a free slot; behind this header
};

namespace {

std::uint32_t HashOf(const char* key) {
  std::uint32_t hash = 2166136261u;
  for (const auto* p = reinterpret_cast<const unsigned char*>(key); *p != 0; ++p) {
    hash = (hash ^ *p) * 16777619u;
  }
  return hash;
}

// A table of `slots` free slots (a power of two), or null when the heap has no room; the
// dictionary then searches in order.
DictIndex* NewIndex(std::uint32_t slots) {
  const std::uint64_t size = sizeof(DictIndex) + std::uint64_t{slots} * sizeof(std::uint32_t);
  if (size > UINT32_MAX) return nullptr;
  auto* index =
      static_cast<DictIndex*>(TrackedAllocZero(static_cast<std::uint32_t>(size), nullptr));
  if (index == nullptr) return nullptr;
  index->mask = slots - 1;
  index->slots = reinterpret_cast<std::uint32_t*>(index + 1);
  return index;
}

// Enters the item at `position` unless an earlier item holds its key (the search in order
// finds the first).
void Enter(const TypedDict* dict, DictIndex* index, std::uint32_t position) {
  const char* key = KeyOf(ItemAt(dict, position));
  if (key == nullptr) {
    index->usable = false;
    return;
  }
  for (std::uint32_t slot = HashOf(key) & index->mask;; slot = (slot + 1) & index->mask) {
    const std::uint32_t held = index->slots[slot];
    if (held == 0) {
      index->slots[slot] = position + 1;
      return;
    }
    const char* held_key = KeyOf(ItemAt(dict, held - 1));
    if (held_key != nullptr && std::strcmp(held_key, key) == 0) return;
  }
}

// Refills the table from the items; it must have more than twice their count in slots.
void Refill(const TypedDict* dict, DictIndex* index) {
  std::memset(index->slots, 0, (std::size_t{index->mask} + 1) * sizeof(std::uint32_t));
  index->usable = true;
  const std::uint32_t n = CountOf(dict);
  for (std::uint32_t i = 0; i < n; ++i) Enter(dict, index, i);
  index->indexed = n;
}

// Brings the table up to the items after a change by the dictionary itself: the item just
// appended entered, or all of them again, in a larger table when it would pass half full.
// Without room for a table the dictionary goes on without one.
void Reindex(TypedDict* dict, bool appended) {
  const std::uint32_t n = CountOf(dict);
  DictIndex* index = dict->index;
  if (n < kIndexFrom) {
    if (index != nullptr) index->indexed = UINT32_MAX;  // small again: searched in order
    return;
  }
  if (index == nullptr || std::uint64_t{n} * 2 > index->mask) {
    std::uint32_t slots = 64;
    while (slots <= std::uint64_t{n} * 2 && slots < (1u << 31)) slots *= 2;
    DictIndex* larger = NewIndex(slots);
    TrackedFree(index);
    dict->index = larger;
    if (larger != nullptr) Refill(dict, larger);
    return;
  }
  if (appended && index->indexed == n - 1) {
    Enter(dict, index, n - 1);
    index->indexed = n;
  } else {
    Refill(dict, index);
  }
}

Lookup Find(const TypedDict* dict, const char* key, std::uint32_t* index) {
  const DictIndex* table = dict->index;
  if (table == nullptr || !table->usable || table->indexed != CountOf(dict)) {
    return FindInOrder(dict, key, index);
  }
  for (std::uint32_t slot = HashOf(key) & table->mask;; slot = (slot + 1) & table->mask) {
    const std::uint32_t held = table->slots[slot];
    if (held == 0) return Lookup::kMissing;
    const char* held_key = KeyOf(ItemAt(dict, held - 1));
    // An item whose type changed since it was entered: the search in order says what it means.
    if (held_key == nullptr) return FindInOrder(dict, key, index);
    if (std::strcmp(held_key, key) == 0) {
      *index = held - 1;
      return Lookup::kFound;
    }
  }
}

// The item holding `key`, or null with DictFindKey's error.
DictItem* FindItem(const TypedDict* dict, const char* key, ErrorRecord* err) {
  std::uint32_t index = 0;
  if (!DictFindKey(dict, key, &index, err)) return nullptr;
  return ItemAt(dict, index);
}

int DestroyItemSlot(void** slot, ErrorRecord* err, PtrArray* /*array*/) {
  auto* item = static_cast<DictItem*>(*slot);
  if (!DictItemFree(&item, err)) return 0;
  *slot = nullptr;
  return 1;
}

int CreateStringPayload(DictStringPayload** out, const char* key, const char* value,
                        ErrorRecord* err) {
  *out = nullptr;
  if (value == nullptr) return kSite.MissingInternal(kLineStringPayloadValue, err);
  auto* payload = static_cast<DictStringPayload*>(TrackedAllocZero(sizeof(DictStringPayload), err));
  if (payload == nullptr) return 0;
  if (!PlatStrDup(key, &payload->key, err) || !PlatStrDup(value, &payload->value, err)) {
    DictItemFreeStringPayload(&payload, err);
    return 0;
  }
  *out = payload;
  return 1;
}

// The later items move down a place: the table is filled again.
int RemoveItem(TypedDict* dict, std::uint32_t position, ErrorRecord* err) {
  if (!PtrArrayRemoveAt(dict->items, position, err)) return 0;
  Reindex(dict, false);
  return 1;
}

// Appends a new item for `key` unless it exists; `make` builds the item.
template <typename Make>
int AddItem(TypedDict* dict, const char* key, std::uint16_t exists_line, Make make,
            ErrorRecord* err) {
  std::uint32_t found = 0;
  if (!DictContains(dict, key, &found, err)) return 0;
  if (found) return kSite.Fail(err::kKeyExists, exists_line, err);
  DictItem* item = nullptr;
  if (!make(&item)) return 0;
  if (!PtrArrayAppend(dict->items, item, nullptr, err)) {
    DictItemFree(&item, err);
    return 0;
  }
  Reindex(dict, true);
  return 1;
}

}  // namespace

int DictItemFreeU32Payload(DictU32Payload** payload, ErrorRecord* err) {
  if (payload == nullptr || *payload == nullptr) {
    return kSite.MissingInternal(kLineFreeU32Payload, err);
  }
  TrackedFree((*payload)->key);
  TrackedFree(*payload);
  *payload = nullptr;
  return 1;
}

int DictItemFreeStringPayload(DictStringPayload** payload, ErrorRecord* err) {
  if (payload == nullptr || *payload == nullptr) {
    return kSite.MissingInternal(kLineFreeStringPayload, err);
  }
  TrackedFree((*payload)->key);
  TrackedFree((*payload)->value);
  TrackedFree(*payload);
  *payload = nullptr;
  return 1;
}

int DictItemCreateU32(DictItem** out, const char* key, std::uint32_t value, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || key == nullptr) {
    return kSite.MissingInternal(kLineItemCreateU32, err);
  }
  auto* payload = static_cast<DictU32Payload*>(TrackedAllocZero(sizeof(DictU32Payload), err));
  if (payload == nullptr) return 0;
  payload->value = value;
  auto* item = static_cast<DictItem*>(TrackedAllocZero(sizeof(DictItem), err));
  if (item == nullptr || !PlatStrDup(key, &payload->key, err)) {
    TrackedFree(item);
    DictItemFreeU32Payload(&payload, err);
    return 0;
  }
  item->type = kDictItemU32;
  item->payload.u32 = payload;
  *out = item;
  return 1;
}

int DictItemCreateString(DictItem** out, const char* key, const char* value, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || key == nullptr) {
    return kSite.MissingInternal(kLineItemCreateString, err);
  }
  DictStringPayload* payload = nullptr;
  if (!CreateStringPayload(&payload, key, value, err)) return 0;
  auto* item = static_cast<DictItem*>(TrackedAllocZero(sizeof(DictItem), err));
  if (item == nullptr) {
    DictItemFreeStringPayload(&payload, err);
    return 0;
  }
  item->type = kDictItemString;
  item->payload.string = payload;
  *out = item;
  return 1;
}

int DictItemFree(DictItem** item, ErrorRecord* err) {
  if (item == nullptr || *item == nullptr) return 1;
  DictItem* it = *item;
  int ok = 0;
  switch (it->type) {
    case kDictItemString:
      ok = DictItemFreeStringPayload(&it->payload.string, err);
      break;
    case kDictItemU32:
      ok = DictItemFreeU32Payload(&it->payload.u32, err);
      break;
    default:
      return kSite.Fail(err::kUnknownValueType, kLineItemFreeType, err);
  }
  if (!ok) return 0;
  TrackedFree(it);
  *item = nullptr;
  return 1;
}

int DictCreate(TypedDict** out, ErrorRecord* err) {
  ErrClear(err);
  if (out == nullptr) return kSite.Missing(kLineCreate, err);
  *out = nullptr;
  auto* dict = static_cast<TypedDict*>(TrackedAllocZero(sizeof(TypedDict), err));
  if (dict == nullptr) return 0;
  if (!PtrArrayCreate(&dict->items, nullptr, DestroyItemSlot, nullptr, 0, err)) {
    TrackedFree(dict);
    return 0;
  }
  *out = dict;
  return 1;
}

int DictDestroy(TypedDict** dict, ErrorRecord* err) {
  ErrClear(err);
  if (dict == nullptr || *dict == nullptr) return kSite.Missing(kLineDestroy, err);
  if (!PtrArrayDestroy(&(*dict)->items, err)) return 0;
  TrackedFree((*dict)->index);
  TrackedFree(*dict);
  *dict = nullptr;
  return 1;
}

int DictCount(const TypedDict* dict, std::uint32_t* count, ErrorRecord* err) {
  ErrClear(err);
  if (dict == nullptr || count == nullptr) return kSite.Missing(kLineCount, err);
  *count = CountOf(dict);
  return 1;
}

int DictGetU32At(const TypedDict* dict, std::uint32_t index, const char** key, std::uint32_t* value,
                 ErrorRecord* err) {
  ErrClear(err);
  if (key != nullptr) *key = nullptr;
  if (dict == nullptr || key == nullptr || value == nullptr) {
    return kSite.Missing(kLineGetU32AtNull, err);
  }
  if (index >= CountOf(dict)) return kSite.Fail(err::kIndexOutOfBounds, kLineGetU32AtIndex, err);
  const DictItem* item = ItemAt(dict, index);
  if (item->type != kDictItemU32) return kSite.Fail(err::kItemWrongType, kLineGetU32AtType, err);
  *key = item->payload.u32->key;
  *value = item->payload.u32->value;
  return 1;
}

int DictGetStringAt(const TypedDict* dict, std::uint32_t index, const char** key,
                    const char** value, ErrorRecord* err) {
  ErrClear(err);
  if (key != nullptr) *key = nullptr;
  if (value != nullptr) *value = nullptr;
  if (dict == nullptr || key == nullptr || value == nullptr) {
    return kSite.Missing(kLineGetStringAtNull, err);
  }
  if (index >= CountOf(dict)) return kSite.Fail(err::kIndexOutOfBounds, kLineGetStringAtIndex, err);
  const DictItem* item = ItemAt(dict, index);
  if (item->type != kDictItemString) {
    return kSite.Fail(err::kItemWrongType, kLineGetStringAtType, err);
  }
  *key = item->payload.string->key;
  *value = item->payload.string->value;
  return 1;
}

int DictTypeAt(const TypedDict* dict, std::uint32_t index, std::uint32_t* type, ErrorRecord* err) {
  ErrClear(err);
  if (dict == nullptr || type == nullptr) return kSite.Missing(kLineTypeAtNull, err);
  if (index >= CountOf(dict)) return kSite.Fail(err::kIndexOutOfBounds, kLineTypeAtIndex, err);
  const std::uint32_t stored = ItemAt(dict, index)->type;
  if (stored != kDictItemString && stored != kDictItemU32) {
    return kSite.Fail(err::kUnknownValueType, kLineTypeAtType, err);
  }
  *type = stored;
  return 1;
}

int DictRemoveAt(TypedDict* dict, std::uint32_t index, ErrorRecord* err) {
  ErrClear(err);
  if (dict == nullptr) return kSite.Missing(kLineRemoveAtNull, err);
  if (index >= CountOf(dict)) return kSite.Fail(err::kIndexOutOfBounds, kLineRemoveAtIndex, err);
  return RemoveItem(dict, index, err);
}

int DictFindKey(const TypedDict* dict, const char* key, std::uint32_t* index, ErrorRecord* err) {
  ErrClear(err);
  if (dict == nullptr || key == nullptr || index == nullptr) {
    return kSite.MissingInternal(kLineFindNull, err);
  }
  switch (Find(dict, key, index)) {
    case Lookup::kFound:
      return 1;
    case Lookup::kUnknownType:
      return kSite.Fail(err::kUnknownValueType, kLineFindType, err);
    case Lookup::kMissing:
      break;
  }
  return kSite.Fail(err::kKeyNotFound, kLineFindMissing, err);
}

int DictGetU32(const TypedDict* dict, const char* key, std::uint32_t* value, ErrorRecord* err) {
  ErrClear(err);
  if (dict == nullptr || key == nullptr || value == nullptr) {
    return kSite.Missing(kLineGetU32Null, err);
  }
  const DictItem* item = FindItem(dict, key, err);
  if (item == nullptr) return 0;
  if (item->type != kDictItemU32) return kSite.Fail(err::kItemWrongType, kLineGetU32Type, err);
  *value = item->payload.u32->value;
  return 1;
}

int DictGetString(const TypedDict* dict, const char* key, const char** value, ErrorRecord* err) {
  ErrClear(err);
  if (value != nullptr) *value = nullptr;
  if (dict == nullptr || key == nullptr || value == nullptr) {
    return kSite.Missing(kLineGetStringNull, err);
  }
  const DictItem* item = FindItem(dict, key, err);
  if (item == nullptr) return 0;
  if (item->type != kDictItemString) {
    return kSite.Fail(err::kItemWrongType, kLineGetStringType, err);
  }
  *value = item->payload.string->value;
  return 1;
}

int DictSetU32(TypedDict* dict, const char* key, std::uint32_t value, ErrorRecord* err) {
  ErrClear(err);
  if (dict == nullptr || key == nullptr) return kSite.Missing(kLineSetU32Null, err);
  DictItem* item = FindItem(dict, key, err);
  if (item == nullptr) return 0;
  if (item->type != kDictItemU32) return kSite.Fail(err::kItemWrongType, kLineSetU32Type, err);
  item->payload.u32->value = value;
  return 1;
}

int DictSetString(TypedDict* dict, const char* key, const char* value, ErrorRecord* err) {
  ErrClear(err);
  if (dict == nullptr || key == nullptr || value == nullptr) {
    return kSite.Missing(kLineSetStringNull, err);
  }
  DictItem* item = FindItem(dict, key, err);
  if (item == nullptr) return 0;
  if (item->type != kDictItemString) {
    return kSite.Fail(err::kItemWrongType, kLineSetStringType, err);
  }
  // Copy first: a failed copy keeps the old value, and `value` may be that value itself.
  char* copy = nullptr;
  if (!PlatStrDup(value, &copy, err)) return 0;
  TrackedFree(item->payload.string->value);
  item->payload.string->value = copy;
  return 1;
}

int DictTypeOf(const TypedDict* dict, const char* key, std::uint32_t* type, ErrorRecord* err) {
  ErrClear(err);
  if (dict == nullptr || key == nullptr || type == nullptr) {
    return kSite.Missing(kLineTypeOfNull, err);
  }
  const DictItem* item = FindItem(dict, key, err);
  if (item == nullptr) return 0;
  if (item->type != kDictItemString && item->type != kDictItemU32) {
    return kSite.Fail(err::kUnknownValueType, kLineTypeOfType, err);
  }
  *type = item->type;
  return 1;
}

int DictRemove(TypedDict* dict, const char* key, ErrorRecord* err) {
  ErrClear(err);
  if (dict == nullptr || key == nullptr) return kSite.Missing(kLineRemoveNull, err);
  std::uint32_t index = 0;
  if (!DictFindKey(dict, key, &index, err)) return 0;
  return RemoveItem(dict, index, err);
}

int DictContains(const TypedDict* dict, const char* key, std::uint32_t* found, ErrorRecord* err) {
  ErrClear(err);
  if (found != nullptr) *found = 0;
  if (dict == nullptr || key == nullptr || found == nullptr) {
    return kSite.Missing(kLineContainsNull, err);
  }
  std::uint32_t index = 0;
  switch (Find(dict, key, &index)) {
    case Lookup::kFound:
      *found = 1;
      return 1;
    case Lookup::kMissing:
      return 1;
    case Lookup::kUnknownType:
      break;
  }
  return kSite.Fail(err::kUnknownValueType, kLineFindType, err);
}

int DictAddU32(TypedDict* dict, const char* key, std::uint32_t value, ErrorRecord* err) {
  ErrClear(err);
  if (dict == nullptr || key == nullptr) return kSite.Missing(kLineAddU32Null, err);
  return AddItem(
      dict, key, kLineAddU32Exists,
      [&](DictItem** item) { return DictItemCreateU32(item, key, value, err); }, err);
}

int DictAddString(TypedDict* dict, const char* key, const char* value, ErrorRecord* err) {
  ErrClear(err);
  if (dict == nullptr || key == nullptr || value == nullptr) {
    return kSite.Missing(kLineAddStringNull, err);
  }
  return AddItem(
      dict, key, kLineAddStringExists,
      [&](DictItem** item) { return DictItemCreateString(item, key, value, err); }, err);
}
