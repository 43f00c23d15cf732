/*
 * Drives the file-backed store table against real files in a fresh temporary folder, checking
 * results, bytes on disk and the error record that a failure leaves. The fixture fills table_ and
 * makes the folder the session's storage directory; tests call through the table and look at the
 * same files with std::filesystem. Paths go in with backslashes and come back that way as error
 * data. Expected failures are matched on code, sub code, unit and line, with ErrClear between
 * them. Sharing conflicts come from a forked process holding a flock, while hooks record sleeps or
 * step in between an open and its lock.
 */
#include "services/store/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/store/store_io.h"
#include "tests/services/store/store_fixture.h"

namespace {

namespace fs = std::filesystem;

// These are the first argument to ExpectError. The second is mostly a Windows error number, but 0
// where no system call failed, or the rejected value itself where an argument is unknown.
constexpr std::uint32_t kUnexpectedEnum = 0x73000002;
constexpr std::uint32_t kFileOpen = 0x73000041;
constexpr std::uint32_t kFileClose = 0x73000042;
constexpr std::uint32_t kFileSeek = 0x73000043;
constexpr std::uint32_t kFileTell = 0x73000044;
constexpr std::uint32_t kFileRead = 0x73000045;
constexpr std::uint32_t kFileWrite = 0x73000046;
constexpr std::uint32_t kFileSize = 0x73000048;
constexpr std::uint32_t kFileResize = 0x73000049;
constexpr std::uint32_t kFileDelete = 0x7300004A;
constexpr std::uint32_t kFileRename = 0x7300004D;
constexpr std::uint32_t kFileAttributes = 0x7300004E;
constexpr std::uint32_t kPathGeneration = 0x73000071;
constexpr std::uint16_t kUnitStoreIo = 0x4007;

// The hook is a free function with no object to write to, so the waits go into a global.
std::vector<std::uint32_t> g_sleeps;
void RecordSleep(std::uint32_t milliseconds) {
  g_sleeps.push_back(milliseconds);
}

// Reads through a stream of its own, so a store handle's position does not matter, and flock,
// being advisory, does not keep it out. A file that cannot be opened gives an empty string, so
// existence needs a check of its own.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class FileIoTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Process id and test name keep concurrent runs apart; remove_all clears what an earlier
    // process with the same id may have left.
    dir_ =
        fs::temp_directory_path() / ("zyk_store_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Kept as the application gives it; the separator it gets is a backslash.
    ASSERT_EQ(context_.SetStorageDirectory(dir_.c_str(), err_), 1);
    ASSERT_EQ(FileStoreFillTable(&table_, err_), 1);
    // The list outlives a test, and the tests compare exact counts, so each must start from empty.
    g_sleeps.clear();
  }
  void TearDown() override {
    StoreTest::TearDown();
    fs::remove_all(dir_);
  }

  // The Windows-form path of a file in the storage folder, as the store layer keeps it.
  std::string StorePath(const std::string& name) const { return dir_.string() + "\\" + name; }

  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that has
  // a result. A test that cannot go on without a handle has to check it itself, as RoundTrip does.
  StoreHandle Open(std::uint32_t type, std::uint32_t id) {
    StoreHandle handle = nullptr;
    EXPECT_EQ(table_.open(&handle, type, id, err_), 1);
    return handle;
  }
  // The handle is passed by value, so only this copy becomes null. The caller's variable still
  // points at the freed record and must be filled by another open before it is used again.
  void Close(StoreHandle handle) {
    EXPECT_EQ(table_.close(&handle, err_), 1);
    EXPECT_EQ(handle, nullptr);
  }

  fs::path dir_;
  // As a member it is in place before SetUp runs and until after TearDown. A test that needs
  // another hook puts a second scope over it.
  plat::testing::SleepHookScope sleeps_{RecordSleep};
};

TEST_F(FileIoTest, RoundTrip) {
  // Opening creates the file when it is missing; type 4 with id 0 is update.xml.
  StoreHandle file = Open(4, 0);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "update.xml"));
  ASSERT_EQ(table_.write(file, "hello world", 11, err_), 1);
  std::uint32_t value = 0;
  ASSERT_EQ(table_.tell(file, &value, err_), 1);
  EXPECT_EQ(value, 11u);
  ASSERT_EQ(table_.seek(file, 6, kSeekStart, err_), 1);
  char bytes[5];
  ASSERT_EQ(table_.read(file, bytes, 5, err_), 1);
  EXPECT_EQ(std::string(bytes, 5), "world");
  ASSERT_EQ(table_.seek(file, 0, kSeekStart, err_), 1);
  // Overwrites one byte in place, giving "Jello world"; the size must stay 11.
  ASSERT_EQ(table_.write(file, "J", 1, err_), 1);
  ASSERT_EQ(table_.size(file, &value, err_), 1);
  EXPECT_EQ(value, 11u);

  // Each row starts from the size the one before left: 11 is set to 5, grown by 3 to 8 with zero
  // bytes, then shrunk by 6 to 2. So n is a whole size for kSizeSet and a difference for the other
  // two.
  const struct {
    std::uint32_t n;
    std::uint32_t mode;
    std::string contents;
  } sizes[] = {
      {5, kSizeSet, "Jello"},
      {3, kSizeGrow, std::string("Jello") + std::string(3, '\0')},
      {6, kSizeShrink, "Je"},
  };
  for (const auto& s : sizes) {
    ASSERT_EQ(table_.set_size(file, s.n, s.mode, err_), 1);
    ASSERT_EQ(table_.size(file, &value, err_), 1);
    EXPECT_EQ(value, s.contents.size());
    // Read while the handle is still open and before flush, so the new size must already show in
    // the file.
    EXPECT_EQ(ReadAll(dir_ / "update.xml"), s.contents);
  }
  ASSERT_EQ(table_.flush(file, err_), 1);
  const auto* record = static_cast<const FileStoreHandle*>(file);
  EXPECT_EQ(record->store_type, 4u);
  EXPECT_EQ(record->id, 0u);
  Close(file);

  // Reopened: the contents stay and the position is at the start.
  file = Open(4, 0);
  ASSERT_EQ(table_.read(file, bytes, 2, err_), 1);
  EXPECT_EQ(std::string(bytes, 2), "Je");
  Close(file);
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

TEST_F(FileIoTest, SeekFromTheEndMovesPastIt) {
  // Unlike the memory implementation, which moves before the end.
  StoreHandle file = Open(5, 0);
  ASSERT_EQ(table_.write(file, "0123456789", 10, err_), 1);
  // From the end of 10 bytes, 4 more gives 14, and 2 from there gives 16. Only the position moves;
  // nothing is written past the end.
  ASSERT_EQ(table_.seek(file, 4, kSeekEnd, err_), 1);
  std::uint32_t position = 0;
  ASSERT_EQ(table_.tell(file, &position, err_), 1);
  EXPECT_EQ(position, 14u);
  ASSERT_EQ(table_.seek(file, 2, kSeekCurrent, err_), 1);
  ASSERT_EQ(table_.tell(file, &position, err_), 1);
  EXPECT_EQ(position, 16u);
  Close(file);
}

TEST_F(FileIoTest, FailuresOnAnOpenStoreCarryItsPath) {
  StoreHandle file = Open(4, 0);
  ASSERT_EQ(table_.write(file, "abc", 3, err_), 1);
  const std::u16string path = WideZ(StorePath("update.xml"));
  char bytes[8];
  std::uint32_t value = 0;

  ASSERT_EQ(table_.seek(file, 1, kSeekStart, err_), 1);
  EXPECT_EQ(table_.read(file, bytes, 3, err_), 0);
  ExpectError(kFileRead, 0, kUnitStoreIo, 1003);
  EXPECT_EQ(ErrorData(), path);

  ErrClear(err_);
  // 3 is not a seek mode, which comes back as 87, invalid parameter.
  EXPECT_EQ(table_.seek(file, 0, 3, err_), 0);
  ExpectError(kFileSeek, 87, kUnitStoreIo, 1000);
  EXPECT_EQ(ErrorData(), path);

  ErrClear(err_);
  // Taking 4 from a size of 3 would put the end at -1; 131 is the Windows error for a negative
  // seek.
  EXPECT_EQ(table_.set_size(file, 4, kSizeShrink, err_), 0);
  ExpectError(kFileResize, 131, kUnitStoreIo, 1007);
  EXPECT_EQ(ErrorData(), path);

  ErrClear(err_);
  // For an unknown mode the sub code is the mode itself, not a Windows error. The size read
  // afterwards shows that the file was left as it was.
  EXPECT_EQ(table_.set_size(file, 1, 3, err_), 0);
  ExpectError(kUnexpectedEnum, 3, kUnitStoreIo, 1018);
  ASSERT_EQ(table_.size(file, &value, err_), 1);
  EXPECT_EQ(value, 3u);
  Close(file);
}

TEST_F(FileIoTest, FailedCallsOnAStoreCarryTheWindowsError) {
  // A record whose descriptor is gone: every call fails as Windows does on a bad handle (6).
  using Call = int (*)(const StoreIoTable&, StoreHandle, ErrorRecord*);
  // The lambdas capture nothing, so they convert to the plain function type above and calls with
  // different arguments can share one loop.
  const struct {
    Call call;
    std::uint32_t code;
    std::uint16_t line;
  } cases[] = {
      {[](const StoreIoTable& t, StoreHandle f, ErrorRecord* e) { return t.seek(f, 0, 0, e); },
       kFileSeek, 1000},
      {[](const StoreIoTable& t, StoreHandle f, ErrorRecord* e) {
         std::uint32_t v;
         return t.tell(f, &v, e);
       },
       kFileTell, 1001},
      {[](const StoreIoTable& t, StoreHandle f, ErrorRecord* e) {
         char b[1];
         return t.read(f, b, 1, e);
       },
       kFileRead, 1002},
      {[](const StoreIoTable& t, StoreHandle f, ErrorRecord* e) { return t.write(f, "x", 1, e); },
       kFileWrite, 1004},
      {[](const StoreIoTable& t, StoreHandle f, ErrorRecord* e) {
         std::uint32_t v;
         return t.size(f, &v, e);
       },
       kFileSize, 1006},
      {[](const StoreIoTable& t, StoreHandle f, ErrorRecord* e) {
         std::uint32_t h, l;
         return t.information(f, &h, &l, e);
       },
       kFileSize, 1006},
      {[](const StoreIoTable& t, StoreHandle f, ErrorRecord* e) { return t.set_size(f, 0, 0, e); },
       kFileResize, 1007},
  };
  // Type 5 stands for productconfig.xml, the name expected in the error data. This record is on
  // the stack, so it must not be given to close, which frees what it gets.
  FileStoreHandle record{{-1}, 5, 3};
  for (const bool session : {true, false}) {
    // The path in the error data depends on the active session, so each call is tried with one and
    // without.
    SessionActivateContext(session ? &context_ : nullptr);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.line << (session ? " with" : " without") << " path");
      ErrClear(err_);
      EXPECT_EQ(c.call(table_, &record, err_), 0);
      ExpectError(c.code, 6, kUnitStoreIo, c.line);
      // Without a session the path is unknown, and no trace of that is left.
      EXPECT_EQ(ErrorData(), session ? WideZ(StorePath("productconfig.xml")) : u"");
    }
  }
  // The last pass left no session active, and the close below expects a path again.
  SessionActivateContext(&context_);

  // Close frees the record and nulls the handle even when the close fails.
  ErrClear(err_);
  // Close frees this record, so it has to come from the tracked allocator.
  auto* bad = static_cast<FileStoreHandle*>(TrackedAllocZero(sizeof(FileStoreHandle), err_));
  ASSERT_NE(bad, nullptr);
  *bad = {{-1}, 5, 3};
  StoreHandle handle = bad;
  EXPECT_EQ(table_.close(&handle, err_), 0);
  EXPECT_EQ(handle, nullptr);
  ExpectError(kFileClose, 6, kUnitStoreIo, 1010);
  EXPECT_EQ(ErrorData(), WideZ(StorePath("productconfig.xml")));
}

TEST_F(FileIoTest, FilesOfFourGibibytesNeedTheHighPart) {
  StoreHandle file = Open(5, 0);
  // Sparse: nothing of it is written.
  ASSERT_EQ(table_.set_size(file, 0xFFFFFFFF, kSizeSet, err_), 1);
  // 0xFFFFFFFF + 2 is 0x100000001, which is 1 in the high part and 1 in the low. The size call has
  // only 32 bits to answer with and must fail rather than return the low part alone.
  ASSERT_EQ(table_.set_size(file, 2, kSizeGrow, err_), 1);
  std::uint32_t high = 0;
  std::uint32_t low = 0;
  EXPECT_EQ(table_.size(file, &low, err_), 0);
  ExpectError(kFileSize, 0, kUnitStoreIo, 1022);
  EXPECT_EQ(ErrorData(), WideZ(StorePath("productconfig.xml")));
  ErrClear(err_);
  ASSERT_EQ(table_.information(file, &high, &low, err_), 1);
  EXPECT_EQ(high, 1u);
  EXPECT_EQ(low, 1u);
  // Shrinking by 2^31 or more moves back, not forward.
  ASSERT_EQ(table_.set_size(file, 0xFFFFFFFF, kSizeShrink, err_), 1);
  ASSERT_EQ(table_.information(file, &high, &low, err_), 1);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(low, 2u);
  Close(file);
}

TEST_F(FileIoTest, OpenFailures) {
  fs::create_directories(dir_ / "update.xml");  // a folder where the file should be
  // The link's target does not exist. An open that followed the link and created the file would
  // make it, which the check after the loop rules out.
  fs::create_symlink(dir_ / "target", dir_ / "p1.xml");
  // A null name selects open by type and id. The Windows errors are 5 for access denied, 1921 for
  // a name that cannot be resolved, 3 for path not found and 53 for network path not found.
  const struct {
    std::string directory;
    std::uint32_t type;
    const char* name;
    std::uint32_t windows_error;
    std::string path;
  } cases[] = {
      {dir_.string(), 4, nullptr, 5, StorePath("update.xml")},
      {dir_.string(), 8, "p1", 1921, StorePath("p1.xml")},
      {StorePath("missing"), 5, nullptr, 3, StorePath("missing\\productconfig.xml")},
      // Drive letters and shares name nothing here.
      {"C:\\data", 5, nullptr, 3, "C:\\data\\productconfig.xml"},
      {"\\\\server\\share\\", 5, nullptr, 53, "\\\\server\\share\\productconfig.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SessionContext context;
    ASSERT_EQ(context.SetStorageDirectory(c.directory.c_str(), err_), 1);
    SessionActivateContext(&context);
    ErrClear(err_);
    // Starts as some non-null value, so the null seen after the call must have been written by the
    // failed open.
    StoreHandle handle = &context;
    const int result = c.name != nullptr
                           ? table_.open_by_name(&handle, c.type, nullptr, c.name, err_)
                           : table_.open(&handle, c.type, 0, err_);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(handle, nullptr);
    ExpectError(kFileOpen, c.windows_error, kUnitStoreIo, 1011);
    EXPECT_EQ(ErrorData(), WideZ(c.path));
    // The local context ends with this pass, so the fixture's is made active again before it goes.
    SessionActivateContext(&context_);
  }
  EXPECT_FALSE(fs::exists(dir_ / "target"));
  // None of these is a sharing conflict, so none may be retried after a wait.
  EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(FileIoTest, OpenByName) {
  StoreHandle handle = nullptr;
  // A null folder means the storage folder. Type 8 adds .xml to the name, while types 6 and 7
  // below take the name as it is.
  ASSERT_EQ(table_.open_by_name(&handle, 8, nullptr, "p1", err_), 1);
  EXPECT_EQ(static_cast<FileStoreHandle*>(handle)->id, kStoreIdByName);
  EXPECT_EQ(static_cast<FileStoreHandle*>(handle)->store_type, 8u);
  ASSERT_EQ(table_.write(handle, "<p/>", 4, err_), 1);
  Close(handle);
  EXPECT_EQ(ReadAll(dir_ / "p1.xml"), "<p/>");

  // With a folder of the caller's, and with the whole path as the name.
  fs::create_directories(dir_ / "sub");
  const std::string folder = StorePath("sub\\");
  ASSERT_EQ(table_.open_by_name(&handle, 6, folder.c_str(), "u.inst.bin", err_), 1);
  Close(handle);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "sub" / "u.inst.bin"));
  // An empty folder, unlike a null one, means that the name is already the whole path.
  const std::string whole = StorePath("setup.exe");
  ASSERT_EQ(table_.open_by_name(&handle, 7, "", whole.c_str(), err_), 1);
  Close(handle);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "setup.exe"));

  // A name must not leave the folder.
  EXPECT_EQ(table_.open_by_name(&handle, 8, nullptr, "..\\escape", err_), 0);
  ExpectError(kPathGeneration, 123, 0x4006, 1016);
  // The variable still held the handle closed above, so this null comes from the failed call.
  EXPECT_EQ(handle, nullptr);
  // Type 8 would have added the extension, so this is where a name that got out would have landed.
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.xml"));
}

// The file checks read the application's files: never created, never written, never held.
TEST_F(FileIoTest, OpenExistingByNameReadsOnlyWhatIsThere) {
  const std::string whole = StorePath("setup.exe");
  StoreHandle handle = nullptr;
  EXPECT_EQ(table_.open_existing_by_name(&handle, 7, "", whole.c_str(), err_), 0);
  ExpectError(kFileOpen, 2, kUnitStoreIo, 1030);
  EXPECT_EQ(ErrorData(), WideZ(whole));
  EXPECT_EQ(handle, nullptr);
  EXPECT_FALSE(fs::exists(dir_ / "setup.exe"));
  ErrClear(err_);
  EXPECT_EQ(table_.open_existing_by_name(&handle, 7, "", StorePath("no\\setup.exe").c_str(), err_),
            0);
  EXPECT_EQ(ErrGetSubCode(err_), 3u);
  EXPECT_FALSE(fs::exists(dir_ / "no"));

  std::ofstream(dir_ / "setup.exe", std::ios::binary) << "MZ..";
  ::chmod((dir_ / "setup.exe").c_str(), 0444);
  // The file is mode 0444 here, so for an ordinary user this works only if the open asks for no
  // write access.
  ASSERT_EQ(table_.open_existing_by_name(&handle, 7, "", whole.c_str(), err_), 1);
  // Another open, even one that locks, is not kept out.
  StoreHandle writer = nullptr;
  ::chmod((dir_ / "setup.exe").c_str(), 0644);
  // open_by_name takes an exclusive lock, so it can succeed only if the first handle holds none.
  // It also needs write access, hence the change of mode just before.
  ASSERT_EQ(table_.open_by_name(&writer, 7, "", whole.c_str(), err_), 1);
  Close(writer);
  std::uint32_t size = 0;
  ASSERT_EQ(table_.size(handle, &size, err_), 1);
  EXPECT_EQ(size, 4u);
  char bytes[4] = {};
  ASSERT_EQ(table_.read(handle, bytes, 4, err_), 1);
  EXPECT_EQ(std::string(bytes, 4), "MZ..");
  ErrClear(err_);
  EXPECT_EQ(table_.write(handle, "x", 1, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), kFileWrite);
  Close(handle);
  EXPECT_EQ(ReadAll(dir_ / "setup.exe"), "MZ..");

  // Folders, links and special files are not files to read.
  fs::create_directories(dir_ / "folder");
  fs::create_symlink(dir_ / "setup.exe", dir_ / "link.exe");
  // Nothing opens the other end of the pipe, so a plain blocking open for reading would hang the
  // test instead of failing.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::uint32_t sub_code;
  } kRefused[] = {{"folder", 5}, {"link.exe", 1921}, {"pipe", 5}};
  for (const auto& c : kRefused) {
    ErrClear(err_);
    EXPECT_EQ(table_.open_existing_by_name(&handle, 7, "", StorePath(c.name).c_str(), err_), 0)
        << c.name;
    ExpectError(kFileOpen, c.sub_code, kUnitStoreIo, 1030);
    EXPECT_EQ(handle, nullptr);
  }
}

TEST_F(FileIoTest, Delete) {
  std::ofstream(dir_ / "update.xml") << "x";
  std::ofstream(dir_ / "p1.xml") << "x";
  std::uint32_t missing = 0;
  ASSERT_EQ(table_.remove(4, 0, &missing, err_), 1);
  EXPECT_EQ(missing, 0u);
  EXPECT_FALSE(fs::exists(dir_ / "update.xml"));
  // Removing what is already gone is a success; only the flag tells the two cases apart.
  ASSERT_EQ(table_.remove(4, 0, &missing, err_), 1);
  EXPECT_EQ(missing, 1u);

  missing = 0;
  ASSERT_EQ(table_.remove_by_name(8, nullptr, "p1", &missing, err_), 1);
  EXPECT_EQ(missing, 0u);
  EXPECT_FALSE(fs::exists(dir_ / "p1.xml"));
  ASSERT_EQ(table_.remove_by_name(8, nullptr, "p1", &missing, err_), 1);
  EXPECT_EQ(missing, 1u);
  EXPECT_EQ(ErrGetCode(err_), 0u);

  // A symbolic link goes itself; what it names stays.
  std::ofstream(dir_ / "target") << "keep";
  fs::create_symlink(dir_ / "target", dir_ / "link");
  ASSERT_EQ(table_.remove_by_name(7, nullptr, "link", &missing, err_), 1);
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(ReadAll(dir_ / "target"), "keep");

  fs::create_directories(dir_ / "folder");
  // A missing folder on the way is an error, unlike a missing file in a folder that exists, and it
  // must not set the flag.
  const struct {
    const char* name;
    std::uint32_t windows_error;
  } failures[] = {{"folder", 5}, {"gone\\file", 3}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    ErrClear(err_);
    missing = 0;
    EXPECT_EQ(table_.remove_by_name(7, "", StorePath(f.name).c_str(), &missing, err_), 0);
    ExpectError(kFileDelete, f.windows_error, kUnitStoreIo, 1012);
    EXPECT_EQ(ErrorData(), WideZ(StorePath(f.name)));
    EXPECT_EQ(missing, 0u);
  }
}

// Another process that opens a file without sharing, as the store layer does, and keeps it
// open until released.
class Holder {
 public:
  // Returns only after the child has tried for the lock: the child sends one byte, 1 when it has
  // it, and the parent blocks until that byte or the end of the pipe arrives. If a pipe or the
  // fork fails, held() stays false, so tests check it first.
  explicit Holder(const fs::path& path) {
    if (::pipe(ready_) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready_[0]);
      ::close(release_[1]);
      // The file need not exist beforehand. The child opens it itself because a flock belongs to
      // the open file description, so the lock goes when the child ends.
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
      const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
      // _exit skips the exit handlers and the buffered output that the child copied from the test
      // process.
      if (::write(ready_[1], &ok, 1) != 1) ::_exit(1);
      char byte;
      // The parent never writes here; the read ends with 0 once the parent's end is closed. That
      // works only because the child has closed its own copy of the write end. An interrupted read
      // is tried again.
      while (::read(release_[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready_[1]);
    ::close(release_[0]);
    char ok = 0;
    held_ = ::read(ready_[0], &ok, 1) == 1 && ok == 1;
  }
  ~Holder() {
    Release();
    ::close(ready_[0]);
  }
  // A copy would close the same descriptors and wait for the same child a second time.
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool held() const { return held_; }
  // Ends the other process, which drops its lock.
  void Release() {
    // Makes a further call do nothing; the destructor calls this even when a test already has.
    if (pid_ <= 0) return;
    ::close(release_[1]);
    // Waiting for the child to end means that its lock is gone by the time Release returns, so the
    // next attempt on the file can succeed.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST_F(FileIoTest, AFileHeldByAnotherProcessIsWaitedForThenFails) {
  Holder holder(dir_ / "update.xml");
  ASSERT_TRUE(holder.held());
  // The waits lie between attempts, so there is one fewer of them than attempts.
  const std::vector<std::uint32_t> waits(kSharingAttempts - 1, kSharingWaitMs);

  StoreHandle handle = &holder;
  EXPECT_EQ(table_.open(&handle, 4, 0, err_), 0);
  EXPECT_EQ(handle, nullptr);
  ExpectError(kFileOpen, 32, kUnitStoreIo, 1011);
  EXPECT_EQ(ErrorData(), WideZ(StorePath("update.xml")));
  EXPECT_EQ(g_sleeps, waits);

  g_sleeps.clear();
  ErrClear(err_);
  std::uint32_t missing = 0;
  // A flock does not stop unlink on POSIX, so this failure shows that remove looks for the lock
  // itself. 32 is the Windows sharing violation.
  EXPECT_EQ(table_.remove(4, 0, &missing, err_), 0);
  ExpectError(kFileDelete, 32, kUnitStoreIo, 1012);
  EXPECT_EQ(ErrorData(), WideZ(StorePath("update.xml")));
  EXPECT_EQ(g_sleeps, waits);
  EXPECT_TRUE(fs::exists(dir_ / "update.xml"));
}

Holder* g_holder = nullptr;
// Lets go during the third wait, so three attempts fail and the fourth succeeds. It counts by the
// size of g_sleeps, which therefore has to be empty before each call under test.
void ReleaseOnThirdSleep(std::uint32_t milliseconds) {
  RecordSleep(milliseconds);
  if (g_sleeps.size() == 3) g_holder->Release();
}

TEST_F(FileIoTest, AHolderThatLetsGoIsWaitedOut) {
  plat::testing::SleepHookScope hook(ReleaseOnThirdSleep);
  {
    Holder holder(dir_ / "update.xml");
    ASSERT_TRUE(holder.held());
    g_holder = &holder;
    StoreHandle handle = nullptr;
    ASSERT_EQ(table_.open(&handle, 4, 0, err_), 1);
    EXPECT_EQ(g_sleeps.size(), 3u);
    // Held now by this open, which another open of this process also waits for.
    g_sleeps.clear();
    StoreHandle second = nullptr;
    // Id 1 of type 4 is the same file as id 0. Locks of two opens conflict even within one
    // process, so this one uses up its attempts. The hook calls Release again on its third wait,
    // which does nothing as the child is already gone.
    EXPECT_EQ(table_.open(&second, 4, 1, err_), 0);
    ExpectError(kFileOpen, 32, kUnitStoreIo, 1011);
    EXPECT_EQ(g_sleeps.size(), kSharingAttempts - 1);
    // Has to come before the next Holder: its child waits for the lock without limit, and the
    // constructor waits for the child.
    Close(handle);
  }
  g_sleeps.clear();
  Holder holder(dir_ / "update.xml");
  g_holder = &holder;
  std::uint32_t missing = 0;
  ErrClear(err_);
  ASSERT_EQ(table_.remove(4, 0, &missing, err_), 1);
  EXPECT_EQ(g_sleeps.size(), 3u);
  EXPECT_FALSE(fs::exists(dir_ / "update.xml"));
  // The holder is about to go out of scope, so the global must not keep pointing at it.
  g_holder = nullptr;
}

TEST_F(FileIoTest, Rename) {
  std::ofstream(dir_ / "a.tmp") << "new";
  std::ofstream(dir_ / "a.bin") << "old";
  const std::string from = StorePath("a.tmp");
  const std::string to = StorePath("a.bin");
  ASSERT_EQ(table_.rename(from.c_str(), to.c_str(), err_), 1);
  EXPECT_FALSE(fs::exists(dir_ / "a.tmp"));
  EXPECT_EQ(ReadAll(dir_ / "a.bin"), "new");

  // The first rename used up the source. The error data names the destination all the same,
  // although it is the source that is missing.
  EXPECT_EQ(table_.rename(from.c_str(), to.c_str(), err_), 0);
  ExpectError(kFileRename, 2, kUnitStoreIo, 1016);
  EXPECT_EQ(ErrorData(), WideZ(to));
  ErrClear(err_);
  const std::string elsewhere = StorePath("none\\a.bin");
  EXPECT_EQ(table_.rename(to.c_str(), elsewhere.c_str(), err_), 0);
  ExpectError(kFileRename, 3, kUnitStoreIo, 1016);
  EXPECT_EQ(ErrorData(), WideZ(elsewhere));
  ErrClear(err_);
  // The byte 0xFF never occurs in UTF-8, so the path cannot be converted: error 1113, and no path
  // to attach as data.
  EXPECT_EQ(table_.rename("bad\xFF", to.c_str(), err_), 0);
  ExpectError(kFileRename, 1113, kUnitStoreIo, 1013);
  EXPECT_EQ(ErrGetDataLength(err_), 0u);
  ErrClear(err_);
  // 261 characters is more than the Windows MAX_PATH of 260; 122 is the error for a buffer that is
  // too small.
  EXPECT_EQ(table_.rename(to.c_str(), std::string(261, 'n').c_str(), err_), 0);
  ExpectError(kFileRename, 122, kUnitStoreIo, 1014);
  EXPECT_EQ(ReadAll(dir_ / "a.bin"), "new");
}

TEST_F(FileIoTest, SetAttributes) {
  std::ofstream(dir_ / "p1.xml") << "x";
  const std::string present = StorePath("p1.xml");
  const std::string absent = StorePath("p2.xml");
  EXPECT_EQ(table_.set_attributes(present.c_str(), kStoreAttributeNormal, err_), 1);
  EXPECT_EQ(table_.set_attributes(present.c_str(), kStoreAttributeHidden, err_), 1);
  EXPECT_EQ(ErrGetCode(err_), 0u);

  // In the first two rows the sub code 2 is file not found. In the last two the file exists and
  // the attribute is refused, so the sub code repeats the attribute, 2 or 0x80.
  const struct {
    const std::string* path;
    std::uint32_t attribute;
    std::uint32_t sub_code;
    std::uint16_t line;
  } failures[] = {
      {&absent, kStoreAttributeNormal, 2, 1019},
      {&absent, kStoreAttributeHidden, 2, 1020},
      {&present, 2, 2, 1021},
      {&present, 0x80, 0x80, 1021},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.line);
    ErrClear(err_);
    EXPECT_EQ(table_.set_attributes(f.path->c_str(), f.attribute, err_), 0);
    ExpectError(kFileAttributes, f.sub_code, kUnitStoreIo, f.line);
    EXPECT_EQ(ErrorData(), WideZ(*f.path));
  }
  ErrClear(err_);
  // C0 80 is an overlong form of the zero character, which strict UTF-8 does not allow, so it must
  // be refused and not read as the end of the string.
  EXPECT_EQ(table_.set_attributes("bad\xC0\x80", kStoreAttributeNormal, err_), 0);
  ExpectError(kFileAttributes, 1113, kUnitStoreIo, 1017);
  EXPECT_EQ(ErrGetDataLength(err_), 0u);
}

}  // namespace

namespace replace_test {

// Tells a file rewritten in place, which keeps its inode, from one renamed over the name, which
// brings its own. Gives 0 when stat fails.
ino_t InodeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

}  // namespace replace_test

TEST_F(FileIoTest, ReplaceRenamesNewContentsOverTheFileAndKeepsHoldingIt) {
  StoreHandle handle = nullptr;
  ASSERT_EQ(table_.open_by_name(&handle, 6, nullptr, "u.bin", err_), 1);
  ASSERT_EQ(table_.write(handle, "old contents", 12, err_), 1);
  const ino_t before = replace_test::InodeOf(dir_ / "u.bin");
  // A file left by an interrupted replacement is taken over.
  std::ofstream(dir_ / "u.bin.temp") << "leftover from a crash, longer than the new contents";

  // Three bytes are fewer than both the old contents and the leftover, so any tail kept from
  // either would show in the comparison below.
  ASSERT_EQ(table_.replace(handle, 6, nullptr, "u.bin", "new", 3, err_), 1);
  EXPECT_EQ(ReadAll(dir_ / "u.bin"), "new");
  EXPECT_NE(replace_test::InodeOf(dir_ / "u.bin"), before);
  EXPECT_FALSE(fs::exists(dir_ / "u.bin.temp"));
  // The handle is the new file, and nobody else can open it meanwhile.
  char bytes[3];
  ASSERT_EQ(table_.seek(handle, 0, kSeekStart, err_), 1);
  ASSERT_EQ(table_.read(handle, bytes, 3, err_), 1);
  EXPECT_EQ(std::string(bytes, 3), "new");
  StoreHandle other = nullptr;
  // The lock must have come along to the new file; one left on the old inode would let this open
  // through.
  EXPECT_EQ(table_.open_by_name(&other, 6, nullptr, "u.bin", err_), 0);
  ExpectError(kFileOpen, 32, kUnitStoreIo, 1011);

  // Only the file the handle holds may be replaced.
  ErrClear(err_);
  std::ofstream(dir_ / "v.bin") << "someone else's";
  // The handle holds u.bin, so v.bin fails with 6, invalid handle, before anything is written to
  // it.
  EXPECT_EQ(table_.replace(handle, 6, nullptr, "v.bin", "x", 1, err_), 0);
  ExpectError(kFileRename, 6, kUnitStoreIo, 1028);
  EXPECT_EQ(ReadAll(dir_ / "v.bin"), "someone else's");
  Close(handle);
}

TEST_F(FileIoTest, RemoveOpenDeletesTheHeldFileOnly) {
  StoreHandle handle = nullptr;
  ASSERT_EQ(table_.open_by_name(&handle, 6, nullptr, "u.bin", err_), 1);
  ASSERT_EQ(table_.remove_open(handle, 6, nullptr, "u.bin", err_), 1);
  EXPECT_FALSE(fs::exists(dir_ / "u.bin"));
  // A name that no longer holds the file is left alone.
  std::ofstream(dir_ / "u.bin") << "new file";
  // Succeeds without deleting anything. The handle still has the removed file open, so the new one
  // cannot have been given its inode number.
  ASSERT_EQ(table_.remove_open(handle, 6, nullptr, "u.bin", err_), 1);
  EXPECT_EQ(ReadAll(dir_ / "u.bin"), "new file");
  Close(handle);
}

// Serves as the hook's switch as well: while it is null, ReplaceBeforeTheLock does nothing.
Holder* g_replacer = nullptr;
fs::path g_replaced;
// Between the open and the lock of the next open, the holder renames a new file over the one
// it holds and lets go: the open has the old file, whose lock is now free.
void ReplaceBeforeTheLock(const char16_t* /*path*/) {
  if (g_replacer == nullptr) return;
  std::ofstream(g_replaced.string() + ".new") << "replaced";
  // Renamed before the release, so the lock is never free while the name still stands for the old
  // file.
  fs::rename(g_replaced.string() + ".new", g_replaced);
  g_replacer->Release();
  // The store opens the file again after finding it replaced, which runs the hook again; clearing
  // this makes it act once.
  g_replacer = nullptr;
}

TEST_F(FileIoTest, AnOpenThatLocksAFileReplacedMeanwhileOpensTheNewOne) {
  // "original" and "replaced" are both 8 bytes long, so the read below would succeed on either
  // file and only the contents show which was opened.
  std::ofstream(dir_ / "u.bin") << "original";
  Holder holder(dir_ / "u.bin");
  ASSERT_TRUE(holder.held());
  g_replacer = &holder;
  g_replaced = dir_ / "u.bin";
  plat::testing::SetFileOpenHook(ReplaceBeforeTheLock);
  StoreHandle handle = nullptr;
  const int opened = table_.open_by_name(&handle, 6, nullptr, "u.bin", err_);
  // Taken out before the assertion, since a failing ASSERT returns at once and would leave the
  // hook set for later tests.
  plat::testing::SetFileOpenHook(nullptr);
  ASSERT_EQ(opened, 1);
  // The second open follows at once; a replaced file is not treated as a sharing conflict to wait
  // for.
  EXPECT_TRUE(g_sleeps.empty());
  char bytes[8];
  ASSERT_EQ(table_.read(handle, bytes, 8, err_), 1);
  EXPECT_EQ(std::string(bytes, 8), "replaced");
  Close(handle);
}
