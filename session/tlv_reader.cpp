#include "session/tlv_reader.h"

#include <cstring>

namespace tzv {
namespace {

// The by-address fields carry an address of the calling process in its own byte order.
const std::uint8_t* ToAddress(const std::uint8_t raw[8]) {
  std::uint64_t value;
  std::memcpy(&value, raw, sizeof value);
  return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(value));
}

// A fuzzing build reads its fields from random input, where an address is never the
// caller's own; it refuses the by-address fields as an unexpected type.
#ifdef ZYK_REFUSE_BY_ADDRESS
constexpr bool kByAddressFields = false;
#else
constexpr bool kByAddressFields = true;
#endif

}  // namespace

void ByteStreamReader::Require(std::uint64_t n) const {
  if (n > size_ - position_) throw InsufficientDataException(position_, n, size_);
}

std::uint8_t ByteStreamReader::ReadUInt8() {
  Require(1);
  return data_[position_++];
}

std::uint16_t ByteStreamReader::ReadUInt16() {
  Require(2);
  const std::uint8_t* p = data_ + position_;
  position_ += 2;
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t ByteStreamReader::ReadUInt32() {
  Require(4);
  const std::uint8_t* p = data_ + position_;
  position_ += 4;
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void ByteStreamReader::ReadBytes(void* destination, std::uint64_t n) {
  Require(n);
  if (n == 0) return;
  std::memcpy(destination, data_ + position_, n);
  position_ += n;
}

std::vector<std::uint8_t> ByteStreamReader::ReadVector(std::uint64_t n) {
  auto bytes = ReadSpan(n);
  return {bytes.begin(), bytes.end()};
}

std::span<const std::uint8_t> ByteStreamReader::ReadSpan(std::uint64_t n) {
  Require(n);
  std::span<const std::uint8_t> bytes(data_ + position_, n);
  position_ += n;
  return bytes;
}

void TLVReader::Expect(std::uint16_t type, std::uint32_t length) {
  const std::uint64_t field = position_;
  const std::uint16_t actual_type = ReadUInt16();
  if (actual_type != type) throw UnexpectedTypeException(field, type, actual_type);
  const std::uint32_t actual_length = ReadUInt32();
  if (actual_length != length) throw BadTypeLengthException(field, type, length, actual_length);
}

std::uint8_t TLVReader::ReadUInt8Field() {
  Expect(kFieldByte, 1);
  return ReadUInt8();
}

std::uint16_t TLVReader::ReadUInt16Field() {
  Expect(kFieldUInt16, 2);
  return ReadUInt16();
}

std::uint32_t TLVReader::ReadUInt32Field() {
  Expect(kFieldUInt32, 4);
  return ReadUInt32();
}

std::int32_t TLVReader::ReadInt32Field() {
  Expect(kFieldInt32, 4);
  return static_cast<std::int32_t>(ReadUInt32());
}

std::string TLVReader::ReadString() {
  const std::uint64_t field = position_;
  const std::uint16_t type = ReadUInt16();
  if (type == kFieldString) {
    auto value = ReadSpan(ReadUInt32());
    return {value.begin(), value.end()};
  }
  if (type != kFieldStringByAddress || !kByAddressFields)
    throw UnexpectedTypeException(field, kFieldString, type);
  const std::uint32_t length = ReadUInt32();
  if (length == 0) return {};
  if (length != 8) throw BadTypeLengthException(field, kFieldStringByAddress, 8, length);
  std::uint8_t raw[8];
  ReadBytes(raw, sizeof raw);
  const auto* text = ToAddress(raw);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text));
}

std::vector<std::uint8_t> TLVReader::ReadBlob() {
  const std::uint64_t field = position_;
  const std::uint16_t type = ReadUInt16();
  if (type == kFieldBlob) return ReadVector(ReadUInt32());
  if (type != kFieldBlobByAddress || !kByAddressFields)
    throw UnexpectedTypeException(field, kFieldBlob, type);
  const std::uint32_t length = ReadUInt32();
  if (length == 0) return {};
  if (length != 12) throw BadTypeLengthException(field, kFieldBlobByAddress, 12, length);
  const std::uint32_t size = ReadUInt32();
  std::uint8_t raw[8];
  ReadBytes(raw, sizeof raw);
  const auto* bytes = ToAddress(raw);
  if (size == 0 || bytes == nullptr) return {};
  return {bytes, bytes + size};
}

}  // namespace tzv
