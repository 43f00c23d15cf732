// The request side of the marshal wire format: big-endian byte reads and typed fields
// {u16 type, u32 length, value}. Every read checks that its bytes are present before it
// consumes them; a failed read throws and leaves the position where the read began.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

namespace tzv {

// Marshal field types.
enum FieldType : std::uint16_t {
  kFieldByte = 0,
  kFieldUInt16 = 2,
  kFieldUInt32 = 4,
  kFieldInt32 = 5,
  kFieldBlob = 20,
  kFieldBlobByAddress = 21,
  kFieldString = 30,
  kFieldStringByAddress = 31,
};

class ByteStreamReader {
 public:
  // The reader exceptions carry no text: what() is empty.
  class InsufficientDataException : public std::exception {
   public:
    InsufficientDataException(std::uint64_t at, std::uint64_t wanted, std::uint64_t of)
        : position(at), requested(wanted), size(of) {}
    const char* what() const noexcept override { return ""; }

    std::uint64_t position;   // where the read began
    std::uint64_t requested;  // bytes wanted
    std::uint64_t size;       // the reader's size
  };

  // Reads `size` bytes at `data`, which must outlive the reader.
  ByteStreamReader(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}
  explicit ByteStreamReader(std::span<const std::uint8_t> bytes)
      : ByteStreamReader(bytes.data(), bytes.size()) {}

  std::uint8_t ReadUInt8() {
    Require(1);
    return data_[position_++];
  }
  std::uint16_t ReadUInt16() {
    Require(2);
    const std::uint8_t* p = data_ + position_;
    position_ += 2;
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
  }
  std::uint32_t ReadUInt32() {
    Require(4);
    const std::uint8_t* p = data_ + position_;
    position_ += 4;
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  }
  void ReadBytes(void* destination, std::uint64_t n);
  std::vector<std::uint8_t> ReadVector(std::uint64_t n);
  // The next n bytes in place, without a copy; valid as long as the reader's data.
  std::span<const std::uint8_t> ReadSpan(std::uint64_t n) {
    Require(n);
    std::span<const std::uint8_t> bytes(data_ + position_, n);
    position_ += n;
    return bytes;
  }

  std::uint64_t Position() const { return position_; }
  std::uint64_t Size() const { return size_; }
  std::uint64_t Remaining() const { return size_ - position_; }

 protected:
  // Throws InsufficientDataException unless n more bytes are present.
  void Require(std::uint64_t n) const {
    if (n > size_ - position_) [[unlikely]] {
      ThrowInsufficientData(n);
    }
  }
  [[noreturn]] void ThrowInsufficientData(std::uint64_t n) const;

  const std::uint8_t* data_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

// The same reader with the typed field operations.
class TLVReader : public ByteStreamReader {
 public:
  class UnexpectedTypeException : public std::exception {
   public:
    UnexpectedTypeException(std::uint64_t at, std::uint32_t wanted, std::uint16_t found)
        : position(at), expected(wanted), actual(found) {}
    const char* what() const noexcept override { return ""; }

    std::uint64_t position;  // where the field began
    std::uint32_t expected;
    std::uint16_t actual;
  };

  class BadTypeLengthException : public std::exception {
   public:
    BadTypeLengthException(std::uint64_t at, std::uint32_t field_type, std::uint32_t wanted,
                           std::uint32_t found)
        : position(at), type(field_type), expected(wanted), actual(found) {}
    const char* what() const noexcept override { return ""; }

    std::uint64_t position;  // where the field began
    std::uint32_t type;
    std::uint32_t expected;
    std::uint32_t actual;
  };

  using ByteStreamReader::ByteStreamReader;

  // Reads a field header and checks its type and length; the reader then stands at the value.
  void Expect(std::uint16_t type, std::uint32_t length) {
    const std::uint64_t field = position_;
    const std::uint16_t actual_type = ReadUInt16();
    if (actual_type != type) [[unlikely]] {
      ThrowUnexpectedType(field, type, actual_type);
    }
    const std::uint32_t actual_length = ReadUInt32();
    if (actual_length != length) [[unlikely]] {
      ThrowBadTypeLength(field, type, length, actual_length);
    }
  }

  // type 0, length 1; also a boolean
  std::uint8_t ReadUInt8Field() {
    Expect(kFieldByte, 1);
    return ReadUInt8();
  }
  // type 2, length 2
  std::uint16_t ReadUInt16Field() {
    Expect(kFieldUInt16, 2);
    return ReadUInt16();
  }
  // type 4, length 4
  std::uint32_t ReadUInt32Field() {
    Expect(kFieldUInt32, 4);
    return ReadUInt32();
  }
  // type 5, length 4
  std::int32_t ReadInt32Field() {
    Expect(kFieldInt32, 4);
    return static_cast<std::int32_t>(ReadUInt32());
  }

  // A text of type 30 (in place: the value bytes as they stand, the NUL included) or of
  // type 31 (by address: a copy of the text there, without its NUL). Length 0 or address 0
  // give the empty text.
  std::string ReadString();
  // Bytes of type 20 (in place) or 21 (by address: u32 size, then the address).
  std::vector<std::uint8_t> ReadBlob();

 private:
  [[noreturn]] static void ThrowUnexpectedType(std::uint64_t field, std::uint32_t expected,
                                               std::uint16_t actual);
  [[noreturn]] static void ThrowBadTypeLength(std::uint64_t field, std::uint32_t type,
                                              std::uint32_t expected, std::uint32_t actual);
};

}  // namespace tzv
