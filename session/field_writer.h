// The reply side of the marshal wire format. Writes go at the position, over bytes already
// there; a write past the end first grows the content to exactly position + width, the new
// bytes zero. Replies always carry values in place (types 20 and 30).
//
// The writer works on a ReplyBuffer, whose room outlives its content so that replies stop
// allocating, or on a vector, which grows to the exact size of every write.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "session/field_reader.h"
#include "session/reply_buffer.h"

namespace tzv {

class TLVWriter {
 public:
  // Writes into `buffer` or `vector` (not owned) from `position`.
  explicit TLVWriter(ReplyBuffer& buffer, std::uint64_t position = 0)
      : buffer_(&buffer), position_(position) {}
  explicit TLVWriter(std::vector<std::uint8_t>& vector, std::uint64_t position = 0)
      : vector_(&vector), position_(position) {}

  void WriteUInt8(std::uint8_t value) { *Reserve(1) = value; }
  void WriteUInt16(std::uint16_t value) { Put16(Reserve(2), value); }
  void WriteUInt32(std::uint32_t value) { Put32(Reserve(4), value); }
  void WriteBytes(const void* source, std::uint64_t n) {
    if (n != 0) std::memcpy(Reserve(n), source, n);
  }

  // A field is written with one reservation: its header and value land together.
  void WriteUInt8Field(std::uint8_t value) {
    std::uint8_t* p = ReserveField(kFieldByte, 1);
    p[0] = value;
  }
  void WriteUInt16Field(std::uint16_t value) { Put16(ReserveField(kFieldUInt16, 2), value); }
  void WriteUInt32Field(std::uint32_t value) { Put32(ReserveField(kFieldUInt32, 4), value); }
  void WriteInt32Field(std::int32_t value) {
    Put32(ReserveField(kFieldInt32, 4), static_cast<std::uint32_t>(value));
  }
  // Type 30: the text and its NUL; null gives length 0 and no value bytes.
  void WriteString(const char* text) {
    if (text == nullptr) {
      ReserveField(kFieldString, 0);
      return;
    }
    WriteString(std::string_view(text));
  }
  void WriteString(std::string_view text) {
    if (text.size() >= UINT32_MAX) [[unlikely]] {
      ThrowTooLong("text too long for a field");
    }
    std::uint8_t* value = ReserveField(kFieldString, static_cast<std::uint32_t>(text.size() + 1));
    if (!text.empty()) std::memcpy(value, text.data(), text.size());
    value[text.size()] = 0;
  }
  // Type 20.
  void WriteBlob(const void* bytes, std::uint64_t n) {
    if (n > UINT32_MAX) [[unlikely]] {
      ThrowTooLong("blob too long for a field");
    }
    std::uint8_t* value = ReserveField(kFieldBlob, static_cast<std::uint32_t>(n));
    if (n != 0) std::memcpy(value, bytes, n);
  }
  void WriteBlob(std::span<const std::uint8_t> bytes) { WriteBlob(bytes.data(), bytes.size()); }

  std::uint64_t Position() const { return position_; }

 private:
  static void Put16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
  }
  static void Put32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
  }

  std::uint8_t* Reserve(std::uint64_t n) {
    std::uint8_t* at = buffer_ != nullptr ? buffer_->WriteAt(position_, n) : ReserveInVector(n);
    position_ += n;
    return at;
  }
  std::uint8_t* ReserveInVector(std::uint64_t n);
  [[noreturn]] static void ThrowTooLong(const char* what);
  // Writes the header of a field with a value of `length` bytes and returns the value's place.
  std::uint8_t* ReserveField(std::uint16_t type, std::uint32_t length) {
    std::uint8_t* p = Reserve(6 + std::uint64_t{length});
    Put16(p, type);
    Put32(p + 2, length);
    return p + 6;
  }

  ReplyBuffer* buffer_ = nullptr;
  std::vector<std::uint8_t>* vector_ = nullptr;
  std::uint64_t position_;
};

}  // namespace tzv
