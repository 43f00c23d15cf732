#include "client/record_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/xml_store.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "tests/client/store_fixture.h"

namespace {

// A record as the file holds it: "ZYKP", the length least significant byte first, 12 zeros.
std::string Record(const std::string& data) {
  std::string bytes = "ZYKP";
  const auto length = static_cast<std::uint32_t>(data.size());
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((length >> shift) & 0xFF);
  return bytes + std::string(12, '\0') + data;
}

// A header claiming `length` bytes, with no data behind it.
std::string Header(std::uint32_t length) {
  return Record("").substr(0, 4) + std::string(reinterpret_cast<const char*>(&length), 4) +
         std::string(12, '\0');
}

class RecordFileTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_EQ(XmlStoreOpen(&store_, xml_store_kind::kUsageData, "p1", nullptr, err_), 1);
  }

  int Append(const std::string& data) {
    return XmlStoreSetAttribute(store_, data.data(), static_cast<std::uint32_t>(data.size()), 1, 2,
                                err_);
  }
  std::uint32_t Count() {
    XmlStoreResultList* list = nullptr;
    EXPECT_EQ(XmlStoreListGroup(store_, &list, err_), 1);
    std::uint32_t count = 99;
    EXPECT_EQ(GetListField(list, &count, err_), 1);
    EXPECT_EQ(FreeGroupResult(&list, err_), 1);
    return count;
  }
  // Record `index`, or "<none>".
  std::string Read(std::uint32_t index, std::uint32_t* size = nullptr) {
    EXPECT_EQ(XmlStoreSetRecordPosition(store_, index, 0, err_), 1);
    char* data = nullptr;
    std::uint32_t in_file = 0;
    std::uint32_t status = 7;
    if (!XmlStoreGetAttribute(store_, &data, &in_file, &status, err_)) {
      EXPECT_EQ(data, nullptr);
      return "<none>";
    }
    EXPECT_EQ(status, 7u);  // not touched
    const std::string record(data, in_file - kRecordHeaderSize);
    EXPECT_EQ(TrackedBlockSize(data), in_file - kRecordHeaderSize);
    TrackedFree(data);
    if (size != nullptr) *size = in_file;
    return record;
  }
  int Drop(std::uint32_t count) {
    EXPECT_EQ(XmlStoreSetRecordPosition(store_, 0, count, err_), 1);
    return XmlStoreDelete(store_, err_);
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, RecordFileTest, ::testing::Bool(), BackendName);

TEST_P(RecordFileTest, AppendingCreatesTheFileAndReadsGiveEachRecord) {
  EXPECT_EQ(Count(), 0u);
  ASSERT_EQ(Append("first"), 1);
  EXPECT_EQ(Bytes(kRecordsFile), Record("first"));
  EXPECT_EQ(std::string("ZYKP\x05\0\0\0", 8), Bytes(kRecordsFile)->substr(0, 8));
  const std::string big(300, 'b');
  ASSERT_EQ(Append(big), 1);
  EXPECT_EQ(Bytes(kRecordsFile), Record("first") + Record(big));
  EXPECT_EQ(Count(), 2u);
  std::uint32_t size = 0;
  EXPECT_EQ(Read(0, &size), "first");
  EXPECT_EQ(size, 25u);
  EXPECT_EQ(Read(1, &size), big);
  EXPECT_EQ(size, 320u);
  EXPECT_EQ(Read(2), "<none>");

  // Collections mean nothing here: those operations succeed and touch nothing.
  EXPECT_EQ(XmlStoreCreateCollection(store_, err_), 1);
  EXPECT_EQ(XmlStoreDeleteCollection(store_, err_), 1);
  EXPECT_EQ(XmlStoreCollectionExists(store_, err_), 1);
  XmlStoreGroupList* groups = nullptr;
  EXPECT_EQ(XmlStoreListGroups(store_, &groups, err_), 1);
  EXPECT_EQ(groups, nullptr);
  EXPECT_EQ(Bytes(kRecordsFile), Record("first") + Record(big));
  std::uint32_t file_size = 0;
  ASSERT_EQ(StorageFileSize(store_, &file_size, err_), 1);
  EXPECT_EQ(file_size, 345u);
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

TEST_P(RecordFileTest, DroppingKeepsTheRecordsAfterThoseDroppedByteForByte) {
  const std::string three = Record("one") + Record("two") + Record("three");
  const struct {
    std::uint32_t drop;
    std::optional<std::string> left;
  } drops[] = {
      {0, three},           {1, Record("two") + Record("three")},
      {2, Record("three")}, {3, std::nullopt},
      {4, std::nullopt},  // more than the file holds: all of them
      {1000, std::nullopt},
  };
  for (const auto& d : drops) {
    SCOPED_TRACE(d.drop);
    Plant(kRecordsFile, three);
    ASSERT_EQ(Drop(d.drop), 1);
    EXPECT_EQ(Bytes(kRecordsFile), d.left);
    if (OnFiles()) {
      EXPECT_FALSE(std::filesystem::exists(dir_ / "p1.inst.bin.temp"));
    }
  }
  // A later append makes the file again.
  ASSERT_EQ(Append("four"), 1);
  EXPECT_EQ(Bytes(kRecordsFile), Record("four"));
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

TEST_P(RecordFileTest, AZeroLengthHeaderEndsTheRecordsAndADropAcrossItKeepsThemAll) {
  const std::string file = Record("one") + Header(0) + Record("hidden");
  Plant(kRecordsFile, file);
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(Read(0), "one");
  EXPECT_EQ(Read(1), "<none>");
  EXPECT_EQ(Read(2), "<none>");
  EXPECT_EQ(Drop(2), 0);
  EXPECT_EQ(Bytes(kRecordsFile), file);
  EXPECT_EQ(Drop(1), 0);
  EXPECT_EQ(Bytes(kRecordsFile), file);
}

TEST_P(RecordFileTest, ALengthRunningPastTheEndIsCountedButNeverRead) {
  const std::string file = Record("one") + Header(0xFFFFFFF0u) + "short";
  Plant(kRecordsFile, file);
  EXPECT_EQ(Count(), 2u);
  // Nothing was asked of the heap for it (that would have failed with 0x73000021).
  EXPECT_EQ(Read(1), "<none>");
  EXPECT_EQ(ErrGetCode(err_), 0u);
  // Dropping the whole one leaves the cut one as it is; dropping both empties the file.
  ASSERT_EQ(Drop(1), 1);
  EXPECT_EQ(Bytes(kRecordsFile), Header(0xFFFFFFF0u) + "short");
  Plant(kRecordsFile, file);
  ASSERT_EQ(Drop(2), 1);
  EXPECT_EQ(Bytes(kRecordsFile), std::nullopt);
  // A torn header is no record.
  Plant(kRecordsFile, Record("one") + "ZYKP\x01");
  EXPECT_EQ(Count(), 1u);
}

// Takes the first `count` records.
struct TakeFirst {
  std::uint32_t count;
  std::vector<std::string> seen;
};
int TakeFirstRecords(void* context, const std::uint8_t* data, std::uint32_t length,
                     std::uint32_t* verdict, ErrorRecord*) {
  auto* take = static_cast<TakeFirst*>(context);
  if (take->seen.size() == take->count) {
    *verdict = kRecordStop;
    return 1;
  }
  take->seen.emplace_back(reinterpret_cast<const char*>(data), length);
  return 1;
}

// Takes `take` records, stops at the next; data that does not begin with a lower-case letter
// is damaged.
struct TakeUndamaged {
  std::uint32_t take;
  std::vector<std::string> seen;
};
int TakeUndamagedRecords(void* context, const std::uint8_t* data, std::uint32_t length,
                         std::uint32_t* verdict, ErrorRecord*) {
  auto* walk = static_cast<TakeUndamaged*>(context);
  if (data[0] < 'a' || data[0] > 'z') {
    *verdict = kRecordDamaged;
  } else if (walk->seen.size() == walk->take) {
    *verdict = kRecordStop;
  } else {
    walk->seen.emplace_back(reinterpret_cast<const char*>(data), length);
  }
  return 1;
}

TEST_P(RecordFileTest, ADamagedRecordEndsAtTheNextHeaderAndTheWalkGoesOnBehindIt) {
  const std::string torn = Record("!two, cut short").substr(0, 25);
  const std::string one_torn_three = Record("one") + torn + Record("three");
  const std::string one_cut_three = Record("one") + Record("two").substr(0, 9) + Record("three");
  const std::string one_bad_three = Record("one") + Record("!bad") + Record("three");
  const std::string inside = Record("!x" + Record("inner"));
  const std::string one_piece = Record("one") + "ZYKP\x05";
  const struct {
    const char* name;
    std::string file;
    std::uint32_t take;
    std::vector<std::string> seen;
    std::vector<std::uint32_t> sizes;  // of the records marked
    std::optional<std::string> after;  // the file after the walk
  } cases[] = {
      {"a torn append, then another",
       one_torn_three,
       9,
       {"one", "three"},
       {23, 25, 25},
       one_torn_three},
      {"a torn header, then another",
       one_cut_three,
       9,
       {"one", "three"},
       {23, 9, 25},
       one_cut_three},
      {"damaged data", one_bad_three, 9, {"one", "three"}, {23, 24, 25}, one_bad_three},
      {"a header inside damaged data", inside, 9, {"inner"}, {22, 25}, inside},
      {"a piece of a header at the end", one_piece, 9, {"one"}, {23, 5}, one_piece},
      {"damaged only", torn + Record("!bad"), 9, {}, {}, std::nullopt},
      {"damaged before a record the batch stops at",
       Record("!bad") + Record("one"),
       0,
       {},
       {},
       Record("one")},
      {"damaged before a zero length",
       Record("!bad") + Header(0) + Record("hidden"),
       9,
       {},
       {},
       Header(0) + Record("hidden")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plant(kRecordsFile, c.file);
    TakeUndamaged walk{c.take, {}};
    RecordBatch batch{};
    ASSERT_EQ(TakeRecords(store_, &walk, TakeUndamagedRecords, &batch, err_), 1);
    EXPECT_EQ(walk.seen, c.seen);
    std::vector<std::uint32_t> sizes;
    for (std::uint32_t i = 0; i < batch.count; ++i) sizes.push_back(batch.marks[i].size);
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(Bytes(kRecordsFile), c.after);
    // What the batch took is what its drop takes away: here the whole file.
    std::uint32_t dropped = 0;
    std::uint32_t left = 0;
    ASSERT_EQ(DropTakenRecords(store_, &batch, &dropped, &left, err_), 1);
    EXPECT_EQ(dropped, batch.count);
    EXPECT_EQ(Bytes(kRecordsFile), c.sizes.empty() ? c.after : std::nullopt);
    RecordBatchClear(&batch);
  }
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

// A batch of the first two of three records, then the file as others left it when the drop
// comes: only the front records that are still those the batch took go.
TEST_P(RecordFileTest, ADropTakesOnlyTheFrontRecordsThatAreStillThoseTheBatchTook) {
  const std::string three = Record("one") + Record("two") + Record("three");
  const struct {
    const char* name;
    std::optional<std::string> at_drop;
    std::uint32_t dropped;
    std::optional<std::string> left;
  } cases[] = {
      {"unchanged", three, 2, Record("three")},
      {"a record appended", three + Record("four"), 2, Record("three") + Record("four")},
      {"the second changed", Record("one") + Record("TWO") + Record("three"), 1,
       Record("TWO") + Record("three")},
      {"the first of the same size changed", Record("uno") + Record("two"), 0,
       Record("uno") + Record("two")},
      {"the batch dropped already", Record("three"), 0, Record("three")},
      {"emptied", std::nullopt, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plant(kRecordsFile, three);
    TakeFirst take{2, {}};
    RecordBatch batch{};
    ASSERT_EQ(TakeRecords(store_, &take, TakeFirstRecords, &batch, err_), 1);
    EXPECT_EQ(take.seen, (std::vector<std::string>{"one", "two"}));
    ASSERT_EQ(batch.count, 2u);
    EXPECT_EQ(Bytes(kRecordsFile), three) << "taking changes nothing";
    Plant(kRecordsFile, c.at_drop.value_or(""));
    std::uint32_t dropped = 99;
    std::uint32_t left = 99;
    ASSERT_EQ(DropTakenRecords(store_, &batch, &dropped, &left, err_), 1);
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_EQ(Bytes(kRecordsFile), c.left);
    EXPECT_EQ(left, c.left.value_or("").size());
    RecordBatchClear(&batch);
  }
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

}  // namespace
