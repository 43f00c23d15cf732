// Every record type, built up, used and destroyed: the tracked heap must hold exactly the
// bytes it held before, and the peak must have seen the work.
#include <gtest/gtest.h>

#include <cstring>

#include "services/core/byte_buffer.h"
#include "services/core/dict_api.h"
#include "services/core/error_record.h"
#include "services/core/memory.h"
#include "services/core/ptr_array.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"
#include "services/core/utc_time.h"
#include "services/host/host_id_value.h"

namespace {

void* CopyString(void* item, ErrorRecord* err) {
  char* copy = nullptr;
  PlatStrDup(static_cast<const char*>(item), &copy, err);
  return copy;
}

int FreeString(void** slot, ErrorRecord*, PtrArray*) {
  MemFree(*slot);
  *slot = nullptr;
  return 1;
}

std::int32_t CompareStrings(const void* a, const void* b) {
  return PlatStrCmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

TEST(TrackedHeapBalance, EveryRecordTypeReturnsItsBytes) {
  const std::uint32_t before = TrackedGetBytesInUse();
  ErrorRecord* err = nullptr;
  ASSERT_EQ(ErrCreate(&err, 16), 1);

  // Error record: a chain, texts, data and the cached text form.
  ErrSet(err, 0x72000003, 0, 26, 58);
  ErrSetWithText(err, 0x70000014, 5, 26, 151, "index", 0);
  ErrSetCalloutWithData(err, 0x73000021, 12, 0x4005, 6001, "data", 4);
  ASSERT_NE(ErrSerialize(err), nullptr);

  // Text builders.
  char* joined = nullptr;
  char* numbered = nullptr;
  char* trimmed = nullptr;
  char* time_text = nullptr;
  ASSERT_EQ(PlatStrConcat("a", "b", &joined, err), 1);
  ASSERT_EQ(PlatStrConcatInt("n", -7, &numbered, err), 1);
  ASSERT_EQ(PlatStrDup("  padded\t", &trimmed, err), 1);
  ASSERT_EQ(PlatStrTrim(&trimmed, err), 1);
  ASSERT_EQ(TimeFormatUtcNow(&time_text, err), 1);

  // Pointer array with copied items, sorted, cloned.
  PtrArray* array = nullptr;
  PtrArray* clone = nullptr;
  ASSERT_EQ(PtrArrayCreate(&array, CopyString, FreeString, CompareStrings, 0, err), 1);
  for (const char* s : {"m", "c", "x", "a", "q", "b", "z", "y", "k", "e", "f", "g"}) {
    ASSERT_EQ(PtrArrayInsertSorted(array, const_cast<char*>(s), nullptr, err), 1);
  }
  ASSERT_EQ(PtrArrayRemoveAt(array, 3, err), 1);
  ASSERT_EQ(PtrArrayClone(array, &clone, err), 1);

  // Byte buffer, dictionary, host-id value.
  ByteBuffer* buffer = nullptr;
  auto* bytes = static_cast<std::uint8_t*>(MemAllocZero(32, err));
  ASSERT_EQ(BufferSet(&buffer, bytes, 32, 32, err), 1);
  ASSERT_EQ(BufferSet(&buffer, static_cast<std::uint8_t*>(MemAlloc(8, err)), 8, 8, err), 1);
  DictApi* dict = nullptr;
  ASSERT_EQ(DictApiCreate(&dict, err), 1);
  ASSERT_EQ(DictApiAddString(dict, "name", "value", err), 1);
  ASSERT_EQ(DictApiAddU32(dict, "size", 7, err), 1);
  ASSERT_EQ(DictApiSetString(dict, "name", "a longer value", err), 1);
  ASSERT_EQ(DictApiRemove(dict, "size", err), 1);
  HostIdValue* host = nullptr;
  ASSERT_EQ(HostIdValueCreate(&host, 3, "0011223344AA", err), 1);
  ASSERT_EQ(HostIdValueSetValue(host, "8:custom", err), 1);
  void* secret = MemDup("key material", 12, err);
  ASSERT_NE(secret, nullptr);

  EXPECT_GT(TrackedGetBytesInUse(), before);
  EXPECT_GE(TrackedGetPeakBytes(), TrackedGetBytesInUse());

  MemWipeFree(secret);
  EXPECT_EQ(HostIdValueFree(&host, err), 1);
  EXPECT_EQ(DictApiDestroy(&dict, err), 1);
  EXPECT_EQ(BufferFree(&buffer, err), 1);
  EXPECT_EQ(PtrArrayDestroy(&clone, err), 1);
  EXPECT_EQ(PtrArrayDestroy(&array, err), 1);
  for (char* s : {joined, numbered, trimmed, time_text}) MemFree(s);
  EXPECT_EQ(ErrDestroy(&err), 1);

  EXPECT_EQ(TrackedGetBytesInUse(), before);
}

}  // namespace
