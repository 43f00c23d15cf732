// The usage-data opcodes through the exported marshall(): records stored within the size
// limit, the record file's bytes after each step, batches within a byte budget checked on the
// server's side, and the replies that drop what a batch carried.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "api/opcodes.h"
#include "tests/support/product_session.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/server_side.h"

namespace zyk::test {
namespace {

using Op = tzv::Opcode;
using Node = server::Parsed;

constexpr std::uint16_t kUnitUsageData = 0x2003;
constexpr std::uint32_t kStatusSuccess = 16384;

// A record's serialised 0x400D element without entries: its header (7), the time (7 + 25) and
// the three texts (7 + length + 1 each).
constexpr std::uint32_t kRecordOverhead = 63;

Bytes FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
}

// The records of a record file: each a 20-byte header ("ZYKP", the data length little-endian,
// 12 zero bytes) and its data.
std::vector<Bytes> Records(const Bytes& file) {
  std::vector<Bytes> records;
  std::size_t at = 0;
  while (at + 20 <= file.size()) {
    EXPECT_EQ(std::string(file.begin() + at, file.begin() + at + 4), "ZYKP");
    const std::uint32_t length = Le32(file.data() + at + 4);
    EXPECT_EQ(Bytes(file.begin() + at + 8, file.begin() + at + 20), Bytes(12, 0));
    EXPECT_LE(at + 20 + length, file.size());
    records.emplace_back(file.begin() + at + 20, file.begin() + at + 20 + length);
    at += 20 + length;
  }
  EXPECT_EQ(at, file.size());
  return records;
}

// One stored record, read as the server reads a 0x400D element.
Node ParseRecord(const Bytes& data) {
  return server::ParseMessage(server::Message({data})).Child(0x400D);
}

class UsageTest : public ProductSessionTest {
 protected:
  void SetUp() override {
    ProductSessionTest::SetUp();
    UseFolder(folder_.root().string());
    UseHostId("host-1");
    identity_.publisher = OwnPublisher('D');
    SetUpProduct(identity_, "abc-1", "2.0");
  }

  static Fields& Name(Fields& fields, const char* name) {
    return name != nullptr ? fields.String(name) : fields.NoString();
  }

  // A record whose stored form is `size` bytes (at least kRecordOverhead).
  std::uint32_t NewRecord(std::uint32_t size, char fill = 'a') const {
    const std::uint32_t free = size - kRecordOverhead;
    const std::string text1(free / 3, fill);
    const std::string text2(free / 3, fill);
    const std::string text3(free - 2 * (free / 3), fill);
    return NewHandle(Fields()
                         .U16(Op::kInstrRecordCreate)
                         .U32(product_)
                         .U32(client_)
                         .String(text1)
                         .String(text2)
                         .String(text3)
                         .U32(record_));
  }
  std::uint8_t Store(std::uint32_t record, const char* name = nullptr) const {
    Fields request;
    request.U16(Op::kInstrRecordStore).U32(record).U32(product_).U32(client_);
    return OkOf(Name(request, name).U32(record_));
  }
  std::uint8_t SetMaxSize(std::uint32_t maximum) const {
    return OkOf(
        Fields().U16(Op::kInstrSetMaxSize).U32(product_).U32(client_).U32(maximum).U32(record_));
  }
  // The reply to reading the limit as a profile attribute.
  Bytes MaxSizeAttribute() const {
    return session_.Call(Fields()
                             .U16(Op::kProfileGetAttribute)
                             .U32(product_)
                             .U32(client_)
                             .String("Default")
                             .String("InstrumentationMaxSize")
                             .U32(record_));
  }
  // 0x3c: the file size and the record count.
  std::pair<std::uint32_t, std::uint32_t> Count(const char* name = nullptr) const {
    Fields request;
    request.U16(Op::kInstrStoreGetCount).U32(product_).U32(client_);
    ReplyFields reply(session_.Call(Name(request, name).U32(record_)));
    EXPECT_EQ(reply.Status(), 0);
    EXPECT_EQ(reply.U8(), 1);
    const std::uint32_t size = reply.U32();
    return {size, reply.U32()};
  }
  Bytes StoredRequest(std::uint32_t budget, const char* name = nullptr,
                      std::uint32_t product = 0) const {
    Fields request;
    request.U16(Op::kInstrBuildStoredRequest).U32(product != 0 ? product : product_).U32(client_);
    return BytesOf(Name(request, name).U32(budget).U32(record_));
  }

  struct Outcome {
    std::uint8_t ok;
    std::int32_t status;
    std::uint32_t bytes_sent;
    std::uint32_t remaining;
    std::uint32_t removed;
    bool operator==(const Outcome&) const = default;
  };
  friend std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "{ok " << int{o.ok} << ", status " << o.status << ", sent " << o.bytes_sent
               << ", remaining " << o.remaining << ", removed " << o.removed << "}";
  }
  Outcome Reply(Op opcode, const Bytes& reply, const char* name = nullptr,
                std::uint32_t product = 0) const {
    Fields request;
    request.U16(opcode).U32(product != 0 ? product : product_).U32(client_);
    ReplyFields fields(session_.Call(Name(request, name).Blob(reply).U32(0).U32(record_)));
    EXPECT_EQ(fields.Status(), 0);
    Outcome outcome{fields.U8(), 0, 0, 0, 0};
    if (outcome.ok == 0) return outcome;
    outcome.status = fields.I32();
    outcome.bytes_sent = fields.U32();
    outcome.remaining = fields.U32();
    outcome.removed = fields.U32();
    return outcome;
  }
  static Bytes Success() {
    return server::Message({server::U32(1, 0), server::U32(36, kStatusSuccess)});
  }

  std::filesystem::path StoreFile(const char* name = nullptr) const {
    return folder_.root() /
           (std::string("ABC-1") + (name ? std::string("-") + name : "") + ".inst.bin");
  }

  // The data of records of 100 bytes (120 in the file), one per fill, each with its fill as its
  // texts; the store is left without a file.
  std::map<char, Bytes> RecordData(const std::string& fills) const {
    for (const char fill : fills) EXPECT_EQ(Store(NewRecord(100, fill)), 1);
    const std::vector<Bytes> records = Records(FileBytes(StoreFile()));
    std::filesystem::remove(StoreFile());
    std::map<char, Bytes> data;
    for (std::size_t i = 0; i < records.size() && i < fills.size(); ++i) {
      data[fills[i]] = records[i];
    }
    return data;
  }
  void Plant(const Bytes& file) const {
    std::ofstream(StoreFile(), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
  }
  // The fill of each record a usage-data request carries, in order.
  static std::string Sent(const Bytes& request) {
    std::string fills;
    const Node message = server::ParseMessage(request);
    for (const Node& record : message.Child(0x400C).children) {
      fills += record.Child(0x400F).Text()[0];
    }
    return fills;
  }
  // A product object of its own on the same product, and so on the same stores.
  std::uint32_t SecondProduct() const {
    return NewHandle(Fields()
                         .U16(Op::kProductRegister)
                         .U32(client_)
                         .String("abc-1")
                         .String("2.0")
                         .NoString()
                         .NoString()
                         .U32(record_));
  }

  server::Identity identity_;
};

TEST_F(UsageTest, TheSizeLimitCountsTheRecordsAndNotTheirHeaders) {
  ASSERT_EQ(SetMaxSize(100), 1);
  EXPECT_EQ(MaxSizeAttribute(), Concat({Fields().U16(0).U8(1).String("100")}));

  const std::uint32_t too_large = NewRecord(101);
  EXPECT_EQ(Store(too_large), 0);
  EXPECT_EQ(Error(), (ErrorSummary{0x60000002, 0, kUnitUsageData, 340}));
  EXPECT_FALSE(std::filesystem::exists(StoreFile())) << "a refused record leaves no file";

  const std::uint32_t fits = NewRecord(100);
  ASSERT_EQ(Store(fits), 1);
  const Bytes file = FileBytes(StoreFile());
  ASSERT_EQ(file.size(), 120u);
  const std::vector<Bytes> records = Records(file);
  ASSERT_EQ(records.size(), 1u);
  const Node stored = ParseRecord(records[0]);
  EXPECT_EQ(stored.Tags(), (std::vector<std::uint16_t>{0x400E, 0x400F, 0x4010, 0x4011}));
  EXPECT_EQ(stored.Child(0x400F).Text(), std::string(12, 'a'));
  EXPECT_EQ(Store(fits), 0) << "a second one would pass the limit";
  EXPECT_EQ(FileBytes(StoreFile()), file);

  // The limit is written as an unsigned number; 0 lifts it.
  ASSERT_EQ(SetMaxSize(0xFFFFFFFF), 1);
  EXPECT_EQ(MaxSizeAttribute(), Concat({Fields().U16(0).U8(1).String("4294967295")}));
  ASSERT_EQ(SetMaxSize(0), 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Store(too_large), 1);
  EXPECT_EQ(Count(), (std::pair<std::uint32_t, std::uint32_t>{120 + 5 * 121, 6}));
}

// Records of 120, 160 and 100 bytes in the file, a budget of 280: the batch takes the first
// two; accepting its reply drops them, accepting it again drops nothing.
TEST_F(UsageTest, ABatchWithinItsBudgetIsDroppedOnceWhenAccepted) {
  for (const auto& [size, fill] : {std::pair{100u, 'a'}, {140u, 'b'}, {80u, 'c'}}) {
    ASSERT_EQ(Store(NewRecord(size, fill)), 1);
  }
  EXPECT_EQ(Count(), (std::pair<std::uint32_t, std::uint32_t>{380, 3}));
  const Bytes before = FileBytes(StoreFile());
  const Bytes third(before.end() - 100, before.end());

  const Bytes request = StoredRequest(280);
  ASSERT_FALSE(request.empty());
  EXPECT_TRUE(server::VerifyRequestMac(request, identity_.mac_name, identity_.mac_key));
  const Node message = server::ParseMessage(request);
  EXPECT_EQ(message.Child(1).U32(), 0x4004u);
  EXPECT_EQ(message.Child(0x4002).Child(0x4003).Text(), "ABC-1");
  const Node& records = message.Child(0x400C);
  ASSERT_EQ(records.Tags(), (std::vector<std::uint16_t>{0x400D, 0x400D}));
  EXPECT_EQ(records.children[0].Child(0x400F).Text()[0], 'a');
  EXPECT_EQ(records.children[1].Child(0x400F).Text()[0], 'b');

  // Peek reads the reply and drops nothing.
  EXPECT_EQ(Reply(Op::kInstrPeekUploadResponse, Success()),
            (Outcome{1, kStatusSuccess, 280, 0, 1}));
  EXPECT_EQ(FileBytes(StoreFile()), before);

  EXPECT_EQ(Reply(Op::kInstrAcceptUploadResponse, Success()),
            (Outcome{1, kStatusSuccess, 280, 100, 2}));
  const Bytes after = FileBytes(StoreFile());
  EXPECT_EQ(after, third) << "the third record is all that is left";
  EXPECT_EQ(Reply(Op::kInstrAcceptUploadResponse, Success()),
            (Outcome{1, kStatusSuccess, 0, 0, 0}));
  EXPECT_EQ(FileBytes(StoreFile()), after);

  // A budget of 0 takes what is left.
  const Node rest = server::ParseMessage(StoredRequest(0));
  EXPECT_EQ(rest.Child(0x400C).Tags(), (std::vector<std::uint16_t>{0x400D}));
  EXPECT_EQ(Reply(Op::kInstrAcceptUploadResponse, Success()),
            (Outcome{1, kStatusSuccess, 100, 0, 1}));
  EXPECT_FALSE(std::filesystem::exists(StoreFile())) << "an emptied store leaves no file";
}

TEST_F(UsageTest, ABatchThatTakesNothingIsRefused) {
  EXPECT_TRUE(StoredRequest(0).empty());
  EXPECT_EQ(Error(), (ErrorSummary{0x60000003, 0, kUnitUsageData, 747}));
  ASSERT_EQ(Store(NewRecord(100)), 1);
  EXPECT_TRUE(StoredRequest(119).empty()) << "the first record alone is over the budget";
  EXPECT_EQ(Error(), (ErrorSummary{0x70000002, 0, kUnitUsageData, 745}));
  EXPECT_FALSE(StoredRequest(120).empty());
}

TEST_F(UsageTest, OnlyAStatusReplyThatReportsSuccessIsAccepted) {
  ASSERT_EQ(Store(NewRecord(100)), 1);
  ASSERT_FALSE(StoredRequest(0).empty());
  const Bytes before = FileBytes(StoreFile());
  EXPECT_EQ(Reply(Op::kInstrAcceptUploadResponse,
                  server::Message({server::U32(1, 0x4001), server::U32(36, kStatusSuccess)}))
                .ok,
            0);
  EXPECT_EQ(Error(), (ErrorSummary{0x7000001C, 0x4001, kUnitUsageData, 369}));
  EXPECT_EQ(Reply(Op::kInstrAcceptUploadResponse,
                  server::Message({server::U32(1, 0), server::U32(36, 0x4009)}))
                .ok,
            0);
  EXPECT_EQ(Error().sub_code, 0x4009u);
  EXPECT_EQ(FileBytes(StoreFile()), before);
  EXPECT_EQ(Reply(Op::kInstrAcceptUploadResponse, Success()).removed, 1u);
}

TEST_F(UsageTest, ARecordRequestCarriesTheEntriesInOrder) {
  const std::uint32_t record = NewRecord(80);
  const Bytes data{0x00, 0xFF, 0x10};
  ASSERT_EQ(OkOf(Fields()
                     .U16(Op::kInstrRecordAddEntry)
                     .U32(record)
                     .String("first")
                     .Blob(data)
                     .U32(7)
                     .U32(record_)),
            1);
  ASSERT_EQ(OkOf(Fields()
                     .U16(Op::kInstrRecordAddEntry)
                     .U32(record)
                     .String("second")
                     .Blob(Bytes{1})
                     .U32(0xFFFFFFFF)
                     .U32(record_)),
            1);
  EXPECT_EQ(OkOf(Fields()
                     .U16(Op::kInstrRecordAddEntry)
                     .U32(record)
                     .String("empty")
                     .Blob(Bytes{})
                     .U32(1)
                     .U32(record_)),
            0)
      << "an entry needs data";
  const Bytes request = BytesOf(Fields()
                                    .U16(Op::kInstrBuildRecordRequest)
                                    .U32(record)
                                    .U32(product_)
                                    .U32(client_)
                                    .U32(record_));
  ASSERT_FALSE(request.empty());
  EXPECT_TRUE(server::VerifyRequestMac(request, identity_.mac_name, identity_.mac_key));
  const Node sent = server::ParseMessage(request).Child(0x400C).Child(0x400D);
  EXPECT_EQ(sent.Tags(), (std::vector<std::uint16_t>{0x400E, 0x400F, 0x4010, 0x4011, 0x406A}));
  const Node& entries = sent.Child(0x406A);
  ASSERT_EQ(entries.Tags(), (std::vector<std::uint16_t>{0x406B, 0x406B}));
  EXPECT_EQ(entries.children[0].Tags(), (std::vector<std::uint16_t>{0x406C, 0x406D, 0x406E}));
  EXPECT_EQ(entries.children[0].Child(0x406C).Text(), "first");
  EXPECT_EQ(entries.children[0].Child(0x406D).value, data);
  EXPECT_EQ(entries.children[0].Child(0x406E).U32(), 7u);
  EXPECT_EQ(entries.children[1].Child(0x406E).U32(), 0xFFFFFFFFu);
  EXPECT_FALSE(std::filesystem::exists(StoreFile())) << "a record sent at once is not stored";

  // Peek is the form for its reply: the request's length as the bytes sent.
  EXPECT_EQ(Reply(Op::kInstrPeekUploadResponse, Success()),
            (Outcome{1, kStatusSuccess, static_cast<std::uint32_t>(request.size()), 0, 1}));
  EXPECT_EQ(session_.Call(Fields().U16(Op::kInstrRecordDestroy).U32(record).U32(record_)),
            Concat({Fields().U16(0).U8(1).U32(0)}));
}

TEST_F(UsageTest, NamedStoresAreSeparateAndADeletedStoreCanBeUsedAgain) {
  ASSERT_EQ(Store(NewRecord(100)), 1);
  ASSERT_EQ(Store(NewRecord(90), "crash"), 1);
  ASSERT_EQ(Store(NewRecord(90), "crash"), 1);
  EXPECT_EQ(std::filesystem::file_size(StoreFile()), 120u);
  EXPECT_EQ(std::filesystem::file_size(StoreFile("crash")), 220u);
  EXPECT_EQ(Count("crash"), (std::pair<std::uint32_t, std::uint32_t>{220, 2}));
  EXPECT_EQ(Count("none"), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_FALSE(std::filesystem::exists(StoreFile("none")));

  ASSERT_FALSE(StoredRequest(0, "crash").empty());
  ASSERT_EQ(OkOf(Fields()
                     .U16(Op::kInstrStoreDelete)
                     .U32(product_)
                     .U32(client_)
                     .String("crash")
                     .U32(record_)),
            1);
  EXPECT_EQ(Count("crash"), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_EQ(Reply(Op::kInstrAcceptUploadResponse, Success(), "crash"),
            (Outcome{1, kStatusSuccess, 0, 0, 0}))
      << "a delete forgets the batch in flight";
  ASSERT_EQ(Store(NewRecord(90), "crash"), 1);
  EXPECT_EQ(Count("crash"), (std::pair<std::uint32_t, std::uint32_t>{110, 1}));
  EXPECT_EQ(Count(), (std::pair<std::uint32_t, std::uint32_t>{120, 1}));
}

// ---------------------------------------------------------------------------------------
// Records that are damaged in the file.

// A record as the file holds it, the header giving the data's length.
Bytes Framed(const Bytes& data) {
  Bytes record = {'Z', 'Y', 'K', 'P'};
  const auto length = static_cast<std::uint32_t>(data.size());
  for (int shift = 0; shift < 32; shift += 8) record.push_back((length >> shift) & 0xFF);
  record.resize(20, 0);
  record.insert(record.end(), data.begin(), data.end());
  return record;
}
Bytes Framed(const std::string& data) {
  return Framed(Bytes(data.begin(), data.end()));
}
Bytes Joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
// An append cut short: the first `kept` bytes of the framed record.
Bytes Cut(const Bytes& data, std::size_t kept) {
  const Bytes record = Framed(data);
  return Bytes(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(kept));
}

TEST_F(UsageTest, DamagedRecordsAreNeverSentAndGoWithTheBatchThatPassesThem) {
  std::map<char, Bytes> r = RecordData("abcdz");
  ASSERT_EQ(r.size(), 5u);
  // A record whose element is whole but whose first nested element is 3 bytes long.
  Bytes nested = r['b'];
  nested[7] = nested[8] = nested[9] = 0;
  nested[10] = 3;
  const Bytes junk = Framed(std::string(300, 'x'));
  // A record whose lists are nested 64 deep, one more than a signed request can carry.
  Bytes deep = server::Text(0x406C, "x");
  for (int i = 0; i < 63; ++i) deep = server::List(0x406A, {deep});
  deep = server::List(0x400D, {server::Text(0x400E, "t"), deep});
  const struct {
    const char* name;
    std::vector<Bytes> parts;
    std::uint32_t budget;
    std::string sent;
    std::uint32_t removed;
    std::string left;
  } cases[] = {
      {"a torn append, then another",
       {Framed(r['a']), Cut(r['b'], 50), Framed(r['c'])},
       0,
       "ac",
       3,
       ""},
      {"a torn header, then another",
       {Framed(r['a']), Cut(r['b'], 9), Framed(r['c'])},
       0,
       "ac",
       3,
       ""},
      {"data that is no element",
       {Framed(r['a']), Framed("no element"), Framed(r['c'])},
       0,
       "ac",
       3,
       ""},
      {"a nested element that does not parse",
       {Framed(r['a']), Framed(nested), Framed(r['c'])},
       0,
       "ac",
       3,
       ""},
      {"lists nested too deep to sign",
       {Framed(r['a']), Framed(deep), Framed(r['c'])},
       0,
       "ac",
       3,
       ""},
      {"a torn append at the end",
       {Framed(r['a']), Framed(r['b']), Cut(r['c'], 60)},
       0,
       "ab",
       3,
       ""},
      {"damaged records first, not counted in the budget",
       {junk, Cut(r['a'], 30), Framed(r['b']), Framed(r['c']), Framed(r['d'])},
       240,
       "bc",
       4,
       "d"},
      {"the budget ending behind a damaged record",
       {Framed(r['a']), Cut(r['b'], 40), Framed(r['c']), Framed(r['d'])},
       240,
       "ac",
       3,
       "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plant(Joined(c.parts));
    const Bytes request = StoredRequest(c.budget);
    ASSERT_FALSE(request.empty()) << Error();
    EXPECT_EQ(Sent(request), c.sent);
    const std::uint32_t left = static_cast<std::uint32_t>(c.left.size()) * 120;
    EXPECT_EQ(Reply(Op::kInstrAcceptUploadResponse, Success()),
              (Outcome{1, kStatusSuccess, static_cast<std::uint32_t>(c.sent.size()) * 120, left,
                       c.removed}));
    std::vector<Bytes> kept;
    for (const char fill : c.left) kept.push_back(Framed(r[fill]));
    if (kept.empty()) {
      EXPECT_FALSE(std::filesystem::exists(StoreFile()));
    } else {
      EXPECT_EQ(FileBytes(StoreFile()), Joined(kept));
    }
    // Nothing blocks the store: what is left goes next, and a new record after it.
    ASSERT_EQ(Store(NewRecord(100, 'z')), 1);
    EXPECT_EQ(Sent(StoredRequest(0)), c.left + "z");
    EXPECT_EQ(Reply(Op::kInstrAcceptUploadResponse, Success()).removed, c.left.size() + 1u);
    EXPECT_FALSE(std::filesystem::exists(StoreFile()));
  }
}

TEST_F(UsageTest, AStoreOfDamagedRecordsOnlyEndsEmpty) {
  std::map<char, Bytes> r = RecordData("a");
  ASSERT_EQ(r.size(), 1u);
  const Bytes junk = Framed(std::string(300, 'x'));
  Plant(Concat({junk, Cut(r['a'], 30)}));
  EXPECT_TRUE(StoredRequest(0).empty());
  EXPECT_EQ(Error(), (ErrorSummary{0x60000003, 0, kUnitUsageData, 747}));
  EXPECT_FALSE(std::filesystem::exists(StoreFile()));
  EXPECT_EQ(Reply(Op::kInstrAcceptUploadResponse, Success()),
            (Outcome{1, kStatusSuccess, 0, 0, 0}));

  // Dropped also when the record behind them is over the budget, which keeps it.
  Plant(Concat({junk, Framed(r['a'])}));
  EXPECT_TRUE(StoredRequest(119).empty());
  EXPECT_EQ(Error(), (ErrorSummary{0x70000002, 0, kUnitUsageData, 745}));
  EXPECT_EQ(FileBytes(StoreFile()), Framed(r['a']));
  EXPECT_EQ(Sent(StoredRequest(0)), "a");
}

// Two product objects on one store each build a batch from its front; each accept drops only
// the records its own batch carried, and only while they still stand at the front.
TEST_F(UsageTest, AnAcceptDropsOnlyTheRecordsItsBatchTookFromTheFront) {
  const std::uint32_t other = SecondProduct();
  ASSERT_NE(other, 0u);
  for (const char fill : std::string("abcd")) ASSERT_EQ(Store(NewRecord(100, fill)), 1);
  EXPECT_EQ(Sent(StoredRequest(240)), "ab");
  EXPECT_EQ(Sent(StoredRequest(240, nullptr, other)), "ab");
  EXPECT_EQ(Reply(Op::kInstrAcceptUploadResponse, Success()),
            (Outcome{1, kStatusSuccess, 240, 240, 2}));
  EXPECT_EQ(Reply(Op::kInstrAcceptUploadResponse, Success(), nullptr, other),
            (Outcome{1, kStatusSuccess, 240, 240, 0}))
      << "c and d were never sent";
  EXPECT_EQ(Count(), (std::pair<std::uint32_t, std::uint32_t>{240, 2}));

  // The store emptied through the other object and filled again under a batch in flight.
  EXPECT_EQ(Sent(StoredRequest(240)), "cd");
  ASSERT_EQ(
      OkOf(Fields().U16(Op::kInstrStoreDelete).U32(other).U32(client_).NoString().U32(record_)), 1);
  for (const char fill : std::string("ef")) ASSERT_EQ(Store(NewRecord(100, fill)), 1);
  EXPECT_EQ(Reply(Op::kInstrAcceptUploadResponse, Success()),
            (Outcome{1, kStatusSuccess, 240, 240, 0}));
  EXPECT_EQ(Reply(Op::kInstrAcceptUploadResponse, Success()), (Outcome{1, kStatusSuccess, 0, 0, 0}))
      << "a batch is consumed by its accept";
  EXPECT_EQ(Sent(StoredRequest(0, nullptr, other)), "ef");
}

// ---------------------------------------------------------------------------------------
// Processes sharing one product's store.

// One process's session on the folder: a client, the product and the limit.
struct ProcessSession {
  Library lib;
  ApiSession session{lib};
  std::uint32_t client = 0;
  std::uint32_t product = 0;

  std::uint32_t Handle(const Fields& request) const {
    ReplyFields reply(session.Call(request));
    if (reply.Status() != 0 || reply.U8() != 1) return 0;
    return reply.U32();
  }
  bool Ok(const Fields& request) const {
    ReplyFields reply(session.Call(request));
    return reply.Status() == 0 && reply.U8() == 1;
  }
  explicit ProcessSession(const std::string& folder) {
    Ok(Fields().U16(Op::kSetStorageDirectory).String(folder).U32(0));
    Ok(Fields().U16(Op::kSetCustomHostId).String("host-1").U32(0));
    server::Identity identity;
    // Appended rather than prefixed: GCC 12 sees a bogus overlap in "P" + std::string at -O3.
    identity.publisher = "P";
    identity.publisher += std::to_string(::getppid() == 1 ? ::getpid() : ::getppid());
    const std::uint32_t signer =
        Handle(Fields().U16(Op::kIdentityCreate).Blob(server::IdentityBlob(identity)).U32(0));
    client = Handle(Fields().U16(Op::kClientCreate).U32(0));
    Ok(Fields().U16(Op::kClientSetIdentity).U32(client).U32(signer).U32(0));
    product = Handle(Fields()
                         .U16(Op::kProductRegister)
                         .U32(client)
                         .String("abc-1")
                         .String("2.0")
                         .NoString()
                         .NoString()
                         .U32(0));
  }
};

// 16 processes append 12 records each, all at once, to a store whose limit holds 100: exactly 100
// are kept, each whole and counted by the process that stored it.
TEST(UsageProcesses, TheSizeLimitHoldsForProcessesAppendingAtOnce) {
  constexpr int kProcesses = 16;
  constexpr int kRecordsEach = 12;
  constexpr std::uint32_t kLimit = 100 * 120 + 50;  // the 101st record of 100 bytes passes it
  zyk_test::ScratchFolder folder;
  // Each process gets ready, then all start storing at once.
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      int stored = 0;
      {
        ProcessSession one(folder.root().string());
        one.Ok(
            Fields().U16(Op::kInstrSetMaxSize).U32(one.product).U32(one.client).U32(kLimit).U32(0));
        const std::string mark(12, static_cast<char>('A' + p));
        const std::uint32_t record = one.Handle(Fields()
                                                    .U16(Op::kInstrRecordCreate)
                                                    .U32(one.product)
                                                    .U32(one.client)
                                                    .String(mark)
                                                    .String(mark)
                                                    .String(mark + "x")
                                                    .U32(0));
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 0) ::_exit(254);
        for (int i = 0; record != 0 && i < kRecordsEach; ++i) {
          stored += one.Ok(Fields()
                               .U16(Op::kInstrRecordStore)
                               .U32(record)
                               .U32(one.product)
                               .U32(one.client)
                               .NoString()
                               .U32(0));
        }
        if (record == 0) stored = 255;
      }
      ::_exit(stored);
    }
    children.push_back(pid);
  }
  ::close(ready[1]);
  ::close(go[0]);
  for (int p = 0; p < kProcesses; ++p) {
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  }
  ::close(go[1]);  // every process reads the end of the pipe: go
  ::close(ready[0]);
  int reported[kProcesses] = {};
  int total = 0;
  for (int p = 0; p < kProcesses; ++p) {
    int status = 0;
    ASSERT_EQ(::waitpid(children[p], &status, 0), children[p]);
    ASSERT_TRUE(WIFEXITED(status));
    reported[p] = WEXITSTATUS(status);
    ASSERT_NE(reported[p], 255) << "process " << p << " made no record";
    total += reported[p];
  }
  EXPECT_EQ(total, 100);
  const Bytes file = FileBytes(folder.root() / "ABC-1.inst.bin");
  EXPECT_LE(file.size(), kLimit);
  int found[kProcesses] = {};
  for (const Bytes& data : Records(file)) {
    ASSERT_EQ(data.size(), 100u);
    const std::string mark = ParseRecord(data).Child(0x400F).Text();
    ASSERT_EQ(mark.size(), 12u);
    ++found[mark[0] - 'A'];
  }
  for (int p = 0; p < kProcesses; ++p) EXPECT_EQ(found[p], reported[p]) << "process " << p;
}

// A process that sends batches of three records and accepts each reply is killed at random
// points: the store always holds whole records, and only the front ones that were sent are
// gone.
TEST(UsageProcesses, AKillDuringADropLosesNoRecordThatWasNotSent) {
  constexpr int kRecords = 3000;
  constexpr std::uint32_t kBatch = 3 * 120;
  zyk_test::ScratchFolder folder;
  const std::filesystem::path file = folder.root() / "ABC-1.inst.bin";
  // Filled by a process of its own: this one never loads the library, so that the senders
  // start from a fresh one.
  const pid_t filler_pid = ::fork();
  ASSERT_GE(filler_pid, 0);
  if (filler_pid == 0) {
    ProcessSession filler(folder.root().string());
    for (int n = 0; n < kRecords; ++n) {
      char number[8];
      std::snprintf(number, sizeof number, "%06d", n);
      const std::uint32_t record = filler.Handle(Fields()
                                                     .U16(Op::kInstrRecordCreate)
                                                     .U32(filler.product)
                                                     .U32(filler.client)
                                                     .String(number)
                                                     .String(std::string(12, 'n'))
                                                     .String(std::string(19, 'n'))
                                                     .U32(0));
      if (!filler.Ok(Fields()
                         .U16(Op::kInstrRecordStore)
                         .U32(record)
                         .U32(filler.product)
                         .U32(filler.client)
                         .NoString()
                         .U32(0))) {
        ::_exit(1);
      }
    }
    ::_exit(0);
  }
  int filled = -1;
  ASSERT_EQ(::waitpid(filler_pid, &filled, 0), filler_pid);
  ASSERT_TRUE(WIFEXITED(filled) && WEXITSTATUS(filled) == 0);
  ASSERT_EQ(std::filesystem::file_size(file), kRecords * 120u);
  // The number of the first record in the store, after checking that the rest follow it.
  auto first_number = [&]() {
    const std::vector<Bytes> records = Records(FileBytes(file));
    int first = kRecords;
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].size(), 100u);
      const int number = std::stoi(ParseRecord(records[i]).Child(0x400F).Text());
      if (i == 0) first = number;
      EXPECT_EQ(number, first + static_cast<int>(i));
    }
    EXPECT_EQ(first + static_cast<int>(records.size()), kRecords) << "the last record is there";
    return first;
  };
  const Bytes success = server::Message({server::U32(1, 0), server::U32(36, kStatusSuccess)});
  int first = 0;
  for (int round = 0; round < 6 && first < kRecords / 2; ++round) {
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(reports[0]);
      ProcessSession sender(folder.root().string());
      for (;;) {
        ReplyFields built(sender.session.Call(Fields()
                                                  .U16(Op::kInstrBuildStoredRequest)
                                                  .U32(sender.product)
                                                  .U32(sender.client)
                                                  .NoString()
                                                  .U32(kBatch)
                                                  .U32(0)));
        if (built.Status() != 0 || built.U8() != 1) ::_exit(1);
        ReplyFields accepted(sender.session.Call(Fields()
                                                     .U16(Op::kInstrAcceptUploadResponse)
                                                     .U32(sender.product)
                                                     .U32(sender.client)
                                                     .NoString()
                                                     .Blob(success)
                                                     .U32(0)
                                                     .U32(0)));
        if (accepted.Status() != 0 || accepted.U8() != 1) ::_exit(2);
        accepted.I32();
        accepted.U32();
        accepted.U32();
        const std::uint32_t removed = accepted.U32();
        if (::write(reports[1], &removed, sizeof removed) != sizeof removed) ::_exit(3);
      }
    }
    ::close(reports[1]);
    ::usleep(static_cast<useconds_t>(30000 + 7000 * round));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the sender stopped on its own: " << status;
    int reported = 0;
    std::uint32_t removed = 0;
    while (::read(reports[0], &removed, sizeof removed) == sizeof removed) {
      reported += static_cast<int>(removed);
    }
    ::close(reports[0]);
    const int now = first_number();
    // The accept under way when the kill came may have dropped its batch unreported.
    const int unreported = now - first - reported;
    EXPECT_TRUE(unreported == 0 || unreported == 3) << "round " << round << ": " << unreported;
    first = now;
  }
  EXPECT_GT(first, 0) << "some batches were sent";
}

}  // namespace
}  // namespace zyk::test
