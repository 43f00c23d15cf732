#include "services/core/tracked_heap.h"

#include <cstdint>
#include <cstring>

#include "platform/heap.h"

namespace {

struct BlockHeader {
  std::uint32_t size;
  std::uint32_t serial;
};
static_assert(sizeof(BlockHeader) == 8);

std::uint32_t g_bytes_in_use = 0;
std::uint32_t g_peak_bytes = 0;
std::uint32_t g_last_serial = 0;
TrackedHook g_alloc_hook = nullptr;
TrackedHook g_free_hook = nullptr;

BlockHeader* HeaderOf(const void* block) {
  return reinterpret_cast<BlockHeader*>(
      const_cast<unsigned char*>(static_cast<const unsigned char*>(block)) - sizeof(BlockHeader));
}

}  // namespace

void* TrackedHeapAlloc(std::uint32_t size, bool zero, std::uint32_t* error) {
  // The header must fit in the same 32-bit size; a larger request is an exhausted heap.
  if (size > UINT32_MAX - sizeof(BlockHeader)) {
    if (error != nullptr) *error = plat::kHeapExhausted;
    return nullptr;
  }
  void* raw = plat::HeapAlloc(size + sizeof(BlockHeader), zero, error);
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = size;
  header->serial = ++g_last_serial;
  g_bytes_in_use += size;
  if (g_bytes_in_use > g_peak_bytes) g_peak_bytes = g_bytes_in_use;
  if (g_alloc_hook != nullptr) g_alloc_hook(header->serial, size);
  return header + 1;
}

void* TrackedHeapGrow(void* block, std::uint32_t size, std::uint32_t room, bool zero,
                      std::uint32_t* error) {
  BlockHeader* header = HeaderOf(block);
  const std::uint32_t old_size = header->size;
  const std::uint32_t old_serial = header->serial;
  if (size > UINT32_MAX - sizeof(BlockHeader)) {
    if (error != nullptr) *error = plat::kHeapExhausted;
    return nullptr;
  }
  if (room < size || room > UINT32_MAX - sizeof(BlockHeader)) room = size;
  void* raw = plat::HeapGrow(header, size + sizeof(BlockHeader), room + sizeof(BlockHeader), error);
  if (raw == nullptr) return nullptr;
  header = static_cast<BlockHeader*>(raw);
  auto* bytes = reinterpret_cast<unsigned char*>(header + 1);
  if (zero && size > old_size) std::memset(bytes + old_size, 0, size - old_size);
  // The new block first, then the old one's release, as an allocation and a free would count.
  header->size = size;
  header->serial = ++g_last_serial;
  g_bytes_in_use += size;
  if (g_bytes_in_use > g_peak_bytes) g_peak_bytes = g_bytes_in_use;
  if (g_alloc_hook != nullptr) g_alloc_hook(header->serial, size);
  g_bytes_in_use -= old_size;
  if (g_free_hook != nullptr) g_free_hook(old_serial, old_size);
  return bytes;
}

void TrackedFree(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = HeaderOf(block);
  g_bytes_in_use -= header->size;
  if (g_free_hook != nullptr) g_free_hook(header->serial, header->size);
  plat::HeapFree(header);
}

std::uint32_t TrackedBlockSize(const void* block) {
  return block == nullptr ? 0 : HeaderOf(block)->size;
}

TrackedHook TrackedSetAllocHook(TrackedHook hook) {
  TrackedHook previous = g_alloc_hook;
  g_alloc_hook = hook;
  return previous;
}

TrackedHook TrackedSetFreeHook(TrackedHook hook) {
  TrackedHook previous = g_free_hook;
  g_free_hook = hook;
  return previous;
}

std::uint32_t TrackedGetBytesInUse() {
  return g_bytes_in_use;
}
std::uint32_t TrackedGetPeakBytes() {
  return g_peak_bytes;
}
