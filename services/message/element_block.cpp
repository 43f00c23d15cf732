#include "services/message/element_block.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "services/core/big_endian.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/ptr_array.h"
#include "services/core/tracked_alloc.h"
#include "services/message/message_check.h"

namespace {

constexpr ErrorSite kSite{unit::kMessage};

constexpr std::uint16_t kLineListParse = 360;
constexpr std::uint16_t kLineListLeftover = 371;
constexpr std::uint16_t kLineListOverrun = 375;

// The checksum runs this far ahead of the check, so that both read a piece while it is near.
constexpr std::uint32_t kSumAhead = 4096;
// Below this many elements a comparison sort beats the two counting passes.
constexpr std::uint32_t kRadixFrom = 256;
// The values of type 12 are two u32 words, kept on a 4-byte boundary.
constexpr std::uint32_t kWordAlign = 4;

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

// Fills `record`, `placement` bytes into its shared block, from a checked wire element, its
// value taken at *values.
[[gnu::always_inline]] inline void FillRecord(BinElement* record, std::uint32_t placement,
                                              const std::uint8_t* element, std::uint32_t length,
                                              std::uint8_t** values) {
  const std::uint32_t type = element[6];
  const std::uint8_t* wire_value = element + kElemHeaderSize;
  record->tag = LoadU16BE(element + 4);
  record->type = type;
  record->value.bytes = nullptr;
  switch (type) {
    case kElemU32:
      record->length = 4;
      record->placement = placement;
      record->value.number = LoadU32BE(wire_value);
      return;
    case kElemEmpty:
      record->length = 0;
      record->placement = placement;
      return;
    case kElemU64: {
      std::uint8_t* at = *values;
      const auto misaligned = reinterpret_cast<std::uintptr_t>(at) % kWordAlign;
      if (misaligned != 0) at += kWordAlign - misaligned;
      const std::uint32_t words[2] = {LoadU32BE(wire_value + 4), LoadU32BE(wire_value)};
      std::memcpy(at, words, sizeof words);
      *values = at + sizeof words;
      record->length = sizeof words;
      record->placement = placement | kElemValueInside;
      record->value.bytes = at;
      return;
    }
    default: {
      const std::uint32_t stored = type == kElemString
                                       ? ElemTextStored(wire_value, length - kElemHeaderSize)
                                       : length - kElemHeaderSize;
      std::uint8_t* at = *values;
      ElemCopyValue(at, wire_value, stored);
      *values = at + stored;
      record->length = stored;
      record->placement = placement | kElemValueInside;
      record->value.bytes = at;
      return;
    }
  }
}

// Exchanges two records of one shared block; each place keeps its distance from the block.
void SwapRecords(BinElement* a, BinElement* b) {
  const std::uint32_t a_distance = a->placement & ~kElemValueInside;
  const std::uint32_t b_distance = b->placement & ~kElemValueInside;
  std::swap(*a, *b);
  a->placement = (a->placement & kElemValueInside) | a_distance;
  b->placement = (b->placement & kElemValueInside) | b_distance;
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
    ElemCopyValue(value, static_cast<const std::uint8_t*>(source->value.bytes), source->length);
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

// One stable counting pass over the byte of the keys at `shift`, from `from` to `to` (8 bytes a
// key, written by memcpy so that `to` may be the slots of a pointer array). The keys are
// dealt in kLanes stretches scattered side by side, each with counters of its own, so that
// runs of keys for one bucket (a message in reverse order is made of them) do not wait on one
// counter.
constexpr std::uint32_t kLanes = 4;

void CountingPass(const SortKey* from, void* to, std::uint32_t n, unsigned shift) {
  std::uint32_t bound[kLanes + 1];
  for (std::uint32_t l = 0; l <= kLanes; ++l) {
    bound[l] = static_cast<std::uint32_t>(std::uint64_t{n} * l / kLanes);
  }
  std::uint32_t at[kLanes][256] = {};
  for (std::uint32_t l = 0; l < kLanes; ++l) {
    for (std::uint32_t i = bound[l]; i < bound[l + 1]; ++i) ++at[l][from[i] >> shift & 0xFF];
  }
  std::uint32_t sum = 0;
  for (std::uint32_t b = 0; b < 256; ++b) {
    for (std::uint32_t l = 0; l < kLanes; ++l) {
      const std::uint32_t count = at[l][b];
      at[l][b] = sum;
      sum += count;
    }
  }
  auto* bytes = static_cast<std::uint8_t*>(to);
  const auto put = [&](std::uint32_t l, std::uint32_t i) {
    const SortKey key = from[i];
    std::memcpy(bytes + std::size_t{at[l][key >> shift & 0xFF]++} * sizeof key, &key, sizeof key);
  };
  const std::uint32_t shortest = bound[1] - bound[0];  // the later stretches are as long or longer
  for (std::uint32_t k = 0; k < shortest; ++k) {
    for (std::uint32_t l = 0; l < kLanes; ++l) put(l, bound[l] + k);
  }
  for (std::uint32_t l = 0; l < kLanes; ++l) {
    for (std::uint32_t i = bound[l] + shortest; i < bound[l + 1]; ++i) put(l, i);
  }
}

// Sorts n keys into `out` (which may not be `keys`), using `spare` for n keys: a comparison
// sort for few, else two stable counting passes over the tag's bytes.
void SortKeys(SortKey* keys, SortKey* spare, std::uint32_t n, void** out) {
  if (n < kRadixFrom) {
    std::sort(keys, keys + n);
    std::memcpy(out, keys, n * sizeof(SortKey));
    return;
  }
  CountingPass(keys, spare, n, 32);
  CountingPass(spare, out, n, 40);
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
  scan->descending = true;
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
    if (tag > previous && scan->elements != 0) scan->descending = false;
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
  return kSite.Fail(scan->fault.code, scan->fault.sub_code, scan->fault.line, err);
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
  BinElement* const records = shared.records;
  std::uint8_t* values = shared.values;
  const std::uint32_t first_placement = DistanceOf(shared, records);
  if (!sorted || scan->in_order) {
    std::uint32_t offset = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t length = LoadU32BE(bytes + offset);
      FillRecord(&records[i], first_placement + i * std::uint32_t{sizeof(BinElement)},
                 bytes + offset, length, &values);
      slots[i] = &records[i];
      offset += length;
    }
  } else if (scan->descending) {
    // Tag order is the received order reversed, each run of equal tags back in its own order:
    // the records are filled from the end, then those runs are turned round.
    std::uint32_t offset = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t length = LoadU32BE(bytes + offset);
      const std::uint32_t at = n - 1 - i;
      FillRecord(&records[at], first_placement + at * std::uint32_t{sizeof(BinElement)},
                 bytes + offset, length, &values);
      slots[at] = &records[at];
      offset += length;
    }
    for (std::uint32_t run = 0; run < n;) {
      std::uint32_t end = run + 1;
      while (end < n && records[end].tag == records[run].tag) ++end;
      for (std::uint32_t a = run, b = end - 1; a < b; ++a, --b)
        SwapRecords(&records[a], &records[b]);
      run = end;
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
      FillRecord(&records[i], first_placement + i * std::uint32_t{sizeof(BinElement)}, element,
                 LoadU32BE(element), &values);
      slots[i] = &records[i];
    }
  }
  list->count += n;
  return 1;
}

int ElemListParseInto(BinElementList* list, const std::uint8_t* bytes, std::uint32_t count,
                      ErrorRecord* err) {
  if (list == nullptr || bytes == nullptr) return kSite.MissingInternal(kLineListParse, err);
  ElemScan scan{};
  ElemScanRange(bytes, count, nullptr, 0, &scan);
  return ElemScanReport(&scan, err) && ElemListFill(list, bytes, count, &scan, err);
}

int ElemListCopyInto(BinElementList* list, const BinElementList* source, ErrorRecord* err) {
  if (list == nullptr || source == nullptr) return kSite.MissingInternal(kLineListParse, err);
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
