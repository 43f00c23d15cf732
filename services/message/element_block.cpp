#include "services/message/element_block.h"

#include <algorithm>
#include <cstring>

#include "services/core/big_endian.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/ptr_array.h"
#include "services/core/tracked_alloc.h"
#include "services/message/message_check.h"

namespace {

constexpr std::uint16_t kLineListParse = 360;
constexpr std::uint16_t kLineListLeftover = 371;
constexpr std::uint16_t kLineListOverrun = 375;

// The checksum runs this far ahead of the check, so that both read a piece while it is near.
constexpr std::uint32_t kSumAhead = 4096;
// Below this many elements a comparison sort beats the two counting passes.
constexpr std::uint32_t kRadixFrom = 256;
// The values of type 12 are two u32 words, kept on a 4-byte boundary.
constexpr std::uint32_t kWordAlign = 4;

int Fail(ErrorRecord* err, std::uint32_t code, std::uint16_t line, std::uint32_t sub_code = 0) {
  return ErrSet(err, code, sub_code, unit::kMessage, line);
}

// The room a checked element's value takes in a shared block (at most its wire value length,
// plus the alignment of a type-12 value).
std::uint32_t ValueRoom(const std::uint8_t* element, std::uint32_t length) {
  switch (element[6]) {
    case kElemU32:
    case kElemEmpty:
      return 0;
    case kElemU64:
      return 8 + kWordAlign - 1;
    default:
      return length - kElemHeaderSize;
  }
}

struct Shared {
  ElemSharedBlock* block;
  BinElement* records;  // one per element, in list order
  std::uint8_t* values;
};

// A shared block for `elements` records and `value_room` bytes of values, or null with the
// allocator's error. Sizes past 32 bits are asked for as the largest, which the heap refuses.
int NewShared(std::uint32_t elements, std::uint64_t value_room, Shared* shared, ErrorRecord* err) {
  const std::uint64_t size =
      sizeof(ElemSharedBlock) + std::uint64_t{elements} * sizeof(BinElement) + value_room;
  void* block =
      TrackedAlloc(size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(size), err);
  if (block == nullptr) return 0;
  shared->block = static_cast<ElemSharedBlock*>(block);
  shared->block->live = elements;
  shared->block->unused = 0;
  shared->records = reinterpret_cast<BinElement*>(shared->block + 1);
  shared->values = reinterpret_cast<std::uint8_t*>(shared->records + elements);
  return 1;
}

std::uint32_t DistanceOf(const Shared& shared, const BinElement* element) {
  return static_cast<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(element) -
                                    reinterpret_cast<const std::uint8_t*>(shared.block));
}

// The value's place among the shared values: type-12 words on their boundary.
std::uint8_t* TakeValue(Shared* shared, std::uint32_t type, std::uint32_t length) {
  std::uint8_t* at = shared->values;
  if (type == kElemU64) {
    const auto misaligned = reinterpret_cast<std::uintptr_t>(at) % kWordAlign;
    if (misaligned != 0) at += kWordAlign - misaligned;
  }
  shared->values = at + length;
  return at;
}

// Fills `record` from a checked wire element.
void FillRecord(Shared* shared, BinElement* record, const std::uint8_t* element,
                std::uint32_t length) {
  const std::uint32_t type = element[6];
  std::uint32_t words[2] = {};
  const std::uint32_t stored = ElemWireValue(element, length, words);
  record->tag = LoadU16BE(element + 4);
  record->type = type;
  record->length = stored;
  record->placement = DistanceOf(*shared, record);
  record->value.bytes = nullptr;
  switch (type) {
    case kElemU32:
      record->value.number = words[0];
      break;
    case kElemEmpty:
      break;
    default: {
      std::uint8_t* value = TakeValue(shared, type, stored);
      if (type == kElemU64) {
        std::memcpy(value, words, sizeof words);
      } else {
        std::memcpy(value, element + kElemHeaderSize, stored);
      }
      record->value.bytes = value;
      record->placement |= kElemValueInside;
      break;
    }
  }
}

// A deep copy of `source` into `record`.
void CopyRecord(Shared* shared, BinElement* record, const BinElement* source) {
  record->tag = source->tag;
  record->type = source->type;
  record->length = source->type == kElemEmpty ? 0 : source->length;
  record->placement = DistanceOf(*shared, record);
  record->value.bytes = nullptr;
  if (source->type == kElemU32) {
    record->value.number = source->value.number;
  } else if (source->type != kElemEmpty && source->length != 0) {
    std::uint8_t* value = TakeValue(shared, source->type, source->length);
    std::memcpy(value, source->value.bytes, source->length);
    record->value.bytes = value;
    record->placement |= kElemValueInside;
  }
}

// Sort keys of received elements: the tag above, the wire offset below, so that keys are
// distinct and equal tags stay in wire order under any sort.
using SortKey = std::uint64_t;

SortKey KeyOf(std::uint32_t tag, std::uint32_t offset) {
  return SortKey{tag} << 32 | offset;
}

// Sorts n keys into `out` (which may not be `keys`), using `spare` for n keys: a comparison
// sort for few, else two stable counting passes over the tag's bytes.
void SortKeys(SortKey* keys, SortKey* spare, std::uint32_t n, void** out) {
  if (n < kRadixFrom) {
    std::sort(keys, keys + n);
    std::memcpy(out, keys, n * sizeof(SortKey));
    return;
  }
  std::uint32_t low[256] = {};
  std::uint32_t high[256] = {};
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto tag = static_cast<std::uint32_t>(keys[i] >> 32);
    ++low[tag & 0xFF];
    ++high[tag >> 8 & 0xFF];
  }
  std::uint32_t low_at = 0;
  std::uint32_t high_at = 0;
  for (std::uint32_t b = 0; b < 256; ++b) {
    const std::uint32_t low_count = low[b];
    const std::uint32_t high_count = high[b];
    low[b] = low_at;
    high[b] = high_at;
    low_at += low_count;
    high_at += high_count;
  }
  for (std::uint32_t i = 0; i < n; ++i) spare[low[keys[i] >> 32 & 0xFF]++] = keys[i];
  for (std::uint32_t i = 0; i < n; ++i) {
    std::memcpy(&out[high[spare[i] >> 40 & 0xFF]++], &spare[i], sizeof(SortKey));
  }
}

// Room for `more` items beyond the count, as one exact reserve.
int MakeRoom(BinElementList* list, std::uint32_t more, ErrorRecord* err) {
  if (more <= list->capacity - list->count) return 1;
  // A count past 32 bits asks for the largest room, which the heap refuses.
  const std::uint32_t room = more > UINT32_MAX - list->count ? UINT32_MAX : list->count + more;
  return PtrArrayReserve(list, room, err);
}

// One element at a time, each in a block of its own: for lists whose order this file does not
// know how to keep in one step (a compare callback of their own, or elements already there
// that the new ones would interleave with).
int FillOneByOne(BinElementList* list, const std::uint8_t* bytes, std::uint32_t count,
                 ErrorRecord* err) {
  for (std::uint32_t offset = 0; offset < count;) {
    BinElement* element = nullptr;
    if (!ElemParse(&element, bytes + offset, count - offset, err)) return 0;
    if (!ElemListPlace(list, element, err)) {
      ElemFree(&element);
      return 0;
    }
    offset += LoadU32BE(bytes + offset);
  }
  return 1;
}

}  // namespace

void ElemScanRange(const std::uint8_t* bytes, std::uint32_t count, ChecksumParts* checksum,
                   std::uint32_t offset, ElemScan* scan) {
  *scan = ElemScan{};
  scan->in_order = true;
  std::uint32_t summed = 0;  // bytes of the range already added to the checksum
  std::uint32_t previous = 0;
  const auto fault = [scan](std::uint32_t code, std::uint16_t line, std::uint32_t sub_code) {
    scan->faulty = true;
    scan->fault = ElemFault{code, sub_code, line};
  };
  for (std::uint32_t at = 0; at < count;) {
    if (checksum != nullptr && at + kElemHeaderSize > summed) {
      const std::uint32_t piece = std::min(kSumAhead, count - summed);
      ChecksumAdd(checksum, bytes + summed, offset + summed, piece);
      summed += piece;
    }
    const std::uint32_t left = count - at;
    if (left < 4) {
      fault(err::kDataCorrupt, kLineListLeftover, left);
      break;
    }
    const std::uint32_t length = LoadU32BE(bytes + at);
    if (length > left) {
      fault(err::kDataCorrupt, kLineListOverrun, length);
      break;
    }
    if (!ElemCheckWire(bytes + at, length, &scan->fault)) {
      scan->faulty = true;
      break;
    }
    const std::uint32_t tag = LoadU16BE(bytes + at + 4);
    if (scan->elements == 0) scan->first_tag = tag;
    if (tag < previous) scan->in_order = false;
    previous = tag;
    scan->value_room += ValueRoom(bytes + at, length);
    ++scan->elements;
    at += length;
  }
  if (checksum != nullptr && summed < count) {
    ChecksumAdd(checksum, bytes + summed, offset + summed, count - summed);
  }
}

int ElemScanReport(const ElemScan* scan, ErrorRecord* err) {
  if (!scan->faulty) return 1;
  return Fail(err, scan->fault.code, scan->fault.line, scan->fault.sub_code);
}

int ElemListFill(BinElementList* list, const std::uint8_t* bytes, std::uint32_t count,
                 const ElemScan* scan, ErrorRecord* err) {
  const std::uint32_t n = scan->elements;
  if (n == 0) return 1;
  const bool sorted = list->compare != nullptr;
  if (sorted && list->compare != CompareFirstU32) return FillOneByOne(list, bytes, count, err);
  if (sorted && list->count != 0 &&
      (!scan->in_order ||
       static_cast<const BinElement*>(list->items[list->count - 1])->tag > scan->first_tag)) {
    return FillOneByOne(list, bytes, count, err);
  }
  if (!MakeRoom(list, n, err)) return 0;
  Shared shared{};
  if (!NewShared(n, scan->value_room, &shared, err)) return 0;
  void** slots = list->items + list->count;
  if (!sorted || scan->in_order) {
    std::uint32_t offset = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t length = LoadU32BE(bytes + offset);
      FillRecord(&shared, &shared.records[i], bytes + offset, length);
      slots[i] = &shared.records[i];
      offset += length;
    }
  } else {
    // One sort of the received order; the keys live in the records' room until the records
    // take it, and end up in the slots the elements will take.
    auto* keys = reinterpret_cast<SortKey*>(shared.records);
    std::uint32_t offset = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      keys[i] = KeyOf(LoadU16BE(bytes + offset + 4), offset);
      offset += LoadU32BE(bytes + offset);
    }
    SortKeys(keys, keys + n, n, slots);
    for (std::uint32_t i = 0; i < n; ++i) {
      SortKey key = 0;
      std::memcpy(&key, &slots[i], sizeof key);
      const std::uint8_t* element = bytes + static_cast<std::uint32_t>(key);
      FillRecord(&shared, &shared.records[i], element, LoadU32BE(element));
      slots[i] = &shared.records[i];
    }
  }
  list->count += n;
  return 1;
}

int ElemListParseInto(BinElementList* list, const std::uint8_t* bytes, std::uint32_t count,
                      ErrorRecord* err) {
  if (list == nullptr || bytes == nullptr) return Fail(err, err::kInternalArgument, kLineListParse);
  ElemScan scan{};
  ElemScanRange(bytes, count, nullptr, 0, &scan);
  return ElemScanReport(&scan, err) && ElemListFill(list, bytes, count, &scan, err);
}

int ElemListCopyInto(BinElementList* list, const BinElementList* source, ErrorRecord* err) {
  if (list == nullptr || source == nullptr)
    return Fail(err, err::kInternalArgument, kLineListParse);
  const std::uint32_t n = source->count;
  if (n == 0) return 1;
  const auto* const* items = reinterpret_cast<const BinElement* const*>(source->items);
  std::uint64_t value_room = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const BinElement* element = items[i];
    if (element->type == kElemU32 || element->type == kElemEmpty) continue;
    value_room += element->length + (element->type == kElemU64 ? kWordAlign - 1 : 0);
  }
  if (!MakeRoom(list, n, err)) return 0;
  Shared shared{};
  if (!NewShared(n, value_room, &shared, err)) return 0;
  void** slots = list->items + list->count;
  for (std::uint32_t i = 0; i < n; ++i) {
    CopyRecord(&shared, &shared.records[i], items[i]);
    slots[i] = &shared.records[i];
  }
  list->count += n;
  return 1;
}
