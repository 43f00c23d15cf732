// Big-endian load and store helpers of the binary message format (unit 143), in one place.
#pragma once

#include <cstdint>

struct ErrorRecord;

// Unchecked forms for callers that have already checked the room.
inline std::uint16_t LoadU16BE(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint32_t LoadU32BE(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline void StoreU16BE(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}
inline void StoreU32BE(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

// Size-query convention: *size 0 asks for the size (nothing is written, the bytes needed are
// stored); otherwise *size is the room, too little is 0x72000040, and on success the bytes
// written are stored. A null destination with a non-zero size, or a null size, is 0x72000003.
int PutU16BE(std::uint8_t* destination, std::uint32_t* size, std::uint16_t value, ErrorRecord* err);
int PutU32BE(std::uint8_t* destination, std::uint32_t* size, std::uint32_t value, ErrorRecord* err);

// The number at `source`; 0 for a null source.
std::uint16_t GetU16BE(const std::uint8_t* source);
std::uint32_t GetU32BE(const std::uint8_t* source);
