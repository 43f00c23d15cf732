// For the parser fuzz targets: a mutated message is almost always refused at its checksum,
// so the targets rewrite it first and the mutations reach the elements.
#pragma once

#include <cstdint>

#include "services/core/big_endian.h"
#include "services/message/message_check.h"

// Rewrites the checksum of each message laid back to back in the bytes.
inline void FixChecksums(std::uint8_t* bytes, std::uint32_t count) {
  std::uint32_t offset = 0;
  while (count - offset >= 13) {
    const std::uint32_t length = LoadU32BE(bytes + offset);
    if (length < 13 || length > count - offset) return;
    std::uint16_t checksum = 0;
    MessageChecksum(bytes + offset, length, &checksum);
    StoreU16BE(bytes + offset + 6, checksum);
    offset += length;
  }
}
