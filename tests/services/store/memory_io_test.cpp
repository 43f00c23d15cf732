#include "services/store/memory_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "services/core/error_record.h"
#include "services/store/memory_store.h"
#include "services/store/store_io.h"
#include "tests/services/store/store_fixture.h"

namespace {

constexpr std::uint32_t kUnexpectedEnum = 0x73000002;
constexpr std::uint32_t kOutOfMemory = 0x73000021;
constexpr std::uint32_t kFileSeek = 0x73000043;
constexpr std::uint32_t kFileRead = 0x73000045;
constexpr std::uint32_t kFileResize = 0x73000049;
constexpr std::uint32_t kFileRename = 0x7300004D;
constexpr std::uint32_t kPathGeneration = 0x73000071;
constexpr std::uint16_t kUnitHeap = 0x4005;
constexpr std::uint16_t kUnitPathBuild = 0x4006;
constexpr std::uint16_t kUnitStoreIo = 0x4007;
constexpr std::uint32_t kFileOpen = 0x73000041;

class MemoryIoTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(MemStoreFillTable(&table_, 0, err_), 1);
  }

  MemoryStoreBuffer* Open(std::uint32_t type, std::uint32_t id) {
    StoreHandle handle = nullptr;
    EXPECT_EQ(table_.open(&handle, type, id, err_), 1);
    return static_cast<MemoryStoreBuffer*>(handle);
  }
  // A file of (4, 1) holding `bytes`, its position at the end.
  MemoryStoreBuffer* OpenWith(const std::string& bytes) {
    MemoryStoreBuffer* file = Open(4, 1);
    EXPECT_EQ(table_.write(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), err_), 1);
    return file;
  }
  std::string Contents(MemoryStoreBuffer* file) {
    std::string bytes(file->size, '?');
    EXPECT_EQ(table_.seek(file, 0, kSeekStart, err_), 1);
    EXPECT_EQ(table_.read(file, bytes.data(), file->size, err_), 1);
    return bytes;
  }
};

TEST_F(MemoryIoTest, FilesLiveInTheSessionAcrossOpenAndClose) {
  MemoryStoreBuffer* file = Open(4, 1);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size, 0u);
  EXPECT_EQ(file->store_type, 4u);
  EXPECT_EQ(file->store_id, 1u);
  ASSERT_EQ(table_.write(file, "hello", 5, err_), 1);
  EXPECT_EQ(file->dirty, 1u);
  std::uint32_t value = 0;
  ASSERT_EQ(table_.tell(file, &value, err_), 1);
  EXPECT_EQ(value, 5u);
  ASSERT_EQ(table_.flush(file, err_), 1);
  StoreHandle handle = file;
  ASSERT_EQ(table_.close(&handle, err_), 1);
  EXPECT_EQ(handle, nullptr);

  // Reopened: the same record, rewound, contents kept.
  EXPECT_EQ(Open(4, 1), file);
  EXPECT_EQ(file->position, 0u);
  ASSERT_EQ(table_.size(file, &value, err_), 1);
  EXPECT_EQ(value, 5u);
  char bytes[5];
  ASSERT_EQ(table_.read(file, bytes, 5, err_), 1);
  EXPECT_EQ(std::string(bytes, 5), "hello");
  EXPECT_EQ(file->position, 5u);

  // Another id is another file; another session has its own files.
  MemoryStoreBuffer* other = Open(4, 2);
  EXPECT_NE(other, file);
  EXPECT_EQ(other->size, 0u);
  SessionContext second;
  SessionActivateContext(&second);
  EXPECT_EQ(Open(4, 1)->size, 0u);
  SessionActivateContext(&context_);
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

TEST_F(MemoryIoTest, SeekStaysWithinTheFile) {
  const struct {
    std::uint32_t origin;
    std::uint32_t offset;
    std::uint32_t position;  // or the failure line
    bool ok;
  } cases[] = {
      {kSeekStart, 10, 10, true},    {kSeekStart, 11, 145, false}, {kSeekCurrent, 6, 10, true},
      {kSeekCurrent, 7, 154, false}, {kSeekEnd, 0, 10, true},      {kSeekEnd, 4, 6, true},
      {kSeekEnd, 10, 0, true},       {kSeekEnd, 11, 163, false},
  };
  MemoryStoreBuffer* file = OpenWith("0123456789");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.origin << " " << c.offset);
    ErrClear(err_);
    file->position = 4;
    EXPECT_EQ(table_.seek(file, c.offset, c.origin, err_), c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_EQ(file->position, c.position);
    } else {
      ExpectError(kFileSeek, 0, kUnitStoreIo, static_cast<std::uint16_t>(c.position));
      EXPECT_EQ(file->position, 4u);
    }
  }
  ErrClear(err_);
  EXPECT_EQ(table_.seek(file, 0, 3, err_), 0);
  ExpectError(kUnexpectedEnum, 3, kUnitStoreIo, 171);
}

TEST_F(MemoryIoTest, ReadingPastTheEndFails) {
  // Ten bytes, then four before the end: five more do not fit.
  MemoryStoreBuffer* file = OpenWith("0123456789");
  ASSERT_EQ(table_.seek(file, 4, kSeekEnd, err_), 1);
  std::uint32_t position = 0;
  ASSERT_EQ(table_.tell(file, &position, err_), 1);
  EXPECT_EQ(position, 6u);
  char bytes[5] = {};
  EXPECT_EQ(table_.read(file, bytes, 5, err_), 0);
  ExpectError(kFileRead, 0, kUnitStoreIo, 198);
  EXPECT_EQ(file->position, 6u);
  ErrClear(err_);
  ASSERT_EQ(table_.read(file, bytes, 4, err_), 1);
  EXPECT_EQ(std::string(bytes, 4), "6789");
  ASSERT_EQ(table_.read(file, bytes, 0, err_), 1);
}

TEST_F(MemoryIoTest, WritesGrowTheBufferByHalfOrToWhatIsNeeded) {
  MemoryStoreBuffer* file = Open(4, 1);
  const std::string block(100, 'x');
  const struct {
    std::uint32_t position;
    std::uint32_t count;
    std::uint32_t capacity;
    std::uint32_t size;
  } steps[] = {
      {0, 10, 10, 10},      // max(1, 0 + 10)
      {10, 1, 16, 11},      // max(16, 10 + 1)
      {11, 5, 16, 16},      // fits
      {2, 3, 16, 16},       // inside: size unchanged
      {16, 100, 116, 116},  // max(25, 16 + 100)
      {116, 1, 175, 117},   // max(175, 117)
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.capacity);
    file->position = s.position;
    ASSERT_EQ(table_.write(file, block.data(), s.count, err_), 1);
    EXPECT_EQ(file->capacity, s.capacity);
    EXPECT_EQ(file->size, s.size);
    EXPECT_EQ(file->position, s.position + s.count);
  }
}

TEST_F(MemoryIoTest, SetSizeModes) {
  const struct {
    std::uint32_t n;
    std::uint32_t mode;
    std::uint32_t size;  // after
    std::uint32_t capacity;
  } steps[] = {
      {4, kSizeSet, 4, 10},   {12, kSizeSet, 12, 16},   {3, kSizeGrow, 15, 16},
      {5, kSizeGrow, 20, 25}, {20, kSizeShrink, 0, 25}, {0, kSizeGrow, 0, 25},
  };
  MemoryStoreBuffer* file = OpenWith("0123456789");
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << s.mode << " " << s.n);
    ASSERT_EQ(table_.set_size(file, s.n, s.mode, err_), 1);
    EXPECT_EQ(file->size, s.size);
    EXPECT_EQ(file->capacity, s.capacity);
  }

  ASSERT_EQ(table_.set_size(file, 3, kSizeSet, err_), 1);
  EXPECT_EQ(table_.set_size(file, 4, kSizeShrink, err_), 0);
  ExpectError(kFileResize, 0, kUnitStoreIo, 118);
  ErrClear(err_);
  EXPECT_EQ(table_.set_size(file, 1, 3, err_), 0);
  ExpectError(kUnexpectedEnum, 3, kUnitStoreIo, 129);
  EXPECT_EQ(file->size, 3u);
}

TEST_F(MemoryIoTest, BytesAFileGainsAreZero) {
  MemoryStoreBuffer* file = OpenWith("ABCDEFGHIJ");
  // Within the capacity: cut, then lengthened again.
  ASSERT_EQ(table_.set_size(file, 3, kSizeSet, err_), 1);
  ASSERT_EQ(table_.set_size(file, 10, kSizeSet, err_), 1);
  EXPECT_EQ(Contents(file), std::string("ABC") + std::string(7, '\0'));
  // Beyond it.
  ASSERT_EQ(table_.set_size(file, 40, kSizeGrow, err_), 1);
  EXPECT_EQ(Contents(file), std::string("ABC") + std::string(47, '\0'));
  // After a delete.
  ASSERT_EQ(table_.set_size(file, 2, kSizeShrink, err_), 1);
  std::uint32_t missing = 0;
  ASSERT_EQ(table_.remove(4, 1, &missing, err_), 1);
  ASSERT_EQ(table_.set_size(file, 48, kSizeSet, err_), 1);
  EXPECT_EQ(Contents(file), std::string(48, '\0'));
  // A write at a position that a shrink left past the end leaves zeros in the gap.
  ASSERT_EQ(table_.seek(file, 0, kSeekStart, err_), 1);
  ASSERT_EQ(table_.write(file, "XYZ", 3, err_), 1);
  ASSERT_EQ(table_.set_size(file, 0, kSizeSet, err_), 1);
  ASSERT_EQ(table_.write(file, "Q", 1, err_), 1);
  EXPECT_EQ(Contents(file), std::string(3, '\0') + "Q");
}

TEST_F(MemoryIoTest, DeleteEmptiesTheFileAndKeepsIt) {
  MemoryStoreBuffer* file = OpenWith("secret");
  const std::uint32_t capacity = file->capacity;
  std::uint32_t missing = 0;
  ASSERT_EQ(table_.remove(4, 1, &missing, err_), 1);
  EXPECT_EQ(missing, 1u);
  EXPECT_EQ(file->size, 0u);
  EXPECT_EQ(file->capacity, capacity);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file->data), capacity),
            std::string(capacity, '\0'));
  EXPECT_EQ(Open(4, 1), file);

  // A store never opened: created empty, and reported missing all the same.
  missing = 0;
  ASSERT_EQ(table_.remove(5, 9, &missing, err_), 1);
  EXPECT_EQ(missing, 1u);
  ASSERT_EQ(table_.remove(5, 9, nullptr, err_), 1);
}

TEST_F(MemoryIoTest, GrowthFailureLeavesTheFileAsItWas) {
  MemoryStoreBuffer* file = OpenWith("0123456789");
  const std::uint8_t* data = file->data;
  {
    plat::testing::HeapFailureScope fail(0);
    EXPECT_EQ(table_.write(file, "more", 4, err_), 0);
    ExpectError(kOutOfMemory, 12, kUnitHeap, 6005);
    ErrClear(err_);
    EXPECT_EQ(table_.set_size(file, 11, kSizeSet, err_), 0);
    ExpectError(kOutOfMemory, 12, kUnitHeap, 6005);
  }
  EXPECT_EQ(file->data, data);
  EXPECT_EQ(file->size, 10u);
  EXPECT_EQ(file->capacity, 10u);
  EXPECT_EQ(file->position, 10u);
  EXPECT_EQ(Contents(file), "0123456789");
}

TEST_F(MemoryIoTest, FilesByNameAreKeyedByTypeAndFileName) {
  StoreHandle handle = nullptr;
  ASSERT_EQ(table_.open_by_name(&handle, 8, nullptr, "p1", err_), 1);
  auto* profile = static_cast<MemoryStoreBuffer*>(handle);
  EXPECT_EQ(profile->store_id, kStoreIdByName);
  EXPECT_EQ(context_.memory_store().FindNamed(8, "p1.xml"), profile);
  ASSERT_EQ(table_.write(profile, "<x/>", 4, err_), 1);
  // The folder takes no part; type and name do.
  ASSERT_EQ(table_.open_by_name(&handle, 8, "any\\folder\\", "p1", err_), 1);
  EXPECT_EQ(handle, profile);
  EXPECT_EQ(profile->position, 0u);
  ASSERT_EQ(table_.open_by_name(&handle, 6, nullptr, "p1", err_), 1);
  EXPECT_NE(handle, profile);
  ASSERT_EQ(table_.open_by_name(&handle, 6, nullptr, nullptr, err_), 1);
  EXPECT_EQ(handle, context_.memory_store().FindNamed(6, "instrumentation"));
  // The fixed-name types have one file whatever the name.
  ASSERT_EQ(table_.open_by_name(&handle, 4, nullptr, "a", err_), 1);
  StoreHandle again = nullptr;
  ASSERT_EQ(table_.open_by_name(&again, 4, "f\\", "b", err_), 1);
  EXPECT_EQ(again, handle);
  // Apart from the files opened by (type, id).
  EXPECT_NE(Open(8, kStoreIdByName), profile);

  std::uint32_t high = 7;
  std::uint32_t low = 0;
  ASSERT_EQ(table_.information(profile, &high, &low, err_), 1);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(low, 4u);
  ASSERT_EQ(table_.information(profile, nullptr, &low, err_), 1);
  EXPECT_EQ(low, 4u);
  EXPECT_EQ(table_.set_attributes("p1.xml", kStoreAttributeHidden, err_), 1);
  EXPECT_EQ(table_.set_attributes("never", 9, err_), 1);

  ErrClear(err_);
  EXPECT_EQ(table_.open_by_name(&handle, 8, nullptr, "bad\xC0\xAF", err_), 0);
  ExpectError(kPathGeneration, 1113, kUnitPathBuild, 1016);
  EXPECT_EQ(handle, nullptr);
}

TEST_F(MemoryIoTest, DeleteAndRenameByName) {
  StoreHandle handle = nullptr;
  ASSERT_EQ(table_.open_by_name(&handle, 6, nullptr, "u.inst.bin", err_), 1);
  auto* records = static_cast<MemoryStoreBuffer*>(handle);
  ASSERT_EQ(table_.write(records, "abc", 3, err_), 1);

  // Rename replaces the target.
  ASSERT_EQ(table_.open_by_name(&handle, 6, nullptr, "u.tmp", err_), 1);
  ASSERT_EQ(table_.write(handle, "old target", 10, err_), 1);
  ASSERT_EQ(table_.rename("u.inst.bin", "u.tmp", err_), 1);
  EXPECT_EQ(context_.memory_store().FindNamed(6, "u.inst.bin"), nullptr);
  ASSERT_EQ(table_.open_by_name(&handle, 6, nullptr, "u.tmp", err_), 1);
  EXPECT_EQ(handle, records);
  EXPECT_EQ(Contents(records), "abc");

  std::uint32_t missing = 0;
  ASSERT_EQ(table_.remove_by_name(6, nullptr, "u.tmp", &missing, err_), 1);
  EXPECT_EQ(missing, 1u);
  EXPECT_EQ(records->size, 0u);
  // Deleting a name never opened creates nothing.
  missing = 0;
  ASSERT_EQ(table_.remove_by_name(6, nullptr, "none", &missing, err_), 1);
  EXPECT_EQ(missing, 1u);
  EXPECT_EQ(context_.memory_store().FindNamed(6, "none"), nullptr);

  EXPECT_EQ(table_.rename("none", "other", err_), 0);
  ExpectError(kFileRename, 2, kUnitStoreIo, 1016);
  EXPECT_EQ(ErrorData(), WideZ("other"));
  ErrClear(err_);
  EXPECT_EQ(table_.rename("bad\xFF", "other", err_), 0);
  ExpectError(kFileRename, 1113, kUnitStoreIo, 1013);
  ErrClear(err_);
  EXPECT_EQ(table_.rename("u.tmp", "bad\xFF", err_), 0);
  ExpectError(kFileRename, 1113, kUnitStoreIo, 1014);
}

TEST_F(MemoryIoTest, OpenExistingByNameFindsOnlyFilesThatExist) {
  StoreHandle handle = nullptr;
  EXPECT_EQ(table_.open_existing_by_name(&handle, 7, "", "C:\\setup.exe", err_), 0);
  ExpectError(kFileOpen, 2, kUnitStoreIo, 1030);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(context_.memory_store().FindNamed(7, "C:\\setup.exe"), nullptr);

  ASSERT_EQ(table_.open_by_name(&handle, 7, "", "C:\\setup.exe", err_), 1);
  auto* file = static_cast<MemoryStoreBuffer*>(handle);
  ASSERT_EQ(table_.write(file, "MZ", 2, err_), 1);
  StoreHandle reader = nullptr;
  ASSERT_EQ(table_.open_existing_by_name(&reader, 7, "any\\", "C:\\setup.exe", err_), 1);
  EXPECT_EQ(reader, file);
  EXPECT_EQ(file->position, 0u);
  char bytes[2] = {};
  ASSERT_EQ(table_.read(reader, bytes, 2, err_), 1);
  EXPECT_EQ(std::string(bytes, 2), "MZ");
  EXPECT_EQ(table_.open_existing_by_name(&reader, 6, "", "C:\\setup.exe", err_), 0);
}

TEST_F(MemoryIoTest, WithoutACurrentSessionNothingOpens) {
  SessionActivateContext(nullptr);
  StoreHandle handle = nullptr;
  EXPECT_EQ(table_.open(&handle, 4, 1, err_), 0);
  ExpectError(0x7200007C, 0, kUnitStoreIo, 101);
  EXPECT_EQ(handle, nullptr);
  ErrClear(err_);
  EXPECT_EQ(table_.open_by_name(&handle, 8, nullptr, "p", err_), 0);
  ExpectError(0x7200007C, 0, kUnitStoreIo, 101);
  ErrClear(err_);
  std::uint32_t missing = 0;
  EXPECT_EQ(table_.remove(4, 1, &missing, err_), 0);
  EXPECT_EQ(missing, 0u);
}

}  // namespace

TEST_F(MemoryIoTest, ReplaceAndRemoveOpenWorkOnTheRecordItself) {
  MemoryStoreBuffer* file = OpenWith("longer old contents");
  ASSERT_EQ(table_.replace(file, 4, nullptr, nullptr, "new", 3, err_), 1);
  EXPECT_EQ(Contents(file), "new");
  // Past the size, the old bytes are gone.
  EXPECT_EQ(file->data[3], 0);
  const std::string big(300, 'b');
  ASSERT_EQ(table_.replace(file, 4, nullptr, nullptr, big.data(), 300, err_), 1);
  EXPECT_EQ(Contents(file), big);

  {
    plat::testing::HeapFailureScope no_heap(0);
    const std::string bigger(1000, 'c');
    EXPECT_EQ(table_.replace(file, 4, nullptr, nullptr, bigger.data(), 1000, err_), 0);
  }
  ExpectError(kOutOfMemory, 12, kUnitHeap, 6005);
  EXPECT_EQ(Contents(file), big);

  ASSERT_EQ(table_.remove_open(file, 4, nullptr, nullptr, err_), 1);
  EXPECT_EQ(file->size, 0u);
  EXPECT_EQ(Open(4, 1), file);
}
