// The reply side of the marshal wire format. Writes go at the position, over bytes already
// there; a write past the end first grows the vector to exactly position + width, the new
// bytes zero. Replies always carry values in place (types 20 and 30).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tzv {

class TLVWriter {
 public:
  // Writes into `vector` (not owned) from `position`.
  explicit TLVWriter(std::vector<std::uint8_t>& vector, std::uint64_t position = 0)
      : vector_(&vector), position_(position) {}

  void WriteUInt8(std::uint8_t value);
  void WriteUInt16(std::uint16_t value);
  void WriteUInt32(std::uint32_t value);
  void WriteBytes(const void* source, std::uint64_t n);

  void WriteUInt8Field(std::uint8_t value);    // type 0
  void WriteUInt16Field(std::uint16_t value);  // type 2
  void WriteUInt32Field(std::uint32_t value);  // type 4
  void WriteInt32Field(std::int32_t value);    // type 5
  // Type 30: the text and its NUL; null gives length 0 and no value bytes.
  void WriteString(const char* text);
  void WriteString(std::string_view text);
  // Type 20.
  void WriteBlob(const void* bytes, std::uint64_t n);
  void WriteBlob(std::span<const std::uint8_t> bytes) { WriteBlob(bytes.data(), bytes.size()); }

  std::uint64_t Position() const { return position_; }

 private:
  std::uint8_t* Reserve(std::uint64_t n);
  void WriteHeader(std::uint16_t type, std::uint32_t length);

  std::vector<std::uint8_t>* vector_;
  std::uint64_t position_;
};

}  // namespace tzv
