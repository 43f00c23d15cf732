// End-to-end support for the "QDX1" service: a session opened through the real marshall(),
// calls answered with their reply payload, and a reader for the reply's fields.
#pragma once

#include <cstdint>
#include <string>

#include "session/field_reader.h"
#include "tests/support/marshal_client.h"

namespace zyk::test {

// The open payload of the service: the caller's protocol version range.
Bytes ApiOpenPayload(std::uint32_t lowest = 0x01000001, std::uint32_t highest = 0x01000001);

class ApiSession {
 public:
  // Opens a session; throws std::runtime_error when the open is refused.
  explicit ApiSession(const Library& library);
  ~ApiSession();  // closes the session
  ApiSession(const ApiSession&) = delete;
  ApiSession& operator=(const ApiSession&) = delete;

  // The reply payload of one call (its status field first).
  Bytes Call(const Bytes& request) const;

  std::uint16_t id() const { return id_; }

 private:
  const Library& library_;
  std::uint16_t id_;
};

// The fields of a reply payload, in order; each read throws the reader's exceptions on a
// field of another type or length.
class ReplyFields {
 public:
  explicit ReplyFields(Bytes payload) : payload_(std::move(payload)), reader_(payload_) {}

  std::uint16_t Status() { return reader_.ReadUInt16Field(); }
  std::uint8_t U8() { return reader_.ReadUInt8Field(); }
  std::uint16_t U16() { return reader_.ReadUInt16Field(); }
  std::uint32_t U32() { return reader_.ReadUInt32Field(); }
  std::int32_t I32() { return reader_.ReadInt32Field(); }
  // The raw value of a string field, its NUL included.
  std::string String() { return reader_.ReadString(); }
  Bytes Blob() { return reader_.ReadBlob(); }
  bool AtEnd() const { return reader_.Remaining() == 0; }

 private:
  Bytes payload_;
  tzv::TLVReader reader_;
};

}  // namespace zyk::test
