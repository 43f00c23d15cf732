#include "session/field_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace tzv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;

// The 8 address bytes of a by-address field, in the machine's order.
Bytes AddressBytes(const void* p) {
  const auto value = reinterpret_cast<std::uintptr_t>(p);
  Bytes out(8);
  std::memcpy(out.data(), &value, 8);
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(ByteStreamReader, ReadsBigEndianAndAdvances) {
  const Bytes data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01};
  ByteStreamReader r(data);
  EXPECT_EQ(r.ReadUInt32(), 0x12345678u);
  EXPECT_EQ(r.ReadUInt16(), 0x9ABCu);
  EXPECT_EQ(r.ReadUInt8(), 0xDEu);
  Bytes two(2);
  r.ReadBytes(two.data(), 2);
  EXPECT_THAT(two, ElementsAre(0xF0, 0x01));
  EXPECT_EQ(r.Position(), 9u);
  EXPECT_EQ(r.Remaining(), 0u);
  EXPECT_TRUE(r.ReadVector(0).empty());
  r.ReadBytes(nullptr, 0);  // zero bytes never touch the destination
}

TEST(ByteStreamReader, ShortReadThrowsAndKeepsPosition) {
  struct Case {
    const char* what;
    std::uint64_t requested;
    void (*read)(ByteStreamReader&);
  };
  const Case cases[] = {
      {"u16", 2, [](ByteStreamReader& r) { r.ReadUInt16(); }},
      {"u32", 4, [](ByteStreamReader& r) { r.ReadUInt32(); }},
      {"bytes", 3,
       [](ByteStreamReader& r) {
         Bytes b(3);
         r.ReadBytes(b.data(), 3);
       }},
      {"vector", 7, [](ByteStreamReader& r) { r.ReadVector(7); }},
      {"huge", ~0ull, [](ByteStreamReader& r) { r.ReadSpan(~0ull); }},
  };
  const Bytes data = {1, 2, 3};
  for (const auto& c : cases) {
    ByteStreamReader r(data);
    r.ReadUInt16();
    try {
      c.read(r);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const ByteStreamReader::InsufficientDataException& e) {
      EXPECT_EQ(e.position, 2u) << c.what;
      EXPECT_EQ(e.requested, c.requested) << c.what;
      EXPECT_EQ(e.size, 3u) << c.what;
      EXPECT_STREQ(e.what(), "") << c.what;
    }
    EXPECT_EQ(r.Position(), 2u) << c.what;
  }
  ByteStreamReader last(data.data(), 3);
  last.ReadUInt16();
  EXPECT_EQ(last.ReadUInt8(), 3u);
  EXPECT_THROW(last.ReadUInt8(), ByteStreamReader::InsufficientDataException);
}

TEST(TLVReader, ScalarFields) {
  const Bytes data = {0, 0, 0, 0, 0, 1, 0x01,                     // byte 1
                      0, 2, 0, 0, 0, 2, 0xAB, 0xCD,               // u16
                      0, 4, 0, 0, 0, 4, 0xDE, 0xAD, 0xBE, 0xEF,   // u32
                      0, 5, 0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFE};  // i32 -2
  TLVReader r(data);
  EXPECT_EQ(r.ReadUInt8Field(), 1u);
  EXPECT_EQ(r.ReadUInt16Field(), 0xABCDu);
  EXPECT_EQ(r.ReadUInt32Field(), 0xDEADBEEFu);
  EXPECT_EQ(r.ReadInt32Field(), -2);
  EXPECT_EQ(r.Remaining(), 0u);
}

TEST(TLVReader, ExpectReportsTypeThenLength) {
  const Bytes other_type = {0xAA, 0, 5, 0, 0, 0, 4, 0, 0, 0, 1};
  TLVReader r1(other_type);
  r1.ReadUInt8();
  try {
    r1.Expect(4, 4);
    ADD_FAILURE();
  } catch (const TLVReader::UnexpectedTypeException& e) {
    EXPECT_EQ(e.position, 1u);
    EXPECT_EQ(e.expected, 4u);
    EXPECT_EQ(e.actual, 5u);
  }

  const Bytes short_length = {0, 4, 0, 0, 0, 2, 0, 1};
  TLVReader r2(short_length);
  try {
    r2.Expect(4, 4);
    ADD_FAILURE();
  } catch (const TLVReader::BadTypeLengthException& e) {
    EXPECT_EQ(e.position, 0u);
    EXPECT_EQ(e.type, 4u);
    EXPECT_EQ(e.expected, 4u);
    EXPECT_EQ(e.actual, 2u);
  }

  // A header that says 4 value bytes where only 2 follow fails at the value.
  const Bytes cut_value = {0, 4, 0, 0, 0, 4, 0, 1};
  TLVReader r3(cut_value);
  try {
    r3.ReadUInt32Field();
    ADD_FAILURE();
  } catch (const ByteStreamReader::InsufficientDataException& e) {
    EXPECT_EQ(e.position, 6u);
    EXPECT_EQ(e.requested, 4u);
    EXPECT_EQ(e.size, 8u);
  }
}

TEST(TLVReader, StringInPlace) {
  const Bytes data = {0, 30, 0, 0, 0, 0,                // no text
                      0, 30, 0, 0, 0, 3, 'a', 'b', 0};  // "ab" with its NUL
  TLVReader r(data);
  EXPECT_EQ(r.ReadString(), "");
  EXPECT_EQ(r.ReadString(), std::string("ab\0", 3));
  EXPECT_EQ(r.Remaining(), 0u);

  const Bytes too_long = {0, 30, 0, 0, 0, 9, 'a'};
  TLVReader cut(too_long);
  try {
    cut.ReadString();
    ADD_FAILURE();
  } catch (const ByteStreamReader::InsufficientDataException& e) {
    EXPECT_EQ(e.position, 6u);
    EXPECT_EQ(e.requested, 9u);
  }
}

TEST(TLVReader, StringByAddress) {
  const char text[] = "by address";
  const Bytes data = Join({{0, 31, 0, 0, 0, 0},  // no text, 6 bytes
                           {0, 31, 0, 0, 0, 8},
                           AddressBytes(nullptr),  // address 0, 14 bytes
                           {0, 31, 0, 0, 0, 8},
                           AddressBytes(text),
                           {0, 2, 0, 0, 0, 2, 0x12, 0x34}});
  TLVReader r(data);
  EXPECT_EQ(r.ReadString(), "");
  EXPECT_EQ(r.Position(), 6u);
  EXPECT_EQ(r.ReadString(), "");
  EXPECT_EQ(r.Position(), 20u);
  EXPECT_EQ(r.ReadString(), "by address");
  EXPECT_EQ(r.ReadUInt16Field(), 0x1234u);

  const Bytes bad_length = {0, 0, 0, 31, 0, 0, 0, 4, 1, 2, 3, 4};
  TLVReader bad(bad_length);
  bad.ReadUInt16();
  try {
    bad.ReadString();
    ADD_FAILURE();
  } catch (const TLVReader::BadTypeLengthException& e) {
    EXPECT_EQ(e.position, 2u);
    EXPECT_EQ(e.type, 31u);
    EXPECT_EQ(e.expected, 8u);
    EXPECT_EQ(e.actual, 4u);
  }
}

TEST(TLVReader, BlobInPlaceAndByAddress) {
  const std::uint8_t bytes[] = {9, 8, 7};
  const Bytes data = Join({{0, 20, 0, 0, 0, 0},              // empty
                           {0, 20, 0, 0, 0, 2, 0xAA, 0xBB},  // two bytes
                           {0, 21, 0, 0, 0, 0},              // no bytes, 6 consumed
                           {0, 21, 0, 0, 0, 12, 0, 0, 0, 0},
                           AddressBytes(bytes),  // size 0
                           {0, 21, 0, 0, 0, 12, 0, 0, 0, 3},
                           AddressBytes(nullptr),
                           {0, 21, 0, 0, 0, 12, 0, 0, 0, 3},
                           AddressBytes(bytes),
                           {0, 0, 0, 0, 0, 1, 7}});
  TLVReader r(data);
  EXPECT_TRUE(r.ReadBlob().empty());
  EXPECT_THAT(r.ReadBlob(), ElementsAre(0xAA, 0xBB));
  EXPECT_TRUE(r.ReadBlob().empty());
  EXPECT_EQ(r.Position(), 20u);
  EXPECT_TRUE(r.ReadBlob().empty());
  EXPECT_EQ(r.Position(), 38u);  // the whole 18-byte field, so the next one reads right
  EXPECT_TRUE(r.ReadBlob().empty());
  EXPECT_THAT(r.ReadBlob(), ElementsAre(9, 8, 7));
  EXPECT_EQ(r.ReadUInt8Field(), 7u);
}

TEST(TLVReader, BlobAndStringRefuseOtherTypes) {
  struct Case {
    Bytes data;
    bool blob;
    std::uint32_t expected;
    std::uint16_t actual;
  };
  const Case cases[] = {
      {{0, 30, 0, 0, 0, 0}, true, 20, 30},
      {{0, 31, 0, 0, 0, 0}, true, 20, 31},
      {{0, 20, 0, 0, 0, 0}, false, 30, 20},
      {{0, 4, 0, 0, 0, 4, 0, 0, 0, 0}, false, 30, 4},
  };
  for (const auto& c : cases) {
    TLVReader r(c.data);
    try {
      if (c.blob)
        r.ReadBlob();
      else
        r.ReadString();
      ADD_FAILURE() << c.actual;
    } catch (const TLVReader::UnexpectedTypeException& e) {
      EXPECT_EQ(e.position, 0u);
      EXPECT_EQ(e.expected, c.expected);
      EXPECT_EQ(e.actual, c.actual);
    }
  }

  const Bytes bad_ref = {0, 21, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  TLVReader r(bad_ref);
  try {
    r.ReadBlob();
    ADD_FAILURE();
  } catch (const TLVReader::BadTypeLengthException& e) {
    EXPECT_EQ(e.type, 21u);
    EXPECT_EQ(e.expected, 12u);
    EXPECT_EQ(e.actual, 8u);
  }
}

TEST(TLVReader, EveryTruncationOfAFieldThrowsInsufficientData) {
  const Bytes fields = {0, 30, 0, 0, 0, 4, 'a', 'b', 'c', 0};
  for (std::size_t cut = 0; cut < fields.size(); ++cut) {
    TLVReader r(fields.data(), cut);
    EXPECT_THROW(r.ReadString(), ByteStreamReader::InsufficientDataException) << cut;
  }
}

}  // namespace
}  // namespace tzv
