// Hand-built binary messages for the tests, broken ones included: the server's side of the
// wire (server_side.h) writes the elements and the checksum; here a length field or a version
// can be set to what a test needs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/server_side.h"

namespace zyk::test {

using Bytes = std::vector<std::uint8_t>;

// An element with a length field of 7 + value size unless `length` overrides it.
inline Bytes WireElem(std::uint16_t tag, std::uint8_t type, const Bytes& value,
                      std::int64_t length = -1) {
  Bytes out = server::Element(tag, type, value);
  if (length >= 0) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  }
  return out;
}
inline Bytes WireU32(std::uint16_t tag, std::uint32_t v) {
  return server::U32(tag, v);
}
inline Bytes WireText(std::uint16_t tag, const std::string& text) {
  return server::Text(tag, text);
}
inline Bytes WireBlob(std::uint16_t tag, const Bytes& value) {
  return server::Blob(tag, value);
}
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes WireList(std::uint16_t tag, std::initializer_list<Bytes> elements) {
  return server::List(tag, elements);
}

// The checksum as the format defines it, one byte at a time with 16-bit sums.
inline std::uint16_t ReferenceChecksum(const std::uint8_t* bytes, std::size_t n) {
  return server::Checksum({bytes, n});
}

// A message around `body` with a correct length and checksum; `version` and a length
// override make broken headers.
inline Bytes WireMessage(const Bytes& body, std::uint16_t version = 0, std::int64_t length = -1) {
  Bytes out = Concat({Bytes(12, 0), body});
  const auto total = static_cast<std::uint32_t>(length < 0 ? out.size() : length);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(total >> (24 - 8 * i));
  out[4] = static_cast<std::uint8_t>(version >> 8);
  out[5] = static_cast<std::uint8_t>(version);
  if (out.size() > 12) server::Reseal(out);
  return out;
}

}  // namespace zyk::test
