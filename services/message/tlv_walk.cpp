#include "services/message/tlv_walk.h"

#include <algorithm>
#include <cstring>

#include "services/core/big_endian.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/message/bin_element.h"
#include "services/message/message_check.h"

namespace {

constexpr ErrorSite kSite{unit::kElementReader};

constexpr std::uint16_t kLineWalkArgument = 44;
constexpr std::uint16_t kLineWalkLeftover = 51;
constexpr std::uint16_t kLineWalkLength = 56;
constexpr std::uint16_t kLineWalkListArgument = 130;
constexpr std::uint16_t kLineWalkListType = 133;
constexpr std::uint16_t kLineReaderArgument = 160;
constexpr std::uint16_t kLineU32Type = 166;
constexpr std::uint16_t kLineU32Length = 169;
constexpr std::uint16_t kLineStringType = 180;
constexpr std::uint16_t kLineStringValue = 183;
constexpr std::uint16_t kLineCopyCapacity = 195;
constexpr std::uint16_t kLineBlobType = 220;
constexpr std::uint16_t kLineBlobEmpty = 223;

// Fills the view field by field where it lives: a view built aside and copied over was
// read back in wide loads right after its narrow stores, which stalled every element.
void FillView(const std::uint8_t* element, BinElementView* view) {
  const std::uint32_t length = LoadU32BE(element);
  view->tag = LoadU16BE(element + 4);
  view->type = element[6];
  view->value_length = length - kElemHeaderSize;
  view->value = element + kElemHeaderSize;
  view->element_length = length;
  view->element = element;
}

// Checks the element at `offset`: 1 with its view, or 0 with the error.
int ViewAt(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t offset,
           BinElementView* view, ErrorRecord* err) {
  const std::uint32_t left = count - offset;
  if (left < 4) return kSite.Fail(err::kDataCorrupt, left, kLineWalkLeftover, err);
  const std::uint32_t length = LoadU32BE(bytes + offset);
  if (length < kElemHeaderSize || length > left) {
    return kSite.Fail(err::kDataCorrupt, length, kLineWalkLength, err);
  }
  FillView(bytes + offset, view);
  return 1;
}

int CheckWalkArguments(const std::uint8_t* bytes, std::uint32_t count, TlvWalkFn callback,
                       ErrorRecord* err) {
  if ((bytes == nullptr && count != 0) || callback == nullptr) {
    return kSite.MissingInternal(kLineWalkArgument, err);
  }
  return 1;
}

enum class Call { kGoOn, kStopped, kFailed };

Call CallBack(void* context, TlvWalkFn callback, const BinElementView* view, ErrorRecord* err) {
  std::uint32_t stop = 0;
  if (!callback(context, view, &stop, err)) return Call::kFailed;
  return stop != 0 ? Call::kStopped : Call::kGoOn;
}

// Position order over a range whose elements are all checked.
int WalkChecked(const std::uint8_t* bytes, std::uint32_t count, void* context, TlvWalkFn callback,
                ErrorRecord* err) {
  for (std::uint32_t offset = 0; offset < count;) {
    BinElementView view{};
    FillView(bytes + offset, &view);
    const Call call = CallBack(context, callback, &view, err);
    if (call != Call::kGoOn) return call == Call::kStopped ? 1 : 0;
    offset += view.element_length;
  }
  return 1;
}

// One pass per distinct tag, smallest first; the leading run of elements already handled
// is not visited again. Needs no memory, but costs a scan of the range per distinct tag.
int WalkByPasses(const std::uint8_t* bytes, std::uint32_t count, void* context, TlvWalkFn callback,
                 ErrorRecord* err) {
  std::uint32_t start = 0;
  bool any_handled = false;
  std::uint32_t last = 0;
  for (;;) {
    bool found = false;
    std::uint32_t next = 0;
    for (std::uint32_t offset = start; offset < count;) {
      BinElementView view{};
      FillView(bytes + offset, &view);
      if ((!any_handled || view.tag > last) && (!found || view.tag < next)) {
        next = view.tag;
        found = true;
      }
      offset += view.element_length;
    }
    if (!found) return 1;
    for (std::uint32_t offset = start; offset < count;) {
      BinElementView view{};
      FillView(bytes + offset, &view);
      if (view.tag == next) {
        const Call call = CallBack(context, callback, &view, err);
        if (call != Call::kGoOn) return call == Call::kStopped ? 1 : 0;
      }
      offset += view.element_length;
    }
    last = next;
    any_handled = true;
    while (start < count) {
      BinElementView view{};
      FillView(bytes + start, &view);
      if (view.tag > last) break;
      start += view.element_length;
    }
  }
}

struct TagAt {
  std::uint32_t tag;
  std::uint32_t offset;
};

// The same order through a sorted index of the (checked) elements, so that received bytes
// with many distinct tags cannot make the walk quadratic. The index lives only for the walk.
// -1 when it cannot be allocated (the caller then walks by passes), else the walk's result.
int WalkSorted(const std::uint8_t* bytes, std::uint32_t elements, void* context, TlvWalkFn callback,
               ErrorRecord* err) {
  const std::uint64_t size = std::uint64_t{elements} * sizeof(TagAt);
  if (size > UINT32_MAX / 2) return -1;
  auto* index = static_cast<TagAt*>(TrackedAlloc(static_cast<std::uint32_t>(size), nullptr));
  if (index == nullptr) return -1;
  std::uint32_t offset = 0;
  for (std::uint32_t i = 0; i < elements; ++i) {
    index[i] = TagAt{LoadU16BE(bytes + offset + 4), offset};
    offset += LoadU32BE(bytes + offset);
  }
  // Offsets break ties, which keeps equal tags in position order.
  std::sort(index, index + elements, [](const TagAt& a, const TagAt& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.offset < b.offset;
  });
  int result = 1;
  for (std::uint32_t i = 0; i < elements; ++i) {
    BinElementView view{};
    FillView(bytes + index[i].offset, &view);
    const Call call = CallBack(context, callback, &view, err);
    if (call != Call::kGoOn) {
      result = call == Call::kStopped ? 1 : 0;
      break;
    }
  }
  TrackedFree(index);
  return result;
}

}  // namespace

int TlvWalk(const std::uint8_t* bytes, std::uint32_t count, void* context, TlvWalkFn callback,
            ErrorRecord* err) {
  if (!CheckWalkArguments(bytes, count, callback, err)) return 0;
  for (std::uint32_t offset = 0; offset < count;) {
    BinElementView view{};
    if (!ViewAt(bytes, count, offset, &view, err)) return 0;
    const Call call = CallBack(context, callback, &view, err);
    if (call != Call::kGoOn) return call == Call::kStopped ? 1 : 0;
    offset += view.element_length;
  }
  return 1;
}

int TlvWalkByTag(const std::uint8_t* bytes, std::uint32_t count, void* context, TlvWalkFn callback,
                 ErrorRecord* err) {
  if (!CheckWalkArguments(bytes, count, callback, err)) return 0;
  // Check everything first; in tag order already (the usual case), one pass will do.
  bool in_order = true;
  std::uint32_t previous = 0;
  std::uint32_t elements = 0;
  for (std::uint32_t offset = 0; offset < count;) {
    BinElementView view{};
    if (!ViewAt(bytes, count, offset, &view, err)) return 0;
    if (view.tag < previous) in_order = false;
    previous = view.tag;
    offset += view.element_length;
    ++elements;
  }
  if (in_order) return WalkChecked(bytes, count, context, callback, err);
  const int sorted = WalkSorted(bytes, elements, context, callback, err);
  if (sorted >= 0) return sorted;
  return WalkByPasses(bytes, count, context, callback, err);
}

int TlvWalkList(const BinElementView* view, void* context, TlvWalkFn callback, ErrorRecord* err) {
  if (view == nullptr) return kSite.MissingInternal(kLineWalkListArgument, err);
  if (view->type != kElemList) {
    return kSite.Fail(err::kDataCorrupt, view->type, kLineWalkListType, err);
  }
  return TlvWalk(view->value, view->value_length, context, callback, err);
}

int TlvWalkMessage(const std::uint8_t* bytes, std::uint32_t count, void* context,
                   TlvWalkFn callback, ErrorRecord* err) {
  BinRange body{};
  if (!MessageCheck(bytes, count, &body, err)) return 0;
  return TlvWalk(body.bytes, body.count, context, callback, err);
}

int TlvGetU32(const BinElementView* view, std::uint32_t* out, ErrorRecord* err) {
  if (out != nullptr) *out = 0;
  if (view == nullptr || out == nullptr) return kSite.MissingInternal(kLineReaderArgument, err);
  if (view->type != kElemU32) return kSite.Fail(err::kDataCorrupt, view->type, kLineU32Type, err);
  if (view->value_length != 4) {
    return kSite.Fail(err::kDataCorrupt, view->value_length, kLineU32Length, err);
  }
  *out = LoadU32BE(view->value);
  return 1;
}

int TlvCheckString(const BinElementView* view, ErrorRecord* err) {
  if (view == nullptr) return kSite.MissingInternal(kLineReaderArgument, err);
  if (view->type != kElemString) {
    return kSite.Fail(err::kDataCorrupt, view->type, kLineStringType, err);
  }
  if (view->value_length == 0 || view->value[view->value_length - 1] != 0) {
    return kSite.Fail(err::kDataCorrupt, view->value_length, kLineStringValue, err);
  }
  return 1;
}

int TlvCopyString(const BinElementView* view, char* destination, std::uint32_t capacity,
                  ErrorRecord* err) {
  if (destination == nullptr) return kSite.MissingInternal(kLineReaderArgument, err);
  if (capacity != 0) destination[0] = '\0';
  if (!TlvCheckString(view, err)) return 0;
  if (view->value_length > capacity) {
    return kSite.Fail(err::kDataCorrupt, view->value_length, kLineCopyCapacity, err);
  }
  std::memcpy(destination, view->value, view->value_length);
  return 1;
}

int TlvDupString(const BinElementView* view, char** out, ErrorRecord* err) {
  if (out == nullptr || *out != nullptr) {
    return kSite.MissingInternal(kLineReaderArgument, err);
  }
  if (!TlvCheckString(view, err)) return 0;
  auto* text = static_cast<char*>(TrackedAlloc(view->value_length, err));
  if (text == nullptr) return 0;
  std::memcpy(text, view->value, view->value_length);
  *out = text;
  return 1;
}

int TlvCheckBlob(const BinElementView* view, ErrorRecord* err) {
  if (view == nullptr) return kSite.MissingInternal(kLineReaderArgument, err);
  if (view->type != kElemBlob) return kSite.Fail(err::kDataCorrupt, view->type, kLineBlobType, err);
  if (view->value_length == 0) return kSite.Fail(err::kDataCorrupt, 0, kLineBlobEmpty, err);
  return 1;
}

int TlvBlobRef(const BinElementView* view, const std::uint8_t** out, std::uint32_t* count,
               ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (count != nullptr) *count = 0;
  if (out == nullptr || count == nullptr) {
    return kSite.MissingInternal(kLineReaderArgument, err);
  }
  if (!TlvCheckBlob(view, err)) return 0;
  *out = view->value;
  *count = view->value_length;
  return 1;
}

int TlvDupBlob(const BinElementView* view, std::uint8_t** out, std::uint32_t* count,
               ErrorRecord* err) {
  if (out == nullptr || *out != nullptr || count == nullptr) {
    return kSite.MissingInternal(kLineReaderArgument, err);
  }
  *count = 0;
  if (!TlvCheckBlob(view, err)) return 0;
  auto* copy = static_cast<std::uint8_t*>(TrackedAlloc(view->value_length, err));
  if (copy == nullptr) return 0;
  std::memcpy(copy, view->value, view->value_length);
  *out = copy;
  *count = view->value_length;
  return 1;
}
