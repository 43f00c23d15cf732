// libFuzzer target for the message parsers. Bit 0 of the first byte chooses MsgParse (0) or
// MsgListParse (1) over the rest; bit 1 set leaves the checksums as they are, clear rewrites
// them first. What parses must serialise back to bytes that parse to the
// same serialisation, and nothing may stay on the tracked heap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "services/core/big_endian.h"
#include "services/core/error_record.h"
#include "services/core/ptr_array.h"
#include "services/core/tracked_alloc.h"
#include "services/message/bin_message.h"
#include "services/message/message_list.h"
#include "tests/fuzz/fix_checksums.h"

namespace {

std::vector<std::uint8_t> Serialize(const BinMessage* message) {
  std::uint32_t size = 0;
  if (!MsgSerialize(message, nullptr, &size, nullptr)) std::abort();
  std::vector<std::uint8_t> out(size);
  if (!MsgSerialize(message, out.data(), &size, nullptr)) std::abort();
  return out;
}

void CheckRoundTrip(const BinMessage* message) {
  const std::vector<std::uint8_t> wire = Serialize(message);
  BinMessage* again = nullptr;
  if (!MsgParse(&again, wire.data(), static_cast<std::uint32_t>(wire.size()), nullptr)) {
    std::abort();
  }
  if (Serialize(again) != wire) std::abort();
  BinMessage* clone = MessageClone(again, nullptr);
  if (clone == nullptr || Serialize(clone) != wire) std::abort();
  MsgFree(&clone);
  MsgFree(&again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 0x100000) return 0;
  const std::uint32_t before = TrackedGetBytesInUse();
  const bool as_list = (data[0] & 1) != 0;
  // An exact-size copy, so that any read past the input is seen.
  std::vector<std::uint8_t> input(data + 1, data + size);
  const auto count = static_cast<std::uint32_t>(input.size());
  if ((data[0] & 2) == 0) FixChecksums(input.data(), count);
  const std::uint8_t* bytes = count != 0 ? input.data() : nullptr;
  ErrorRecord* err = nullptr;
  ErrCreate(&err, 0);
  if (as_list) {
    BinMessageList* list = nullptr;
    if (MsgListParse(&list, bytes, count, err)) {
      for (std::uint32_t i = 0; i < list->count; ++i) {
        CheckRoundTrip(static_cast<const BinMessage*>(list->items[i]));
      }
      std::uint32_t total = 0;
      if (!MsgListSerialize(list, nullptr, &total, err)) std::abort();
      MsgListFree(&list, err);
    } else if (list != nullptr) {
      std::abort();
    }
  } else {
    BinMessage* message = nullptr;
    if (MsgParse(&message, bytes, count, err)) {
      CheckRoundTrip(message);
      MsgGetType(message);
      MsgFree(&message);
    } else if (message != nullptr) {
      std::abort();
    }
  }
  ErrDestroy(&err);
  if (TrackedGetBytesInUse() != before) std::abort();
  return 0;
}
