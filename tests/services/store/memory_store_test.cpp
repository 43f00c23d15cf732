#include "services/store/memory_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/heap.h"

namespace {

// Gives a record contents the way the memory files do, so that the store must free them.
void Fill(MemoryStoreBuffer* record, std::uint32_t marker) {
  record->data = static_cast<std::uint8_t*>(plat::HeapAlloc(16, true));
  ASSERT_NE(record->data, nullptr);
  std::memcpy(record->data, &marker, sizeof marker);
  record->capacity = 16;
  record->size = sizeof marker;
  record->position = marker;
}

std::uint32_t MarkerOf(const MemoryStoreBuffer* record) {
  std::uint32_t marker = 0;
  std::memcpy(&marker, record->data, sizeof marker);
  return marker;
}

TEST(MemoryStoreTest, NewRecordIsZeroedAndTheSameKeyGivesTheSameRecord) {
  MemoryStore store;
  MemoryStoreBuffer* record = store.GetOrCreate(4, 1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->data, nullptr);
  EXPECT_EQ(record->capacity, 0u);
  EXPECT_EQ(record->size, 0u);
  EXPECT_EQ(record->position, 0u);
  EXPECT_EQ(record->dirty, 0u);
  EXPECT_EQ(record->store_type, 0u);
  EXPECT_EQ(record->store_id, 0u);
  EXPECT_EQ(store.GetOrCreate(4, 1), record);

  // Neither part of the key alone identifies a record.
  EXPECT_NE(store.GetOrCreate(4, 2), record);
  EXPECT_NE(store.GetOrCreate(1, 4), record);
  EXPECT_NE(store.GetOrCreate(4, 2), store.GetOrCreate(1, 4));
}

TEST(MemoryStoreTest, RecordsKeepTheirAddressAndContentsAcrossManyInserts) {
  MemoryStore store;
  std::vector<MemoryStoreBuffer*> records;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    // Types and ids interleaved, so that later keys land before and between earlier ones.
    MemoryStoreBuffer* record = store.GetOrCreate(i % 9, 5000 - i);
    Fill(record, i);
    records.push_back(record);
  }
  for (std::uint32_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(store.GetOrCreate(i % 9, 5000 - i), records[i]) << i;
    ASSERT_EQ(MarkerOf(records[i]), i);
    ASSERT_EQ(records[i]->position, i);
  }
}

TEST(MemoryStoreTest, NamedFilesAreKeyedByTypeAndNameApartFromTheIdRecords) {
  MemoryStore store;
  EXPECT_EQ(store.FindNamed(6, "usage.dat"), nullptr);
  MemoryStoreBuffer* usage = store.GetOrCreateNamed(6, "usage.dat");
  ASSERT_NE(usage, nullptr);
  EXPECT_EQ(usage->data, nullptr);
  EXPECT_EQ(usage->size, 0u);
  EXPECT_EQ(store.GetOrCreateNamed(6, "usage.dat"), usage);
  EXPECT_EQ(store.FindNamed(6, "usage.dat"), usage);

  MemoryStoreBuffer* other_type = store.GetOrCreateNamed(8, "usage.dat");
  EXPECT_NE(other_type, usage);
  EXPECT_EQ(store.FindNamed(6, "usage"), nullptr);
  EXPECT_EQ(store.FindNamed(7, "usage.dat"), nullptr);
  EXPECT_NE(store.GetOrCreate(6, kStoreIdByName), usage);
  EXPECT_NE(store.GetOrCreate(6, 0), usage);

  // Names are compared as bytes.
  EXPECT_NE(store.GetOrCreateNamed(6, "Usage.dat"), usage);
}

TEST(MemoryStoreTest, RenameMovesTheFileOfEveryTypeWithItsRecord) {
  MemoryStore store;
  MemoryStoreBuffer* six = store.GetOrCreateNamed(6, "old");
  MemoryStoreBuffer* eight = store.GetOrCreateNamed(8, "old");
  Fill(six, 6);
  Fill(eight, 8);

  ASSERT_TRUE(store.RenameNamed("old", "new"));
  EXPECT_EQ(store.FindNamed(6, "old"), nullptr);
  EXPECT_EQ(store.FindNamed(8, "old"), nullptr);
  EXPECT_EQ(store.FindNamed(6, "new"), six);
  EXPECT_EQ(store.FindNamed(8, "new"), eight);
  EXPECT_EQ(MarkerOf(six), 6u);

  EXPECT_FALSE(store.RenameNamed("old", "newer"));
  EXPECT_EQ(store.FindNamed(6, "newer"), nullptr);
  EXPECT_TRUE(store.RenameNamed("new", "new"));
  EXPECT_EQ(store.FindNamed(6, "new"), six);
}

TEST(MemoryStoreTest, RenameOntoAnExistingFileReplacesItWithoutFreeingAnOpenRecord) {
  MemoryStore store;
  MemoryStoreBuffer* source = store.GetOrCreateNamed(6, "staged");
  MemoryStoreBuffer* target = store.GetOrCreateNamed(6, "live");
  MemoryStoreBuffer* untouched = store.GetOrCreateNamed(8, "live");
  Fill(source, 1);
  Fill(target, 2);

  ASSERT_TRUE(store.RenameNamed("staged", "live"));
  EXPECT_EQ(store.FindNamed(6, "live"), source);
  EXPECT_EQ(store.FindNamed(8, "live"), untouched);
  EXPECT_EQ(store.FindNamed(6, "staged"), nullptr);

  // The replaced record may still be open; it stays valid until the store goes.
  EXPECT_EQ(MarkerOf(target), 2u);
  target->size = 0;
  target->position = 0;
  EXPECT_EQ(MarkerOf(source), 1u);
}

TEST(MemoryStoreTest, StoresAreIndependentAndDestructionFreesEveryBuffer) {
  auto first = std::make_unique<MemoryStore>();
  Fill(first->GetOrCreate(4, 1), 41);
  Fill(first->GetOrCreateNamed(6, "a"), 61);
  first->GetOrCreate(5, 1);  // never given a buffer

  MemoryStore second;
  EXPECT_EQ(second.GetOrCreate(4, 1)->data, nullptr);
  EXPECT_EQ(second.FindNamed(6, "a"), nullptr);
  // Buffers left to the destructor: the leak checker of a sanitizer build sees any it misses.
  first.reset();
  EXPECT_EQ(second.GetOrCreate(4, 1)->size, 0u);
}

}  // namespace
