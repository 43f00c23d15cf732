// libFuzzer target for the in-place walkers and readers: TlvWalkByTag over the input must call
// back in ascending tag order for exactly the elements TlvWalk sees, with or without memory for
// its index, and the readers must keep to each view.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/testing.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/message/tlv_walk.h"

namespace {

struct Visit {
  std::vector<const std::uint8_t*> elements;
  std::uint32_t last_tag = 0;
};

void ReadAll(const BinElementView* view) {
  std::uint32_t number = 0;
  TlvGetU32(view, &number, nullptr);
  char room[11];
  TlvCopyString(view, room, sizeof room, nullptr);
  char* text = nullptr;
  if (TlvDupString(view, &text, nullptr)) TrackedFree(text);
  std::uint8_t* blob = nullptr;
  std::uint32_t count = 0;
  if (TlvDupBlob(view, &blob, &count, nullptr)) TrackedFree(blob);
}

int ByTag(void* context, const BinElementView* view, std::uint32_t* /*stop*/, ErrorRecord*) {
  auto* visit = static_cast<Visit*>(context);
  if (view->tag < visit->last_tag) std::abort();
  visit->last_tag = view->tag;
  visit->elements.push_back(view->element);
  ReadAll(view);
  return 1;
}

int Collect(void* context, const BinElementView* view, std::uint32_t* /*stop*/, ErrorRecord*) {
  static_cast<Visit*>(context)->elements.push_back(view->element);
  return 1;
}

int InOrder(void* context, const BinElementView* view, std::uint32_t* /*stop*/, ErrorRecord*) {
  static_cast<Visit*>(context)->elements.push_back(view->element);
  // Nested lists are walked as well: their checks are the same.
  if (view->type == 5) {
    Visit nested;
    TlvWalkList(view, &nested, InOrder, nullptr);
  }
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x100000) return 0;
  const std::uint32_t before = TrackedGetBytesInUse();
  std::vector<std::uint8_t> input(data, data + size);
  const auto count = static_cast<std::uint32_t>(input.size());
  const std::uint8_t* bytes = count != 0 ? input.data() : nullptr;
  Visit by_tag;
  Visit in_order;
  const int sorted = TlvWalkByTag(bytes, count, &by_tag, ByTag, nullptr);
  const int plain = TlvWalk(bytes, count, &in_order, InOrder, nullptr);
  if (sorted != plain) std::abort();  // both check the same elements
  if (sorted) {
    if (by_tag.elements.size() != in_order.elements.size()) std::abort();
  } else if (!by_tag.elements.empty()) {
    std::abort();  // no callback before the check is complete
  }
  // Without memory for its index the walk scans once per tag: the same calls, in the same order.
  Visit by_passes;
  plat::testing::FailHeapAfter(0);
  const int passes = TlvWalkByTag(bytes, count, &by_passes, Collect, nullptr);
  plat::testing::FailHeapAfter(-1);
  if (passes != sorted || by_passes.elements != by_tag.elements) std::abort();
  TlvWalkMessage(bytes, count, &in_order, InOrder, nullptr);
  if (TrackedGetBytesInUse() != before) std::abort();
  return 0;
}
