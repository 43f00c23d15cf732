// An owned block of bytes: how request builders hand serialised messages to the handlers
// (unit 124). None of these functions clears the error record.
#pragma once

#include <cstdint>

struct ErrorRecord;

struct ByteBuffer {
  std::uint8_t* data;  // owned, from the tracked heap
  std::uint32_t length;
  std::uint32_t capacity;
};

// Stores data, length and capacity in *buffer, creating the holder when *buffer is null and
// freeing the data it held otherwise. The buffer takes over `data` (tracked heap) on
// success; on failure the caller keeps it.
int BufferSet(ByteBuffer** buffer, std::uint8_t* data, std::uint32_t length, std::uint32_t capacity,
              ErrorRecord* err);
// Frees the data and the holder and nulls *buffer.
int BufferFree(ByteBuffer** buffer, ErrorRecord* err);

std::uint8_t* BufferGetData(const ByteBuffer* buffer);    // null for null
std::uint32_t BufferGetLength(const ByteBuffer* buffer);  // 0 for null

// Where a growing block of bytes lives: the tracked heap, or the platform heap zero-filled,
// for a block whose bytes past its contents must read 0.
enum class ByteHeap { kTracked, kPlatformZeroed };

// Growth of a block of bytes that gathers its contents a piece at a time: a new block of
// max(proposed, needed) bytes, at most 2^32 - 1, from `heap`, takes the first `keep` bytes
// of `block` (of *capacity bytes, `keep` at most that; null when it has none), which is
// freed; *capacity is the new size. Null with the heap's error number in *error_number and
// the block left as it was when `needed` is over 2^32 - 1 or the heap has no room.
void* GrowByteBlock(void* block, std::uint32_t* capacity, std::uint32_t keep, std::uint64_t needed,
                    std::uint64_t proposed, ByteHeap heap, std::uint32_t* error_number);
