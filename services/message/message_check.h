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

// The same checksum gathered from pieces of the message, in any order, so that a pass that
// reads the bytes anyway can sum them where it reads them. Each byte counts by its value and
// its distance from the message's end, so the pieces only need their offsets.
struct ChecksumParts {
  std::uint32_t total;     // bytes in the whole message
  std::uint32_t plain;     // sum of the bytes, modulo 255
  std::uint32_t weighted;  // sum of each byte times its distance from the end, modulo 255
};
void ChecksumBegin(ChecksumParts* parts, std::uint32_t total);
// Adds message bytes [offset, offset + count), found at `bytes`; the checksum field itself
// (bytes 6 and 7) counts as zero wherever it falls.
void ChecksumAdd(ChecksumParts* parts, const std::uint8_t* bytes, std::uint32_t offset,
                 std::uint32_t count);
// The checksum of a message whose every byte was added once (meaningful from 13 bytes on).
std::uint16_t ChecksumEnd(const ChecksumParts* parts);
// Checks one serialised message: fewer than 12 bytes or a length field other than `count` is
// 0x70000006, a version other than 0 0x7000002F, a missing or wrong checksum 0x70000004.
// *body (when given) receives the elements' range.
int MessageCheck(const std::uint8_t* bytes, std::uint32_t count, BinRange* body, ErrorRecord* err);
