// Test support: marshal envelopes and fields, built byte by byte, and the length of a reply
// read from its own fields.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "api/opcodes.h"

namespace zyk::test {

using Bytes = std::vector<std::uint8_t>;

// Appends marshal fields, the by-address forms included.
class Fields {
 public:
  Fields& U8(std::uint8_t value);
  Fields& U16(std::uint16_t value);
  Fields& U16(tzv::Opcode opcode) { return U16(tzv::Code(opcode)); }
  Fields& U32(std::uint32_t value);
  Fields& I32(std::int32_t value);
  Fields& Blob(std::span<const std::uint8_t> bytes);
  Fields& String(std::string_view text);  // type 30 with its NUL
  Fields& NoString();                     // type 30, length 0
  Fields& BlobByAddress(const void* bytes, std::uint32_t size);
  Fields& StringByAddress(const char* text);
  Fields& Raw(std::span<const std::uint8_t> bytes);

  const Bytes& bytes() const { return bytes_; }
  operator const Bytes&() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Envelopes of the four request kinds.
Bytes OpenRequest(std::uint16_t request_id, std::string_view service, const Bytes& payload,
                  std::uint32_t cookie = 0xC0FFEE01, std::uint16_t lowest = 1,
                  std::uint16_t highest = 1);
Bytes CloseRequest(std::uint16_t session_id);
Bytes CallRequest(std::uint16_t session_id, const Bytes& payload);
Bytes CollectRequest(std::uint16_t retry_id);

// Big-endian bytes of a value, for expected replies.
Bytes BE16(std::uint16_t value);
Bytes BE32(std::uint32_t value);
Bytes Concat(std::initializer_list<Bytes> parts);

// The exception reply for `text`, uncut: u16 0, id, u16 5, u32 n, the text and its NUL.
Bytes ExceptionReply(std::uint16_t id_field, std::string_view text);

// The length of a reply to a request of `request_type`, read from the reply's own fields
// (no reply states its total length); an exception reply counts as cut to `reply.size()`.
std::size_t ReplyLength(std::uint16_t request_type, std::span<const std::uint8_t> reply);

// The fill of buffer bytes behind a request: what must still be there after the call.
inline constexpr std::uint8_t kFill = 0xA5;

}  // namespace zyk::test
