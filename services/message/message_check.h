// The header and checksum of a serialised message of the binary message model (unit 25):
// {u32 total length, u16 version 0, u16 checksum, u32 reserved 0}, all integers big-endian,
// followed by the elements.
#pragma once

#include <cstdint>

struct ErrorRecord;

inline constexpr std::uint32_t kMessageHeaderSize = 12;

// A range of bytes that belongs to someone else.
struct BinRange {
  const std::uint8_t* bytes;
  std::uint32_t count;
};

// The checksum of `count` message bytes, bytes 6 and 7 taken as zero; byte 6 receives the high
// byte. 0 when there is none (fewer than 13 bytes or no bytes).
int MessageChecksum(const std::uint8_t* bytes, std::uint32_t count, std::uint16_t* checksum);
// Checks one serialised message: fewer than 12 bytes or a length field other than `count` is
// 0x70000006, a version other than 0 0x7000002F, a missing or wrong checksum 0x70000004.
// *body (when given) receives the elements' range.
int MessageCheck(const std::uint8_t* bytes, std::uint32_t count, BinRange* body, ErrorRecord* err);
