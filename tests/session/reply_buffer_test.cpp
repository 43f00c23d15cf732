#include "session/reply_buffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "session/field_writer.h"

namespace tzv {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ReplyBuffer, GrowthKeepsTheContentAndClearKeepsTheRoom) {
  ReplyBuffer buffer;
  for (std::uint32_t i = 0; i < 5000; ++i) *buffer.WriteAt(i, 1) = static_cast<std::uint8_t>(i);
  ASSERT_EQ(buffer.size(), 5000u);
  for (std::uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(buffer[i], static_cast<std::uint8_t>(i));

  const std::uint8_t* room = buffer.data();
  const std::size_t capacity = buffer.capacity();
  buffer.clear();
  EXPECT_TRUE(buffer.empty());
  *buffer.WriteAt(0, 4000) = 1;
  EXPECT_EQ(buffer.data(), room);
  EXPECT_EQ(buffer.capacity(), capacity);
  EXPECT_EQ(buffer.size(), 4000u);

  buffer.release();
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_TRUE(buffer.empty());
}

// The room keeps the bytes of earlier replies; none of them may reappear.
TEST(ReplyBuffer, BytesPastTheEndComeBackZero) {
  ReplyBuffer buffer;
  buffer.assign(Bytes(64, 0xEE));
  buffer.clear();
  buffer.resize(3);
  EXPECT_EQ(buffer, (Bytes{0, 0, 0}));

  buffer.clear();
  *buffer.WriteAt(0, 1) = 7;
  buffer.resize(1);
  EXPECT_EQ(buffer, (Bytes{7}));
  // A write that starts past the end fills the gap with zeros, inside and beyond the room.
  *buffer.WriteAt(4, 1) = 9;
  EXPECT_EQ(buffer, (Bytes{7, 0, 0, 0, 9}));
  *buffer.WriteAt(1000, 1) = 5;
  ASSERT_EQ(buffer.size(), 1001u);
  for (std::size_t i = 5; i < 1000; ++i) ASSERT_EQ(buffer[i], 0) << i;
  EXPECT_EQ(buffer[1000], 5);
}

TEST(ReplyBuffer, MovingHandsTheBytesOver) {
  ReplyBuffer from;
  from.assign(Bytes{1, 2, 3});
  ReplyBuffer to(std::move(from));
  EXPECT_EQ(to, (Bytes{1, 2, 3}));
  from = std::move(to);
  EXPECT_EQ(from, (Bytes{1, 2, 3}));
}

// A writer over a reply buffer writes exactly what it writes over a vector, also where a
// writer starts past the end or over bytes already written.
TEST(ReplyBuffer, WriterWritesTheSameBytesAsOverAVector) {
  const auto write = [](TLVWriter& w) {
    w.WriteUInt16Field(0x1234);
    w.WriteString("abc");
    w.WriteString(static_cast<const char*>(nullptr));
    w.WriteBlob(nullptr, 0);
    const std::uint8_t blob[300] = {1, 2, 3};
    w.WriteBlob(blob, sizeof blob);
    w.WriteInt32Field(-2);
    w.WriteUInt8Field(1);
    w.WriteUInt32Field(0x01000001);
  };
  Bytes vector;
  ReplyBuffer buffer;
  for (std::uint64_t start : {0u, 3u}) {
    TLVWriter over_vector(vector, start);
    TLVWriter over_buffer(buffer, start);
    write(over_vector);
    write(over_buffer);
    EXPECT_EQ(over_buffer.Position(), over_vector.Position());
    EXPECT_EQ(buffer, vector) << "from " << start;
  }
  TLVWriter again_vector(vector, 1);
  TLVWriter again_buffer(buffer, 1);
  again_vector.WriteUInt32(0xAABBCCDD);
  again_buffer.WriteUInt32(0xAABBCCDD);
  EXPECT_EQ(buffer, vector);
}

}  // namespace
}  // namespace tzv
