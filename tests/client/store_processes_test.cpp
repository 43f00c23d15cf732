// Stores shared by processes: a process killed while it rewrites a store leaves the store
// whole with every edit it had finished, processes that edit one store side by side, without
// any lock of their own, lose no edit, and processes that send usage data from one store side
// by side lose no record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/product.h"
#include "client/record_file.h"
#include "client/usage_data.h"
#include "client/xml_store.h"
#include "platform/testing.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/signing/identity_data.h"
#include "session/session_context.h"
#include "tests/support/server_side.h"

namespace {

namespace fs = std::filesystem;
namespace server = zyk::test::server;

// A report from a child: what it finished, and the number it finished it for.
struct Report {
  char what;
  std::uint32_t number;
};
constexpr char kEdited = 'E';
constexpr char kAppended = 'A';
constexpr char kDropped = 'D';
constexpr char kSent = 'S';

// Waits between attempts on a held file are short here, so that the tests stay quick.
void ShortSleep(std::uint32_t /*milliseconds*/) {
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

fs::path FreshFolder(const std::string& name) {
  fs::path dir =
      fs::temp_directory_path() / ("zyk_procs_" + std::to_string(::getpid()) + "_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void Send(int fd, char what, std::uint32_t number) {
  const Report report{what, number};
  if (::write(fd, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) ::_exit(3);
}

// A child process with a session of its own on `dir` that runs `work` and ends with its
// result; the parent gets its pid and the read end of its report pipe.
template <typename Work>
pid_t StartChild(const fs::path& dir, int* reports, Work work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    plat::testing::SetSleepHook(ShortSleep);
    ErrorRecord* err = nullptr;
    ErrCreate(&err, 0);
    auto* context = new SessionContext;
    context->SetStorageDirectory(dir.c_str(), err);
    context->SetCustomHostId("host-1", err);
    SessionActivateContext(context);
    ::_exit(work(pipe_fds[1], err));
  }
  ::close(pipe_fds[1]);
  *reports = pipe_fds[0];
  return pid;
}

// Every report up to the end of the pipe.
std::vector<Report> Drain(int fd, std::size_t at_least = SIZE_MAX) {
  std::vector<Report> reports;
  Report report{};
  while (reports.size() < at_least && ::read(fd, &report, sizeof report) == sizeof report) {
    reports.push_back(report);
  }
  return reports;
}

int WaitFor(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

std::string AttributeName(std::uint32_t writer, std::uint32_t i) {
  return "a" + std::to_string(writer) + "_" + std::to_string(i);
}
std::string ValueOf(std::uint32_t i) {
  // Long enough that rewriting takes a while.
  return "value " + std::to_string(i) + " " + std::string(200, 'x');
}
std::string RecordOf(std::uint32_t n) {
  std::string data = "record " + std::to_string(n) + ";";
  return data + std::string(64 - data.size(), '.');
}

int OpenProfile(XmlStore** store, ErrorRecord* err) {
  return XmlStoreOpen(store, xml_store_kind::kProductProfile, "p1", nullptr, err) &&
         XmlStoreSetCollectionName(*store, "C", err) && XmlStoreSetCollectionId(*store, "C", err) &&
         XmlStoreSetGroupName(*store, "G", err) && XmlStoreCreateCollection(*store, err);
}

// Runs `op` until it succeeds: a file held too long by the others is a reported failure,
// which the application would meet by trying again; nothing may be lost silently.
template <typename Op>
int UntilDone(Op op) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (op()) return 1;
  }
  return 0;
}

int SetUntilDone(XmlStore* store, const std::string& name, const std::string& value,
                 ErrorRecord* err) {
  return UntilDone([&] {
    return XmlStoreSetAttributeName(store, name.c_str(), err) &&
           XmlStoreSetAttribute(store, value.c_str(), static_cast<std::uint32_t>(value.size()), 0,
                                1, err);
  });
}

// A client with an identity and the product "p1" registered on it, in the child's session;
// what the child makes lives until it ends.
struct UsageSide {
  UpdateClient* client = nullptr;
  IdentityData* identity = nullptr;
  Product* product = nullptr;

  int Open(ErrorRecord* err) {
    const server::Bytes blob = server::IdentityBlob(server::Identity{});
    return ClientCreate(&client, err) &&
           IdentityCreate(&identity, blob.data(), static_cast<std::uint32_t>(blob.size()), err) &&
           ClientSetIdentity(client, identity, err) &&
           ProductRegister(&product, client, "p1", "1.0", nullptr, nullptr, err);
  }
};

// A child killed midway: its pid (not above 0 when it did not start), its wait status and
// every report it sent.
struct Killed {
  pid_t child;
  int status;
  std::vector<Report> reports;
};

// One round of a kill test: a child runs `work` in `dir`, made here, and once it has sent
// `reports_before` reports is killed after a pause of up to `max_pause_us`, so that the kill
// falls somewhere within the work under way.
template <typename Work>
Killed KillMidway(const fs::path& dir, std::size_t reports_before, int max_pause_us,
                  std::mt19937& random, Work work) {
  fs::create_directories(dir);
  int reports = -1;
  Killed killed{StartChild(dir, &reports, work), 0, {}};
  if (killed.child <= 0) return killed;
  killed.reports = Drain(reports, reports_before);
  std::this_thread::sleep_for(
      std::chrono::microseconds(std::uniform_int_distribution<int>(0, max_pause_us)(random)));
  ::kill(killed.child, SIGKILL);
  killed.status = WaitFor(killed.child);
  for (const Report& r : Drain(reports)) killed.reports.push_back(r);
  ::close(reports);
  return killed;
}

class StoreProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ErrCreate(&err_, 1024), 1);
    dir_ = FreshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    SessionActivateContext(nullptr);
    ErrDestroy(&err_);
    fs::remove_all(dir_);
  }

  // The attributes of the profile's group G as the parent reads them: name -> value.
  std::map<std::string, std::string> ReadProfile(const fs::path& dir) {
    SessionContext context;
    context.SetStorageDirectory(dir.c_str(), err_);
    SessionActivateContext(&context);
    std::map<std::string, std::string> attributes;
    XmlStore* store = nullptr;
    XmlStoreResultList* list = nullptr;
    EXPECT_EQ(OpenProfile(&store, err_), 1);
    if (XmlStoreListGroup(store, &list, err_)) {
      for (std::uint32_t i = 0; i < list->count; ++i) {
        attributes[list->items[i]->name] = list->items[i]->value;
      }
      FreeGroupResult(&list, err_);
    } else {
      attributes["<unreadable>"] = std::to_string(ErrGetCode(err_));
    }
    XmlStoreClose(&store, 0, err_);
    SessionActivateContext(nullptr);
    return attributes;
  }

  // The records of the usage-data store, each checked whole.
  std::vector<std::string> ReadRecords(const fs::path& dir) {
    SessionContext context;
    context.SetStorageDirectory(dir.c_str(), err_);
    SessionActivateContext(&context);
    XmlStore* store = nullptr;
    EXPECT_EQ(XmlStoreOpen(&store, xml_store_kind::kUsageData, "p1", nullptr, err_), 1);
    XmlStoreResultList* list = nullptr;
    EXPECT_EQ(XmlStoreListGroup(store, &list, err_), 1);
    std::vector<std::string> records;
    for (std::uint32_t i = 0; list != nullptr && i < list->count; ++i) {
      XmlStoreSetRecordPosition(store, i, 0, err_);
      char* data = nullptr;
      std::uint32_t size = 0;
      if (!XmlStoreGetAttribute(store, &data, &size, nullptr, err_)) {
        records.push_back("<torn>");
        continue;
      }
      records.emplace_back(data, size - kRecordHeaderSize);
      TrackedFree(data);
    }
    if (list != nullptr) FreeGroupResult(&list, err_);
    XmlStoreClose(&store, 0, err_);
    SessionActivateContext(nullptr);
    return records;
  }

  ErrorRecord* err_ = nullptr;
  fs::path dir_;
};

TEST_F(StoreProcessesTest, AProcessKilledWhileRewritingLeavesAWholeStoreWithEveryFinishedEdit) {
  std::mt19937 random(20240601);
  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const fs::path dir = dir_ / std::to_string(round);
    // Killed after a few edits, at a moment somewhere within a rewrite.
    const std::size_t finished_before = std::uniform_int_distribution<std::size_t>(1, 30)(random);
    const Killed killed =
        KillMidway(dir, finished_before, 2500, random, [](int out, ErrorRecord* err) {
          XmlStore* store = nullptr;
          if (!OpenProfile(&store, err)) return 2;
          for (std::uint32_t i = 0;; ++i) {
            if (!SetUntilDone(store, AttributeName(0, i), ValueOf(i), err)) return 2;
            Send(out, kEdited, i);
          }
        });
    ASSERT_GT(killed.child, 0);
    ASSERT_TRUE(WIFSIGNALED(killed.status)) << "the child ended by itself: " << killed.status;
    const std::vector<Report>& all = killed.reports;
    ASSERT_GE(all.size(), finished_before);

    const auto attributes = ReadProfile(dir);
    ASSERT_EQ(attributes.count("<unreadable>"), 0u) << attributes.begin()->second;
    // Every finished edit, and at most the one under way besides.
    for (const Report& r : all) {
      EXPECT_EQ(attributes.count(AttributeName(0, r.number)), 1u) << r.number;
    }
    EXPECT_LE(attributes.size(), all.size() + 1);
    for (const auto& [name, value] : attributes) {
      EXPECT_EQ(value, ValueOf(static_cast<std::uint32_t>(std::stoul(name.substr(3))))) << name;
    }
  }
}

TEST_F(StoreProcessesTest, AProcessKilledWhileDroppingRecordsKeepsEveryRecordNotDropped) {
  std::mt19937 random(7);
  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const fs::path dir = dir_ / std::to_string(round);
    const std::size_t reports_before = std::uniform_int_distribution<std::size_t>(4, 60)(random);
    // Appends record after record and drops the oldest whenever more than three are kept.
    const Killed killed =
        KillMidway(dir, reports_before, 2000, random, [](int out, ErrorRecord* err) {
          XmlStore* store = nullptr;
          if (!XmlStoreOpen(&store, xml_store_kind::kUsageData, "p1", nullptr, err)) return 2;
          std::uint32_t first = 0;
          for (std::uint32_t n = 0;; ++n) {
            const std::string data = RecordOf(n);
            if (!XmlStoreSetAttribute(store, data.data(), static_cast<std::uint32_t>(data.size()),
                                      0, 0, err)) {
              return 2;
            }
            Send(out, kAppended, n);
            if (n - first >= 3) {
              if (!XmlStoreSetRecordPosition(store, 0, 1, err) || !XmlStoreDelete(store, err)) {
                return 2;
              }
              Send(out, kDropped, ++first);
            }
          }
        });
    ASSERT_GT(killed.child, 0);
    ASSERT_TRUE(WIFSIGNALED(killed.status)) << "the child ended by itself: " << killed.status;
    const std::vector<Report>& all = killed.reports;

    std::uint32_t appended = 0;
    std::uint32_t first = 0;
    for (const Report& r : all) (r.what == kAppended ? appended : first) = r.number;
    const std::vector<std::string> records = ReadRecords(dir);
    ASSERT_FALSE(records.empty());
    // A run of whole records, from the first not dropped (or the next, when a drop was under
    // way) to the last appended (or the next, when an append was under way).
    std::uint32_t expected_first = first;
    if (records.front() != RecordOf(first)) expected_first = first + 1;
    for (std::size_t i = 0; i < records.size(); ++i) {
      ASSERT_EQ(records[i], RecordOf(expected_first + static_cast<std::uint32_t>(i))) << i;
    }
    const std::uint32_t last = expected_first + static_cast<std::uint32_t>(records.size()) - 1;
    EXPECT_TRUE(last == appended || last == appended + 1) << last << " after " << appended;
  }
}

TEST_F(StoreProcessesTest, ProcessesEditingOneStoreSideBySideLoseNoEdit) {
  constexpr std::uint32_t kWriters = 4;
  constexpr std::uint32_t kEdits = 20;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  std::vector<int> pipes;
  for (std::uint32_t writer = 0; writer < kWriters; ++writer) {
    int reports = -1;
    children.push_back(StartChild(dir_, &reports, [writer, &start](int out, ErrorRecord* err) {
      ::close(start[1]);
      char go = 0;
      if (::read(start[0], &go, 1) != 0) return 5;  // all begin together, at the close
      XmlStore* store = nullptr;
      if (!UntilDone([&] { return OpenProfile(&store, err); })) return 2;
      XmlStore* records = nullptr;
      if (!XmlStoreOpen(&records, xml_store_kind::kUsageData, "p1", nullptr, err)) return 2;
      for (std::uint32_t i = 0; i < kEdits; ++i) {
        if (!SetUntilDone(store, AttributeName(writer, i), ValueOf(i), err)) return 3;
        // And a record each, appended to the usage data the same way.
        const std::string data = RecordOf(writer * 1000 + i);
        if (!UntilDone([&] {
              return XmlStoreSetAttribute(records, data.data(),
                                          static_cast<std::uint32_t>(data.size()), 0, 0, err);
            })) {
          return 4;
        }
        Send(out, kEdited, i);
      }
      return 0;
    }));
    pipes.push_back(reports);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (std::uint32_t writer = 0; writer < kWriters; ++writer) {
    EXPECT_EQ(Drain(pipes[writer]).size(), kEdits);
    ::close(pipes[writer]);
    const int status = WaitFor(children[writer]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "writer " << writer << ": " << status;
  }

  const auto attributes = ReadProfile(dir_);
  EXPECT_EQ(attributes.size(), kWriters * kEdits);
  for (std::uint32_t writer = 0; writer < kWriters; ++writer) {
    for (std::uint32_t i = 0; i < kEdits; ++i) {
      const auto found = attributes.find(AttributeName(writer, i));
      ASSERT_NE(found, attributes.end()) << AttributeName(writer, i);
      EXPECT_EQ(found->second, ValueOf(i));
    }
  }
  const std::vector<std::string> records = ReadRecords(dir_);
  const std::set<std::string> distinct(records.begin(), records.end());
  EXPECT_EQ(records.size(), kWriters * kEdits);
  EXPECT_EQ(distinct.size(), kWriters * kEdits);
  EXPECT_EQ(distinct.count("<torn>"), 0u);
}

// Two processes build batches from one store and accept the server's replies side by side,
// until the store is empty: every record went out at least once, so none was dropped unsent.
TEST_F(StoreProcessesTest, ProcessesSendingFromOneStoreSideBySideLoseNoRecord) {
  constexpr std::uint32_t kRecords = 150;
  constexpr int kSenders = 2;
  int reports = -1;
  const pid_t filler = StartChild(dir_, &reports, [](int, ErrorRecord* err) {
    UsageSide side;
    if (!side.Open(err)) return 2;
    for (std::uint32_t n = 0; n < kRecords; ++n) {
      char number[8];
      std::snprintf(number, sizeof number, "%06u", n);
      InstrRecord* record = nullptr;
      if (!InstrRecordCreate(&record, side.product, side.client, number, "two", "three", err) ||
          !InstrRecordStore(record, side.product, side.client, nullptr, err)) {
        return 3;
      }
      InstrRecordDestroy(&record, err);
    }
    return 0;
  });
  ASSERT_GT(filler, 0);
  ::close(reports);
  const int filled = WaitFor(filler);
  ASSERT_TRUE(WIFEXITED(filled) && WEXITSTATUS(filled) == 0) << filled;
  const fs::path file = dir_ / "p1.inst.bin";
  const auto budget = static_cast<std::uint32_t>(fs::file_size(file) / kRecords * 3);

  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> senders;
  std::vector<int> pipes;
  for (int s = 0; s < kSenders; ++s) {
    senders.push_back(StartChild(dir_, &reports, [budget, &start](int out, ErrorRecord* err) {
      ::close(start[1]);
      UsageSide side;
      if (!side.Open(err)) return 2;
      char go = 0;
      if (::read(start[0], &go, 1) != 0) return 5;  // all begin together, at the close
      const server::Bytes success = server::Message({server::U32(1, 0), server::U32(36, 16384)});
      std::mt19937 random(static_cast<std::uint32_t>(::getpid()));
      std::uniform_int_distribution<int> pause(0, 1000);
      int failures = 0;
      for (;;) {
        // The application's own work between two batches.
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        ByteBuffer* request = nullptr;
        if (!InstrBuildStoredRequest(side.product, side.client, nullptr, &request, budget, err)) {
          // No record is over the budget: only an empty store refuses a batch, but a file held
          // too long by the other is tried again.
          if (ErrGetCode(err) == 0x60000003 && ErrGetLine(err) == 747) return 0;
          if (++failures > 200) return 3;
          continue;
        }
        const server::Parsed message = server::ParseMessage(server::Bytes(
            BufferGetData(request), BufferGetData(request) + BufferGetLength(request)));
        BufferFree(&request, err);
        for (const server::Parsed& record : message.Child(0x400C).children) {
          Send(out, kSent, static_cast<std::uint32_t>(std::stoul(record.Child(0x400F).Text())));
        }
        // The request's way to the server and back, which takes its time.
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        std::int32_t status = 0;
        std::uint32_t sent = 0;
        std::uint32_t left = 0;
        std::uint32_t removed = 0;
        if (!UntilDone([&] {
              return InstrProcessUploadResponse(side.product, side.client, nullptr, success.data(),
                                                static_cast<std::uint32_t>(success.size()), &status,
                                                &sent, &left, &removed, kInstrAccept, nullptr, err);
            })) {
          return 4;
        }
      }
    }));
    pipes.push_back(reports);
  }
  ::close(start[0]);
  ::close(start[1]);
  std::vector<int> times_sent(kRecords, 0);
  for (int s = 0; s < kSenders; ++s) {
    for (const Report& r : Drain(pipes[s])) {
      ASSERT_EQ(r.what, kSent);
      ASSERT_LT(r.number, kRecords);
      ++times_sent[r.number];
    }
    ::close(pipes[s]);
    const int status = WaitFor(senders[s]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sender " << s << ": " << status;
  }
  std::string unsent;
  for (std::uint32_t n = 0; n < kRecords; ++n) {
    if (times_sent[n] == 0) unsent += " " + std::to_string(n);
  }
  EXPECT_EQ(unsent, "") << "dropped without being sent";
  EXPECT_EQ(fs::exists(file) ? fs::file_size(file) : 0, 0u) << "records were left";
}

}  // namespace
