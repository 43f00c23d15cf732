#include "services/core/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/heap.h"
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

// A grown block holds the bytes kept and has the larger of the two sizes asked for; on the
// platform heap the bytes after them are zero.
TEST(GrowByteBlockTest, KeepsTheFirstBytesAndTakesTheLargerSize) {
  const struct {
    ByteHeap heap;
    std::uint64_t needed;
    std::uint64_t proposed;
    std::uint32_t capacity;
  } cases[] = {
      {ByteHeap::kTracked, 10, 16, 16},
      {ByteHeap::kTracked, 40, 16, 40},
      {ByteHeap::kPlatformZeroed, 10, 16, 16},
      {ByteHeap::kPlatformZeroed, 40, 16, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.needed);
    const bool tracked = c.heap == ByteHeap::kTracked;
    std::uint32_t capacity = 8;
    void* block = tracked ? TrackedAlloc(capacity, nullptr) : plat::HeapAlloc(capacity, true);
    std::memcpy(block, "abcdefgh", 8);
    std::uint32_t error_number = 0;
    auto* grown = static_cast<std::uint8_t*>(
        GrowByteBlock(block, &capacity, 5, c.needed, c.proposed, c.heap, &error_number));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(capacity, c.capacity);
    EXPECT_EQ(std::memcmp(grown, "abcde", 5), 0);
    if (tracked) {
      EXPECT_EQ(TrackedBlockSize(grown), c.capacity);
      TrackedFree(grown);
    } else {
      for (std::uint32_t i = 5; i < capacity; ++i) EXPECT_EQ(grown[i], 0) << i;
      plat::HeapFree(grown);
    }
  }
}

TEST(GrowByteBlockTest, AFailureLeavesTheBlockAsItWas) {
  std::uint32_t capacity = 4;
  void* block = TrackedAlloc(capacity, nullptr);
  std::memcpy(block, "abcd", 4);
  std::uint32_t error_number = 0;
  EXPECT_EQ(GrowByteBlock(block, &capacity, 4, 1ull << 32, 8, ByteHeap::kTracked, &error_number),
            nullptr);
  EXPECT_EQ(error_number, plat::kHeapExhausted);
  {
    plat::testing::HeapFailureScope fail(0);
    error_number = 0;
    EXPECT_EQ(GrowByteBlock(block, &capacity, 4, 8, 8, ByteHeap::kTracked, &error_number), nullptr);
    EXPECT_EQ(error_number, plat::kHeapExhausted);
  }
  EXPECT_EQ(capacity, 4u);
  EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
  TrackedFree(block);
}

}  // namespace
