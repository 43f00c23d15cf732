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
