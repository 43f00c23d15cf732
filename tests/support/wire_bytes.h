// Hand-built binary messages for the tests: elements and messages written byte by byte,
// independent of the code under test, with the checksum computed the slow, literal way.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zyk::test {

using Bytes = std::vector<std::uint8_t>;

inline void Put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
inline void Put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// An element with a length field of 7 + value size unless `length` overrides it.
inline Bytes WireElem(std::uint16_t tag, std::uint8_t type, const Bytes& value,
                      std::int64_t length = -1) {
  Bytes out;
  Put32(out, length < 0 ? static_cast<std::uint32_t>(7 + value.size())
                        : static_cast<std::uint32_t>(length));
  Put16(out, tag);
  out.push_back(type);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}
inline Bytes WireU32(std::uint16_t tag, std::uint32_t v) {
  Bytes value;
  Put32(value, v);
  return WireElem(tag, 0, value);
}
inline Bytes WireText(std::uint16_t tag, const std::string& text) {
  Bytes value(text.begin(), text.end());
  value.push_back(0);
  return WireElem(tag, 2, value);
}
inline Bytes WireBlob(std::uint16_t tag, const Bytes& value) {
  return WireElem(tag, 11, value);
}
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes WireList(std::uint16_t tag, std::initializer_list<Bytes> elements) {
  return WireElem(tag, 5, Concat(elements));
}

// The checksum as the format defines it, one byte at a time with 16-bit sums.
inline std::uint16_t ReferenceChecksum(const std::uint8_t* bytes, std::size_t n) {
  std::uint16_t s1 = 0xFF;
  std::uint16_t s2 = 0xFF;
  auto fold = [](std::uint16_t s) { return static_cast<std::uint16_t>((s & 0xFF) + (s >> 8)); };
  for (std::size_t start = 0; start < n; start += 21) {
    for (std::size_t i = start; i < n && i < start + 21; ++i) {
      if (i != 6 && i != 7) s1 = static_cast<std::uint16_t>(s1 + bytes[i]);
      s2 = static_cast<std::uint16_t>(s2 + s1);
    }
    s1 = fold(s1);
    s2 = fold(s2);
  }
  s1 = fold(s1);
  s2 = fold(s2);
  return static_cast<std::uint16_t>(s2 << 8 | s1);
}

// A message around `body` with a correct length and checksum; `version` and a length
// override make broken headers.
inline Bytes WireMessage(const Bytes& body, std::uint16_t version = 0, std::int64_t length = -1) {
  Bytes out;
  Put32(out, length < 0 ? static_cast<std::uint32_t>(12 + body.size())
                        : static_cast<std::uint32_t>(length));
  Put16(out, version);
  Put16(out, 0);
  Put32(out, 0);
  out.insert(out.end(), body.begin(), body.end());
  if (out.size() > 12) {
    const std::uint16_t sum = ReferenceChecksum(out.data(), out.size());
    out[6] = static_cast<std::uint8_t>(sum >> 8);
    out[7] = static_cast<std::uint8_t>(sum);
  }
  return out;
}

}  // namespace zyk::test
