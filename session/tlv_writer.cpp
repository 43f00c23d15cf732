#include "session/tlv_writer.h"

#include <cstring>
#include <stdexcept>

#include "session/tlv_reader.h"

namespace tzv {

std::uint8_t* TLVWriter::Reserve(std::uint64_t n) {
  if (position_ + n > vector_->size()) vector_->resize(position_ + n);
  std::uint8_t* at = vector_->data() + position_;
  position_ += n;
  return at;
}

void TLVWriter::WriteUInt8(std::uint8_t value) {
  *Reserve(1) = value;
}

void TLVWriter::WriteUInt16(std::uint16_t value) {
  std::uint8_t* p = Reserve(2);
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}

void TLVWriter::WriteUInt32(std::uint32_t value) {
  std::uint8_t* p = Reserve(4);
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

void TLVWriter::WriteBytes(const void* source, std::uint64_t n) {
  if (n == 0) return;
  std::memcpy(Reserve(n), source, n);
}

void TLVWriter::WriteHeader(std::uint16_t type, std::uint32_t length) {
  WriteUInt16(type);
  WriteUInt32(length);
}

void TLVWriter::WriteUInt8Field(std::uint8_t value) {
  WriteHeader(kFieldByte, 1);
  WriteUInt8(value);
}

void TLVWriter::WriteUInt16Field(std::uint16_t value) {
  WriteHeader(kFieldUInt16, 2);
  WriteUInt16(value);
}

void TLVWriter::WriteUInt32Field(std::uint32_t value) {
  WriteHeader(kFieldUInt32, 4);
  WriteUInt32(value);
}

void TLVWriter::WriteInt32Field(std::int32_t value) {
  WriteHeader(kFieldInt32, 4);
  WriteUInt32(static_cast<std::uint32_t>(value));
}

void TLVWriter::WriteString(const char* text) {
  if (text == nullptr) {
    WriteHeader(kFieldString, 0);
    return;
  }
  WriteString(std::string_view(text));
}

void TLVWriter::WriteString(std::string_view text) {
  if (text.size() >= UINT32_MAX) throw std::length_error("text too long for a field");
  WriteHeader(kFieldString, static_cast<std::uint32_t>(text.size() + 1));
  WriteBytes(text.data(), text.size());
  WriteUInt8(0);
}

void TLVWriter::WriteBlob(const void* bytes, std::uint64_t n) {
  if (n > UINT32_MAX) throw std::length_error("blob too long for a field");
  WriteHeader(kFieldBlob, static_cast<std::uint32_t>(n));
  WriteBytes(bytes, n);
}

}  // namespace tzv
