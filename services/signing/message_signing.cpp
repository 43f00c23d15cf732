#include "services/signing/message_signing.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "services/core/big_endian.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/memory.h"
#include "services/core/ptr_array.h"
#include "services/core/short_copy.h"
#include "services/crypto/crypto_context.h"
#include "services/crypto/default_providers.h"
#include "services/crypto/key_object.h"
#include "services/crypto/signature_providers.h"
#include "services/message/bin_message.h"
#include "services/message/message_check.h"
#include "services/message/tlv_walk.h"
#include "services/signing/identity_data.h"
#include "services/signing/identity_key.h"

namespace {

constexpr ErrorSite kSite{unit::kMessageSignature};

constexpr std::uint16_t kLineFeedSilent = 40;
constexpr std::uint16_t kLineDepth = 52;
constexpr std::uint16_t kLineWalkArgument = 70;
constexpr std::uint16_t kLineComputeArgument = 120;
constexpr std::uint16_t kLineBuildArgument = 170;
constexpr std::uint16_t kLineAddArgument = 200;
constexpr std::uint16_t kLineSignArgument = 220;
constexpr std::uint16_t kLineVerifyArgument = 260;
constexpr std::uint16_t kLineSigNotList = 271;
constexpr std::uint16_t kLineSigField = 276;
constexpr std::uint16_t kLineSigRepeated = 279;
constexpr std::uint16_t kLineNoMatch = 300;
constexpr std::uint16_t kLineNoKey = 306;
constexpr std::uint16_t kLineExtraCheck = 318;
constexpr std::uint16_t kLineNoSignature = 322;
constexpr std::uint16_t kLineSlot = 334;

constexpr std::uint32_t kFieldElemSize = kElemHeaderSize + 4;

int Sink(CanonicalFeed* feed, const std::uint8_t* bytes, std::uint32_t length, ErrorRecord* err) {
  if (feed->sink(feed->context, bytes, length, err)) return 1;
  if (ErrGetCode(err) == 0) kSite.Fail(err::kCalloutNoInfo, kLineFeedSilent, err);
  return 0;
}

int PutAfterFlush(CanonicalFeed* feed, const std::uint8_t* bytes, std::uint32_t length,
                  ErrorRecord* err) {
  if (!CanonicalFeedFlush(feed, err)) return 0;
  if (length >= kCanonicalStageSize) return Sink(feed, bytes, length, err);
  std::memcpy(feed->staged, bytes, length);
  feed->used = length;
  return 1;
}

// Called for every element: the common case, room in the stage, stays inline.
[[gnu::always_inline]] inline int Put(CanonicalFeed* feed, const std::uint8_t* bytes,
                                      std::uint32_t length, ErrorRecord* err) {
  if (length > kCanonicalStageSize - feed->used) return PutAfterFlush(feed, bytes, length, err);
  ShortCopy<256>(feed->staged + feed->used, bytes, length);
  feed->used += length;
  return 1;
}

int PutHeader(CanonicalFeed* feed, std::uint32_t tag, std::uint32_t type, ErrorRecord* err) {
  std::uint8_t header[3];
  StoreU16BE(header, static_cast<std::uint16_t>(tag));
  header[2] = static_cast<std::uint8_t>(type);
  return Put(feed, header, sizeof(header), err);
}

int FeedNested(CanonicalFeed* feed, const std::uint8_t* bytes, std::uint32_t length,
               ErrorRecord* err);
std::uint8_t* StageInOrder(std::uint8_t* to, const std::uint8_t* bytes, std::uint32_t count,
                           std::uint32_t depth);
int FeedReceivedChecked(CanonicalFeed* feed, const std::uint8_t* bytes, std::uint32_t count,
                        ErrorRecord* err);

// One received element of a checked range; the same bytes as SignedBytesFeed.
int FeedWireElem(CanonicalFeed* feed, const std::uint8_t* element, ErrorRecord* err) {
  const std::uint32_t length = LoadU32BE(element);
  // From the tag on: tag, type and value lie together in the received bytes.
  const std::uint8_t* from_tag = element + 4;
  switch (element[6]) {
    case kElemList:
      return Put(feed, from_tag, 3, err) &&
             FeedNested(feed, element + kElemHeaderSize, length - kElemHeaderSize, err);
    case kElemEmpty:
      return Put(feed, from_tag, 3, err);
    default:
      return Put(feed, from_tag, length - 4, err);
  }
}

// Received elements in tag order. Signature elements are left out wherever they stand, so a
// range in order apart from them (a response with its signature appended) is fed as it lies;
// anything else goes through the sorted walk, which also reports a malformed range.
// The elements of a range known to be well formed and in tag order apart from its signature
// elements, which are left out. A list that fits the stage with its header is staged here as
// FeedWireElem and FeedNested would stage it, without their calls for each list: a response is
// mostly small lists.
int FeedInPlace(CanonicalFeed* feed, const std::uint8_t* bytes, std::uint32_t count,
                ErrorRecord* err) {
  for (std::uint32_t offset = 0; offset < count; offset += LoadU32BE(bytes + offset)) {
    const std::uint8_t* const element = bytes + offset;
    if (LoadU16BE(element + 4) == kTagSignature) continue;
    const std::uint32_t value = LoadU32BE(element) - kElemHeaderSize;
    if (element[6] == kElemList && feed->checking == 0 && feed->depth < kCanonicalMaxDepth &&
        std::uint64_t{value} + 3 <= kCanonicalStageSize - feed->used) {
      std::uint8_t* const to = feed->staged + feed->used;
      ShortCopy<256>(to, element + 4, 3);
      const std::uint8_t* const end =
          StageInOrder(to + 3, element + kElemHeaderSize, value, feed->depth + 1);
      if (end != nullptr) {
        feed->used = static_cast<std::uint32_t>(end - feed->staged);
        continue;
      }
      // Malformed or out of order below: the two-pass walk feeds it and reports what is wrong.
      feed->used += 3;
      ++feed->depth;
      ++feed->checking;
      const int ok = FeedReceivedChecked(feed, element + kElemHeaderSize, value, err);
      --feed->checking;
      --feed->depth;
      if (!ok) return 0;
      continue;
    }
    if (!FeedWireElem(feed, element, err)) return 0;
  }
  return 1;
}

int FeedReceivedChecked(CanonicalFeed* feed, const std::uint8_t* bytes, std::uint32_t count,
                        ErrorRecord* err) {
  std::uint32_t previous = 0;
  for (std::uint32_t offset = 0; offset < count;) {
    const std::uint32_t left = count - offset;
    const std::uint32_t length = left >= 4 ? LoadU32BE(bytes + offset) : 0;
    if (length < kElemHeaderSize || length > left) {
      return TlvWalkByTag(bytes, count, feed, SignedBytesFeed, err);
    }
    const std::uint32_t tag = LoadU16BE(bytes + offset + 4);
    if (tag != kTagSignature) {
      if (tag < previous) return TlvWalkByTag(bytes, count, feed, SignedBytesFeed, err);
      previous = tag;
    }
    offset += length;
  }
  return FeedInPlace(feed, bytes, count, err);
}

// The same bytes in one pass that checks as it copies, for a range whose canonical form (never
// longer than the range) fits the stage from `to` on: nothing reaches the sink before the whole
// range is known to be well formed and in order. The byte behind what it staged, or null for a
// range that is not, or nests too deep; the caller then takes back what was staged.
std::uint8_t* StageInOrder(std::uint8_t* to, const std::uint8_t* bytes, std::uint32_t count,
                           std::uint32_t depth) {
  std::uint32_t previous = 0;
  const std::uint8_t* const end = bytes + count;
  for (const std::uint8_t* element = bytes; element != end;) {
    const auto left = static_cast<std::size_t>(end - element);
    const std::uint32_t length = left >= 4 ? LoadU32BE(element) : 0;
    if (length < kElemHeaderSize || length > left) return nullptr;
    const std::uint8_t* const next = element + length;
    const std::uint32_t tag = LoadU16BE(element + 4);
    if (tag != kTagSignature) {
      if (tag < previous) return nullptr;
      previous = tag;
      const std::uint32_t type = element[6];
      if (type == kElemList) {
        ShortCopy<256>(to, element + 4, 3);
        if (depth >= kCanonicalMaxDepth) return nullptr;
        to = StageInOrder(to + 3, element + kElemHeaderSize, length - kElemHeaderSize, depth + 1);
        if (to == nullptr) return nullptr;
      } else {
        const std::uint32_t piece = type == kElemEmpty ? 3 : length - 4;
        const std::uint8_t* const from = element + 4;
        // A short piece with 16 bytes of the range behind its start is copied as 16 bytes: the
        // bytes past it land where later pieces go, inside the room the range is known to fit
        // (every element staged so far shrank by at least 4 bytes).
        if (piece <= 16 && end - from >= 16) {
          std::memcpy(to, from, 16);
        } else {
          ShortCopy<256>(to, from, piece);
        }
        to += piece;
      }
    }
    element = next;
  }
  return to;
}

// A range that fits the stage is fed in one pass; one that turns out malformed or out of order
// is fed again by the two-pass walk, which reports what is wrong. Below a range fed that way
// no range is tried in one pass, so that no bytes are read more than twice.
int FeedReceived(CanonicalFeed* feed, const std::uint8_t* bytes, std::uint32_t count,
                 ErrorRecord* err) {
  if (feed->checking == 0 && count <= kCanonicalStageSize - feed->used) {
    const std::uint8_t* end = StageInOrder(feed->staged + feed->used, bytes, count, feed->depth);
    if (end != nullptr) {
      feed->used = static_cast<std::uint32_t>(end - feed->staged);
      return 1;
    }
    ++feed->checking;
    const int ok = FeedReceivedChecked(feed, bytes, count, err);
    --feed->checking;
    return ok;
  }
  return FeedReceivedChecked(feed, bytes, count, err);
}

// The elements of a list's value, one level further down.
int FeedNested(CanonicalFeed* feed, const std::uint8_t* bytes, std::uint32_t length,
               ErrorRecord* err) {
  if (feed->depth >= kCanonicalMaxDepth) return kSite.Fail(err::kDataCorrupt, kLineDepth, err);
  ++feed->depth;
  const int ok = FeedReceived(feed, bytes, length, err);
  --feed->depth;
  return ok;
}

int MacSink(void* context, const std::uint8_t* bytes, std::uint32_t length, ErrorRecord* err) {
  return MacUpdate(static_cast<CryptoMac*>(context), bytes, length, err);
}

// The MAC of a list's canonical form, into a new block. The MAC is ready for the next data
// again once its value is read.
struct ComputedMac {
  const BinElementList* list;
  std::uint8_t* bytes;
  std::uint32_t length;
};

int MacOfList(void* context, CryptoMac* mac, ErrorRecord* err) {
  auto* computed = static_cast<ComputedMac*>(context);
  CanonicalFeed feed;
  CanonicalFeedInit(&feed, MacSink, mac);
  if (!CanonicalWalk(&feed, computed->list, CanonicalFeedElem, err) ||
      !CanonicalFeedFlush(&feed, err)) {
    return 0;
  }
  const std::uint32_t size = mac->length(mac);
  auto* bytes = static_cast<std::uint8_t*>(MemAlloc(size, err));
  if (bytes == nullptr) return 0;
  if (!MacFinal(mac, bytes, err)) {
    MemFree(bytes);
    return 0;
  }
  computed->bytes = bytes;
  computed->length = size;
  return 1;
}

int VerifierSink(void* context, const std::uint8_t* bytes, std::uint32_t length, ErrorRecord* err) {
  return SigVerifierUpdate(static_cast<SigProvider*>(context), bytes, length, err);
}

std::int32_t CompareElemTags(const void* a, const void* b) {
  const std::uint32_t x = static_cast<const BinElement*>(a)->tag;
  const std::uint32_t y = static_cast<const BinElement*>(b)->tag;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// What verification reads from a tag-106 element; absent fields are 0.
struct SignatureRecord {
  const std::uint8_t* bytes;
  std::uint32_t length;
  std::uint32_t signature_type;
  std::uint32_t algorithm_id;
  std::uint32_t key_slot;
  std::uint32_t key_revision;
  std::uint32_t extra_check;
  std::uint32_t seen;  // one bit per field read
};

struct SignatureField {
  std::uint16_t tag;
  std::uint32_t SignatureRecord::*number;  // null for the signature bytes
};

constexpr SignatureField kSignatureFields[] = {
    {kSigTagType, &SignatureRecord::signature_type},
    {kSigTagAlgorithm, &SignatureRecord::algorithm_id},
    {kSigTagKeySlot, &SignatureRecord::key_slot},
    {kSigTagKeyRevision, &SignatureRecord::key_revision},
    {kSigTagExtraCheck, &SignatureRecord::extra_check},
    {kSigTagValue, nullptr},
};

int ReadSignatureField(void* context, const BinElementView* view, std::uint32_t* /*stop*/,
                       ErrorRecord* err) {
  auto* record = static_cast<SignatureRecord*>(context);
  for (std::uint32_t i = 0; i < std::size(kSignatureFields); ++i) {
    const SignatureField& field = kSignatureFields[i];
    if (view->tag != field.tag) continue;
    // A field given twice leaves no single reading of the element.
    if ((record->seen & (1u << i)) != 0) {
      return kSite.Fail(err::kDataCorrupt, view->tag, kLineSigRepeated, err);
    }
    record->seen |= 1u << i;
    const int ok = field.number != nullptr
                       ? TlvGetU32(view, &(record->*field.number), nullptr)
                       : TlvBlobRef(view, &record->bytes, &record->length, nullptr);
    return ok ? 1 : kSite.Fail(err::kDataCorrupt, view->tag, kLineSigField, err);
  }
  return 1;
}

struct SignatureSearch {
  std::uint32_t signature_type;
  std::uint32_t algorithm_id;
  bool matched;
  SignatureRecord record;
};

int FindSignature(void* context, const BinElementView* view, std::uint32_t* stop,
                  ErrorRecord* err) {
  if (view->tag != kTagSignature) return 1;
  auto* search = static_cast<SignatureSearch*>(context);
  if (view->type != kElemList) {
    return kSite.Fail(err::kDataCorrupt, view->type, kLineSigNotList, err);
  }
  SignatureRecord record{};
  if (!TlvWalkList(view, &record, ReadSignatureField, err)) return 0;
  if (record.signature_type == search->signature_type &&
      record.algorithm_id == search->algorithm_id) {
    search->record = record;
    search->matched = true;
    *stop = 1;
  }
  return 1;
}

// FindSignature over the top-level elements in position order, reading only the signature
// elements up to the first that matches; a malformed range before it is left to TlvWalk to
// report. *plain tells whether the whole range turned out well formed and in tag order apart
// from its signature elements, so that feeding it needs no check of its own.
int SearchSignatures(const std::uint8_t* bytes, std::uint32_t count, SignatureSearch* search,
                     bool* plain, ErrorRecord* err) {
  *plain = false;
  std::uint32_t previous = 0;
  bool in_order = true;
  for (std::uint32_t offset = 0; offset < count;) {
    const std::uint32_t left = count - offset;
    const std::uint32_t length = left >= 4 ? LoadU32BE(bytes + offset) : 0;
    if (length < kElemHeaderSize || length > left) {
      return search->matched ? 1 : TlvWalk(bytes, count, search, FindSignature, err);
    }
    const std::uint32_t tag = LoadU16BE(bytes + offset + 4);
    if (tag != kTagSignature) {
      in_order = in_order && tag >= previous;
      previous = tag;
    } else if (!search->matched) {
      BinElementView view{};
      view.tag = kTagSignature;
      view.type = bytes[offset + 6];
      view.value_length = length - kElemHeaderSize;
      view.value = bytes + offset + kElemHeaderSize;
      view.element_length = length;
      view.element = bytes + offset;
      std::uint32_t stop = 0;
      if (!FindSignature(search, &view, &stop, err)) return 0;
    }
    offset += length;
  }
  *plain = in_order;
  return 1;
}

// CanonicalFeedElem for an element known to exist. A list whose value fits the stage is staged
// in one pass with its header.
[[gnu::always_inline]] inline int FeedElem(CanonicalFeed* feed, const BinElement* element,
                                           ErrorRecord* err) {
  if (element->tag == kTagSignature) return 1;
  if (element->type == kElemList && feed->checking == 0 && feed->depth < kCanonicalMaxDepth &&
      std::uint64_t{element->length} + 3 <= kCanonicalStageSize - feed->used) {
    std::uint8_t* to = feed->staged + feed->used;
    StoreU16BE(to, static_cast<std::uint16_t>(element->tag));
    to[2] = kElemList;
    const std::uint8_t* end =
        StageInOrder(to + 3, static_cast<const std::uint8_t*>(element->value.bytes),
                     element->length, feed->depth + 1);
    if (end != nullptr) {
      feed->used = static_cast<std::uint32_t>(end - feed->staged);
      return 1;
    }
  }
  if (!PutHeader(feed, element->tag, element->type, err)) return 0;
  switch (element->type) {
    case kElemU32: {
      std::uint8_t value[4];
      StoreU32BE(value, element->value.number);
      return Put(feed, value, sizeof(value), err);
    }
    case kElemU64: {
      const auto* words = static_cast<const std::uint32_t*>(element->value.bytes);
      std::uint8_t value[8];
      StoreU32BE(value, words[1]);
      StoreU32BE(value + 4, words[0]);
      return Put(feed, value, sizeof(value), err);
    }
    case kElemEmpty:
      return 1;
    case kElemList:
      // Walked as the bytes it travels as, so that signer and verifier read the same form.
      return FeedNested(feed, static_cast<const std::uint8_t*>(element->value.bytes),
                        element->length, err);
    default:
      return element->length == 0
                 ? 1
                 : Put(feed, static_cast<const std::uint8_t*>(element->value.bytes),
                       element->length, err);
  }
}

}  // namespace

void CanonicalFeedInit(CanonicalFeed* feed, CanonicalSinkFn sink, void* context) {
  feed->sink = sink;
  feed->context = context;
  feed->depth = 0;
  feed->used = 0;
  feed->checking = 0;
}

int CanonicalFeedFlush(CanonicalFeed* feed, ErrorRecord* err) {
  if (feed->used == 0) return 1;
  const std::uint32_t used = feed->used;
  feed->used = 0;
  return Sink(feed, feed->staged, used, err);
}

int CanonicalWalk(CanonicalFeed* feed, const BinElementList* list, CanonicalElemFn callback,
                  ErrorRecord* err) {
  if (feed == nullptr || list == nullptr || callback == nullptr) {
    return kSite.MissingInternal(kLineWalkArgument, err);
  }
  const auto* const* items = reinterpret_cast<const BinElement* const*>(list->items);
  bool in_order = true;
  for (std::uint32_t i = 1; i < list->count && in_order; ++i) {
    in_order = items[i - 1]->tag <= items[i]->tag;
  }
  if (in_order && callback == CanonicalFeedElem) {
    for (std::uint32_t i = 0; i < list->count; ++i) {
      if (items[i] == nullptr) return kSite.MissingInternal(kLineWalkArgument, err);
      if (!FeedElem(feed, items[i], err)) return 0;
    }
    return 1;
  }
  if (in_order) {
    for (std::uint32_t i = 0; i < list->count; ++i) {
      if (!callback(feed, items[i], err)) return 0;
    }
    return 1;
  }
  // A list kept in insertion order: visit it through a stably sorted copy of its pointers.
  auto** index = static_cast<const BinElement**>(
      MemAlloc(static_cast<std::uint32_t>(list->count * sizeof(BinElement*)), err));
  if (index == nullptr) return 0;
  std::copy(items, items + list->count, index);
  std::stable_sort(index, index + list->count, [](const BinElement* a, const BinElement* b) {
    return CompareElemTags(a, b) < 0;
  });
  int ok = 1;
  for (std::uint32_t i = 0; ok && i < list->count; ++i) ok = callback(feed, index[i], err);
  MemFree(index);
  return ok;
}

int CanonicalFeedElem(CanonicalFeed* feed, const BinElement* element, ErrorRecord* err) {
  if (feed == nullptr || element == nullptr) {
    return kSite.MissingInternal(kLineWalkArgument, err);
  }
  return FeedElem(feed, element, err);
}

int SignedBytesFeed(void* context, const BinElementView* view, std::uint32_t* /*stop*/,
                    ErrorRecord* err) {
  auto* feed = static_cast<CanonicalFeed*>(context);
  if (feed == nullptr || view == nullptr) {
    return kSite.MissingInternal(kLineWalkArgument, err);
  }
  if (view->tag == kTagSignature) return 1;
  return FeedWireElem(feed, view->element, err);
}

int MessageComputeSignature(const IdentityData* identity, const BinElementList* list,
                            std::uint8_t** out, std::uint32_t* length, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (length != nullptr) *length = 0;
  if (identity == nullptr || list == nullptr || out == nullptr || length == nullptr) {
    return kSite.MissingInternal(kLineComputeArgument, err);
  }
  const std::uint8_t* spec = nullptr;
  std::uint32_t spec_length = 0;
  if (!IdentityKeySpec(identity, &spec, &spec_length, err)) return 0;
  ComputedMac computed{list, nullptr, 0};
  if (!SigningMacUse(IdentityMacCache(identity), spec, spec_length, MacOfList, &computed, err)) {
    return 0;
  }
  *out = computed.bytes;
  *length = computed.length;
  return 1;
}

int SignatureElemBuild(BinElement** out, std::uint32_t signature_type, std::uint32_t algorithm_id,
                       std::uint32_t key_revision, std::uint32_t key_slot,
                       std::uint32_t extra_check, const std::uint8_t* bytes, std::uint32_t length,
                       ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  const std::uint32_t fields = 3 + (key_revision != 0 ? 1u : 0u) + (extra_check != 0 ? 1u : 0u);
  const std::uint32_t fixed = fields * kFieldElemSize + kElemHeaderSize;
  if (out == nullptr || bytes == nullptr || length == 0 || length > UINT32_MAX - fixed) {
    return kSite.MissingInternal(kLineBuildArgument, err);
  }
  const std::uint32_t size = fixed + length;
  auto* value = static_cast<std::uint8_t*>(MemAlloc(size, err));
  if (value == nullptr) return 0;
  std::uint8_t* at = value;
  const auto put_field = [&at](std::uint16_t tag, std::uint32_t number) {
    StoreU32BE(at, kFieldElemSize);
    StoreU16BE(at + 4, tag);
    at[6] = kElemU32;
    StoreU32BE(at + kElemHeaderSize, number);
    at += kFieldElemSize;
  };
  put_field(kSigTagType, signature_type);
  put_field(kSigTagAlgorithm, algorithm_id);
  put_field(kSigTagKeySlot, key_slot);
  if (key_revision != 0) put_field(kSigTagKeyRevision, key_revision);
  if (extra_check != 0) put_field(kSigTagExtraCheck, extra_check);
  StoreU32BE(at, kElemHeaderSize + length);
  StoreU16BE(at + 4, kSigTagValue);
  at[6] = kElemBlob;
  std::memcpy(at + kElemHeaderSize, bytes, length);

  BinElement* element = nullptr;
  int ok = ElemCreate(&element, kTagSignature, err) && ElemSetList(element, value, size, err);
  MemFree(value);
  if (!ok) {
    ElemFree(&element);
    return 0;
  }
  *out = element;
  return 1;
}

int MessageAddSignature(BinMessage* message, std::uint32_t signature_type,
                        std::uint32_t algorithm_id, std::uint32_t key_revision,
                        std::uint32_t key_slot, std::uint32_t extra_check,
                        const std::uint8_t* bytes, std::uint32_t length, ErrorRecord* err) {
  if (message == nullptr) return kSite.MissingInternal(kLineAddArgument, err);
  BinElement* element = nullptr;
  if (!SignatureElemBuild(&element, signature_type, algorithm_id, key_revision, key_slot,
                          extra_check, bytes, length, err)) {
    return 0;
  }
  const int ok = MessageAddElem(message, element, err);
  ElemFree(&element);
  return ok;
}

int SigSignMessage(BinMessage* message, std::uint32_t mode, const IdentityData* identity,
                   ErrorRecord* err) {
  if (message == nullptr || identity == nullptr || mode != 0) {
    return kSite.Fail(err::kInternalArgument, mode, kLineSignArgument, err);
  }
  std::uint8_t* mac = nullptr;
  std::uint32_t length = 0;
  if (!MessageComputeSignature(identity, message->elements, &mac, &length, err)) return 0;
  const int ok = MessageAddSignature(message, kRequestSignatureType, kRequestAlgorithmId, 0,
                                     kRequestKeySlot, 0, mac, length, err);
  MemFree(mac);
  return ok;
}

int SigVerifyMessage(const IdentityData* identity, const std::uint8_t* bytes, std::uint32_t length,
                     std::uint32_t* slot_flag, ErrorRecord* err) {
  if (identity == nullptr || bytes == nullptr) {
    return kSite.MissingInternal(kLineVerifyArgument, err);
  }
  BinRange body{};
  if (!MessageCheck(bytes, length, &body, err)) return 0;
  SignatureSearch search{};
  search.signature_type = IdentitySignatureType(identity);
  search.algorithm_id = IdentityAlgorithmId(identity);
  bool plain = false;
  if (!SearchSignatures(body.bytes, body.count, &search, &plain, err)) return 0;
  if (!search.matched) return kSite.Fail(err::kSignatureInvalid, kLineNoMatch, err);
  const SignatureRecord& record = search.record;

  // A slot whose tag the identity did not carry holds no key either.
  const IdentityKey* key = IdentityKeySlot(identity, record.key_slot, record.key_revision);
  if (key == nullptr || key->bytes == nullptr || key->length == 0) {
    return kSite.Fail(err::kKeyRevisionMissing, record.key_revision, kLineNoKey, err);
  }
  SigProvider* verifier = nullptr;
  if (!SigVerifierCreate(&verifier, record.signature_type, record.algorithm_id, key->bytes,
                         key->length, err)) {
    return 0;
  }
  CanonicalFeed feed;
  CanonicalFeedInit(&feed, VerifierSink, verifier);
  int ok = (plain ? FeedInPlace(&feed, body.bytes, body.count, err)
                  : FeedReceived(&feed, body.bytes, body.count, err)) &&
           CanonicalFeedFlush(&feed, err);
  if (ok && record.extra_check != 0) {
    ok = kSite.Fail(err::kExtraCheckUnsupported, record.extra_check, kLineExtraCheck, err);
  }
  if (ok && record.length == 0) ok = kSite.Fail(err::kSignatureInvalid, kLineNoSignature, err);
  if (ok) ok = SigVerifierVerify(verifier, record.bytes, record.length, err);
  SigVerifierDestroy(&verifier, nullptr);
  if (!ok) return 0;

  // Slot 4 verifies, but its key is not one that responses may be signed with.
  if (record.key_slot != 0 && record.key_slot != 1) {
    return kSite.Fail(err::kSignatureInvalid, record.key_slot, kLineSlot, err);
  }
  if (slot_flag != nullptr) *slot_flag = record.key_slot;
  return 1;
}
