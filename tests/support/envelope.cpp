#include "tests/support/envelope.h"

#include <algorithm>
#include <stdexcept>

#include "session/field_writer.h"

namespace zyk::test {

Fields& Fields::U8(std::uint8_t value) {
  tzv::TLVWriter(bytes_, bytes_.size()).WriteUInt8Field(value);
  return *this;
}

Fields& Fields::U16(std::uint16_t value) {
  tzv::TLVWriter(bytes_, bytes_.size()).WriteUInt16Field(value);
  return *this;
}

Fields& Fields::U32(std::uint32_t value) {
  tzv::TLVWriter(bytes_, bytes_.size()).WriteUInt32Field(value);
  return *this;
}

Fields& Fields::I32(std::int32_t value) {
  tzv::TLVWriter(bytes_, bytes_.size()).WriteInt32Field(value);
  return *this;
}

Fields& Fields::Blob(std::span<const std::uint8_t> bytes) {
  tzv::TLVWriter(bytes_, bytes_.size()).WriteBlob(bytes);
  return *this;
}

Fields& Fields::String(std::string_view text) {
  tzv::TLVWriter(bytes_, bytes_.size()).WriteString(text);
  return *this;
}

Fields& Fields::NoString() {
  tzv::TLVWriter(bytes_, bytes_.size()).WriteString(nullptr);
  return *this;
}

Fields& Fields::BlobByAddress(const void* bytes, std::uint32_t size) {
  tzv::TLVWriter out(bytes_, bytes_.size());
  out.WriteUInt16(21);
  out.WriteUInt32(12);
  out.WriteUInt32(size);
  const auto address = reinterpret_cast<std::uintptr_t>(bytes);
  out.WriteBytes(&address, 8);
  return *this;
}

Fields& Fields::StringByAddress(const char* text) {
  tzv::TLVWriter out(bytes_, bytes_.size());
  out.WriteUInt16(31);
  out.WriteUInt32(8);
  const auto address = reinterpret_cast<std::uintptr_t>(text);
  out.WriteBytes(&address, 8);
  return *this;
}

Fields& Fields::Raw(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

Bytes BE16(std::uint16_t value) {
  return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Bytes BE32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes OpenRequest(std::uint16_t request_id, std::string_view service, const Bytes& payload,
                  std::uint32_t cookie, std::uint16_t lowest, std::uint16_t highest) {
  return Concat({BE16(1), BE16(request_id), BE16(lowest), BE16(highest), BE32(cookie),
                 BE32(static_cast<std::uint32_t>(service.size())),
                 Bytes(service.begin(), service.end()),
                 BE32(static_cast<std::uint32_t>(payload.size())), payload});
}

Bytes CloseRequest(std::uint16_t session_id) {
  return Concat({BE16(2), BE16(session_id)});
}

Bytes CallRequest(std::uint16_t session_id, const Bytes& payload) {
  return Concat(
      {BE16(3), BE16(session_id), BE32(static_cast<std::uint32_t>(payload.size())), payload});
}

Bytes CollectRequest(std::uint16_t retry_id) {
  return Concat({BE16(5), BE16(0), BE16(retry_id)});
}

Bytes ExceptionReply(std::uint16_t id_field, std::string_view text) {
  return Concat({BE16(0), BE16(id_field), BE16(5),
                 BE32(static_cast<std::uint32_t>(text.size() + 1)), Bytes(text.begin(), text.end()),
                 Bytes{0}});
}

std::size_t ReplyLength(std::uint16_t request_type, std::span<const std::uint8_t> reply) {
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(reply[at] << 8 | reply[at + 1]);
  };
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{reply[at]} << 24 | std::uint32_t{reply[at + 1]} << 16 |
           std::uint32_t{reply[at + 2]} << 8 | reply[at + 3];
  };
  switch (u16(0)) {
    case 6:
      return 10;
    case 4:
      if (request_type == 1) return 16 + std::size_t{u32(12)};
      if (request_type == 2) return 4;
      if (request_type == 3) return 8 + std::size_t{u32(4)};
      return reply.size();  // a collected reply: whatever was kept
    case 0:
      switch (u16(4)) {
        case 1:
          return 12;
        case 2:
          return 10;
        case 3:
          return 14 + std::size_t{u32(10)};
        case 4:
          return 6;
        case 5:
          if (reply.size() < 10) return reply.size();
          return std::min<std::size_t>(reply.size(), 10 + std::size_t{u32(6)});
      }
  }
  throw std::runtime_error("not a reply");
}

}  // namespace zyk::test
