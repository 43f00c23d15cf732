#include "session/field_reader.h"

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

void ByteStreamReader::ThrowInsufficientData(std::uint64_t n) const {
  throw InsufficientDataException(position_, n, size_);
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

void TLVReader::ThrowUnexpectedType(std::uint64_t field, std::uint32_t expected,
                                    std::uint16_t actual) {
  throw UnexpectedTypeException(field, expected, actual);
}

void TLVReader::ThrowBadTypeLength(std::uint64_t field, std::uint32_t type, std::uint32_t expected,
                                   std::uint32_t actual) {
  throw BadTypeLengthException(field, type, expected, actual);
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
