#include "services/core/big_endian.h"

#include "services/core/error_codes.h"
#include "services/core/error_record.h"

namespace {

constexpr std::uint16_t kLinePutArgument = 21;
constexpr std::uint16_t kLinePutRoom = 27;

int Put(std::uint8_t* destination, std::uint32_t* size, std::uint32_t width, std::uint32_t value,
        ErrorRecord* err) {
  if (size == nullptr || (destination == nullptr && *size != 0)) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kBigEndian, kLinePutArgument);
  }
  if (*size == 0) {
    *size = width;
    return 1;
  }
  if (*size < width) return ErrSet(err, err::kBufferTooSmall, 0, unit::kBigEndian, kLinePutRoom);
  if (width == 2) {
    StoreU16BE(destination, static_cast<std::uint16_t>(value));
  } else {
    StoreU32BE(destination, value);
  }
  *size = width;
  return 1;
}

}  // namespace

int PutU16BE(std::uint8_t* destination, std::uint32_t* size, std::uint16_t value,
             ErrorRecord* err) {
  return Put(destination, size, 2, value, err);
}

int PutU32BE(std::uint8_t* destination, std::uint32_t* size, std::uint32_t value,
             ErrorRecord* err) {
  return Put(destination, size, 4, value, err);
}

std::uint16_t GetU16BE(const std::uint8_t* source) {
  return source == nullptr ? 0 : LoadU16BE(source);
}

std::uint32_t GetU32BE(const std::uint8_t* source) {
  return source == nullptr ? 0 : LoadU32BE(source);
}
