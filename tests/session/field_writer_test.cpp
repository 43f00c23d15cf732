#include "session/field_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tzv {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Written(void (*write)(TLVWriter&)) {
  Bytes out;
  TLVWriter w(out);
  write(w);
  EXPECT_EQ(w.Position(), out.size());
  return out;
}

TEST(TLVWriter, FieldsByteForByte) {
  struct Case {
    const char* name;
    void (*write)(TLVWriter&);
    Bytes expected;
  };
  const Case cases[] = {
      {"byte", [](TLVWriter& w) { w.WriteUInt8Field(1); }, {0, 0, 0, 0, 0, 1, 1}},
      {"u16", [](TLVWriter& w) { w.WriteUInt16Field(0x1234); }, {0, 2, 0, 0, 0, 2, 0x12, 0x34}},
      {"u32", [](TLVWriter& w) { w.WriteUInt32Field(0x01000001); }, {0, 4, 0, 0, 0, 4, 1, 0, 0, 1}},
      {"i32",
       [](TLVWriter& w) { w.WriteInt32Field(-1); },
       {0, 5, 0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"string",
       [](TLVWriter& w) { w.WriteString("abc"); },
       {0x00, 0x1E, 0, 0, 0, 4, 0x61, 0x62, 0x63, 0}},
      {"empty string",
       [](TLVWriter& w) { w.WriteString(std::string_view()); },
       {0x00, 0x1E, 0, 0, 0, 1, 0}},
      {"no string",
       [](TLVWriter& w) { w.WriteString(static_cast<const char*>(nullptr)); },
       {0x00, 0x1E, 0, 0, 0, 0}},
      {"empty blob", [](TLVWriter& w) { w.WriteBlob(nullptr, 0); }, {0x00, 0x14, 0, 0, 0, 0}},
      {"blob",
       [](TLVWriter& w) {
         const std::uint8_t b[] = {7, 8};
         w.WriteBlob(b, 2);
       },
       {0x00, 0x14, 0, 0, 0, 2, 7, 8}},
  };
  for (const auto& c : cases) EXPECT_EQ(Written(c.write), c.expected) << c.name;
}

TEST(TLVWriter, WritesOverExistingBytesAndGrowsWithZeros) {
  Bytes out;
  TLVWriter at2(out, 2);
  at2.WriteUInt32(0xAABBCCDD);
  EXPECT_EQ(out, (Bytes{0, 0, 0xAA, 0xBB, 0xCC, 0xDD}));

  TLVWriter over(out, 1);
  over.WriteUInt16(0x0102);
  EXPECT_EQ(out, (Bytes{0, 1, 2, 0xBB, 0xCC, 0xDD}));
  EXPECT_EQ(over.Position(), 3u);

  TLVWriter tail(out, 5);
  tail.WriteUInt16(0xEEFF);
  EXPECT_EQ(out, (Bytes{0, 1, 2, 0xBB, 0xCC, 0xEE, 0xFF}));
  tail.WriteBytes(nullptr, 0);
  EXPECT_EQ(out.size(), 7u);
}

}  // namespace
}  // namespace tzv
