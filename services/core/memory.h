// Memory helpers over the tracked allocator, with argument checks and error reports
// (unit 6).
#pragma once

#include <cstdint>

struct ErrorRecord;

// Size 0 is refused with 0x72000003; an exhausted heap adds 0x70000003 when the allocator
// left the record empty.
void* MemAlloc(std::uint32_t size, ErrorRecord* err);
void* MemAllocZero(std::uint32_t size, ErrorRecord* err);
void MemFree(void* block);
// Overwrites the whole block with 0xAA, then frees it: for key material and blobs.
void MemWipeFree(void* block);

// Do nothing for null addresses or a count of 0; return the destination.
void* MemCopy(void* destination, const void* source, std::uint32_t count);
void* MemFill(void* destination, std::uint8_t byte, std::uint32_t count);
// Null sorts first; otherwise the sign of an unsigned byte-wise comparison.
int MemCompare(const void* a, const void* b, std::uint32_t count);
// A new zero-filled copy; a null source or a count of 0 gives 0x72000003.
void* MemDup(const void* source, std::uint32_t count, ErrorRecord* err);
