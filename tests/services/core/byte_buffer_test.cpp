#include "services/core/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/testing.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"

namespace {

std::uint8_t* NewBytes(const char* text) {
  const auto length = static_cast<std::uint32_t>(std::strlen(text));
  auto* bytes = static_cast<std::uint8_t*>(TrackedAlloc(length, nullptr));
  std::memcpy(bytes, text, length);
  return bytes;
}

class ByteBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ErrCreate(&err_, 0), 1); }
  void TearDown() override {
    if (buffer_ != nullptr) {
      EXPECT_EQ(BufferFree(&buffer_, err_), 1);
    }
    ErrDestroy(&err_);
  }

  ErrorRecord* err_ = nullptr;
  ByteBuffer* buffer_ = nullptr;
};

TEST_F(ByteBufferTest, SetCreatesHolderAndTakesData) {
  std::uint8_t* data = NewBytes("abc");
  ASSERT_EQ(BufferSet(&buffer_, data, 3, 3, err_), 1);
  ASSERT_NE(buffer_, nullptr);
  EXPECT_EQ(BufferGetData(buffer_), data);
  EXPECT_EQ(BufferGetLength(buffer_), 3u);
  EXPECT_EQ(buffer_->capacity, 3u);
}

// The heap balance check of the test main shows that the first block is freed.
TEST_F(ByteBufferTest, SetAgainFreesOldDataAndKeepsHolder) {
  ASSERT_EQ(BufferSet(&buffer_, NewBytes("first"), 5, 5, err_), 1);
  ByteBuffer* holder = buffer_;
  std::uint8_t* second = NewBytes("second!");
  ASSERT_EQ(BufferSet(&buffer_, second, 6, 7, err_), 1);
  EXPECT_EQ(buffer_, holder);
  EXPECT_EQ(BufferGetData(buffer_), second);
  EXPECT_EQ(BufferGetLength(buffer_), 6u);
  EXPECT_EQ(buffer_->capacity, 7u);
}

TEST_F(ByteBufferTest, SetWithHeldDataOnlyUpdatesLength) {
  std::uint8_t* data = NewBytes("abcdef");
  ASSERT_EQ(BufferSet(&buffer_, data, 6, 6, err_), 1);
  ASSERT_EQ(BufferSet(&buffer_, data, 2, 6, err_), 1);
  EXPECT_EQ(BufferGetLength(buffer_), 2u);
  EXPECT_EQ(std::memcmp(BufferGetData(buffer_), "ab", 2), 0);
}

TEST_F(ByteBufferTest, SetWithoutHolderMemoryLeavesDataWithCaller) {
  std::uint8_t* data = NewBytes("abc");
  {
    plat::testing::HeapFailureScope fail(0);
    EXPECT_EQ(BufferSet(&buffer_, data, 3, 3, err_), 0);
  }
  EXPECT_EQ(ErrGetCode(err_), err::kOutOfMemory);
  EXPECT_EQ(buffer_, nullptr);
  TrackedFree(data);
}

TEST_F(ByteBufferTest, FreeNullsPointer) {
  ASSERT_EQ(BufferSet(&buffer_, NewBytes("x"), 1, 1, err_), 1);
  ASSERT_EQ(BufferFree(&buffer_, err_), 1);
  EXPECT_EQ(buffer_, nullptr);
}

TEST_F(ByteBufferTest, ArgumentErrors) {
  EXPECT_EQ(BufferSet(nullptr, nullptr, 0, 0, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kInternalArgument);
  EXPECT_EQ(ErrGetLocation(err_), (std::uint32_t{unit::kByteBuffer} << 16) | 39);

  ByteBuffer* none = nullptr;
  for (ByteBuffer** pointer : {static_cast<ByteBuffer**>(nullptr), &none}) {
    ErrClear(err_);
    EXPECT_EQ(BufferFree(pointer, err_), 0);
    EXPECT_EQ(ErrGetCode(err_), err::kBadParameter);
    EXPECT_EQ(ErrGetLocation(err_), (std::uint32_t{unit::kByteBuffer} << 16) | 71);
  }
}

TEST_F(ByteBufferTest, GettersOfNullBuffer) {
  EXPECT_EQ(BufferGetData(nullptr), nullptr);
  EXPECT_EQ(BufferGetLength(nullptr), 0u);
}

}  // namespace
