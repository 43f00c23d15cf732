#include "session/named_mutex.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

#include "platform/named_lock.h"
#include "platform/testing.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kFailurePrefix[] = "Failed to create named mutex with error: 0x";

// A fresh lock folder for each test.
class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "named-mutex-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    folder_ = base_ / "locks";
    fs::create_directory(folder_);
    plat::testing::SetLockFolder(folder_.c_str());
  }
  void TearDown() override {
    plat::testing::SetLockFolder(nullptr);
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    fs::remove_all(base_, ignored);
  }

  fs::path LockFile(const std::string& name) const {
    return folder_ / plat::NamedLockFileName("Global\\" + name);
  }

  // The what() of the constructor's exception, or "" when it succeeds.
  static std::string FailureText(const std::string& name) {
    try {
      NamedMutex mutex(name);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  fs::path base_;
  fs::path folder_;
};

// A child process that takes the mutex and keeps it until it ends. The parent opens its own
// mutex only after the fork: a descriptor inherited from before would share the child's lock.
class Holder {
 public:
  // The child releases the lock after `hold_ms` and ends; a negative value holds until killed.
  Holder(const std::string& name, int hold_ms) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      char result = '0';
      try {
        NamedMutex mutex(name);
        if (mutex.Lock(false)) result = '1';
        (void)!::write(ready[1], &result, 1);
        if (hold_ms < 0) {
          for (;;) ::pause();
        }
        ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
        mutex.Unlock();
      } catch (...) {
        (void)!::write(ready[1], &result, 1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char result = '0';
    if (pid_ > 0 && ::read(ready[0], &result, 1) == 1) locked_ = result == '1';
    ::close(ready[0]);
  }
  ~Holder() {
    if (pid_ > 0) Kill();
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool locked() const { return locked_; }
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST_F(NamedMutexTest, NameIsGlobalPrefixAndLockFileLivesInTheLockFolder) {
  NamedMutex mutex("QDX-Acme");
  EXPECT_EQ(mutex.name(), "Global\\QDX-Acme");
  EXPECT_TRUE(fs::is_regular_file(folder_ / "Global%5CQDX-Acme"));
}

TEST_F(NamedMutexTest, TryLockFailsAtOnceWhileAnotherProcessHoldsAndKilledHolderFreesIt) {
  Holder holder("shared", -1);
  ASSERT_TRUE(holder.locked());
  NamedMutex mutex("shared");

  const auto start = Clock::now();
  EXPECT_FALSE(mutex.Lock(true));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(mutex.Unlock());

  // The holder dies without releasing: the mutex is abandoned and simply acquired.
  holder.Kill();
  EXPECT_TRUE(mutex.Lock(true));
  EXPECT_TRUE(mutex.Unlock());
}

TEST_F(NamedMutexTest, BlockingLockWaitsForTheOtherProcessToRelease) {
  Holder holder("shared", 300);
  ASSERT_TRUE(holder.locked());
  NamedMutex mutex("shared");
  const auto start = Clock::now();
  EXPECT_TRUE(mutex.Lock(false));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_TRUE(mutex.Unlock());
}

TEST_F(NamedMutexTest, LockTwiceTakesItOnceAndOneUnlockReleases) {
  NamedMutex mutex("twice");
  NamedMutex other("twice");  // a second handle: its own lock on the same file
  ASSERT_TRUE(mutex.Lock(false));
  EXPECT_TRUE(mutex.Lock(false));
  EXPECT_TRUE(mutex.Lock(true));
  EXPECT_FALSE(other.Lock(true));

  EXPECT_TRUE(mutex.Unlock());
  EXPECT_FALSE(mutex.Unlock());
  EXPECT_TRUE(other.Lock(true));
  EXPECT_FALSE(mutex.Lock(true));
  EXPECT_TRUE(other.Unlock());
}

TEST_F(NamedMutexTest, UnlockWithoutHoldingReturnsFalseAndLeavesTheHolderAlone) {
  NamedMutex holder("held");
  NamedMutex idle("held");
  ASSERT_TRUE(holder.Lock(true));
  EXPECT_FALSE(idle.Unlock());
  EXPECT_FALSE(idle.Lock(true));
  EXPECT_TRUE(holder.Unlock());
}

TEST_F(NamedMutexTest, DestroyingTheHolderReleases) {
  NamedMutex waiter("scoped");
  {
    NamedMutex holder("scoped");
    ASSERT_TRUE(holder.Lock(true));
    ASSERT_FALSE(waiter.Lock(true));
  }
  EXPECT_TRUE(waiter.Lock(true));
  EXPECT_TRUE(waiter.Unlock());
}

TEST_F(NamedMutexTest, LockFileNamesKeepHostileNamesInsideTheFolder) {
  const struct {
    std::string name;
    std::string file;
  } cases[] = {
      {"../x", "..%2Fx"},
      {"/", "%2F"},
      {"a b", "a%20b"},
      {".", "%2E."},
      {"..", "%2E.."},
      {"...", "..."},
      {"%2E.", "%252E."},
      {"Global\\Acme", "Global%5CAcme"},
      {"A-z_0.9", "A-z_0.9"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string(1, '\0'), "%00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::NamedLockFileName(c.name), c.file) << c.name;
  }

  NamedMutex escape("../x");
  EXPECT_TRUE(fs::is_regular_file(folder_ / "Global%5C..%2Fx"));
  EXPECT_FALSE(fs::exists(base_ / "x"));
  EXPECT_FALSE(fs::exists(folder_ / "x"));
}

TEST_F(NamedMutexTest, OverlongNamesGetAHashedFileNameThatFits) {
  const std::string long_a(300, 'a');
  std::string long_b = long_a;
  long_b.back() = 'b';
  const std::string file_a = plat::NamedLockFileName(long_a);
  const std::string file_b = plat::NamedLockFileName(long_b);
  EXPECT_EQ(file_a.size(), 255u);
  EXPECT_EQ(file_a.substr(0, 238), long_a.substr(0, 238));
  EXPECT_TRUE(std::regex_match(file_a.substr(238), std::regex("#[0-9A-F]{16}")));
  EXPECT_NE(file_a, file_b);
  EXPECT_EQ(plat::NamedLockFileName(long_a), file_a);
  // Exactly 255 bytes still fit as they are.
  EXPECT_EQ(plat::NamedLockFileName(std::string(255, 'c')), std::string(255, 'c'));

  // A publisher name that escapes to far more than one file name takes.
  std::string wide_name = "QDX-";
  for (int i = 0; i < 100; ++i) wide_name += "\xC3\xA9";
  NamedMutex first(wide_name);
  NamedMutex second(wide_name);
  ASSERT_TRUE(first.Lock(true));
  EXPECT_FALSE(second.Lock(true));
  EXPECT_TRUE(first.Unlock());
}

TEST_F(NamedMutexTest, LockFileIsReadableByAllWhateverTheUmask) {
  const mode_t saved = ::umask(077);
  { NamedMutex mutex("umask"); }
  ::umask(saved);
  struct stat status {};
  ASSERT_EQ(::stat(LockFile("umask").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST_F(NamedMutexTest, FailureTextCarriesTheSystemErrorAsEightHexDigits) {
  const fs::path plain_file = base_ / "plain";
  std::ofstream(plain_file) << "x";
  fs::create_directory(LockFile("dir"));
  ASSERT_EQ(::mkfifo(LockFile("fifo").c_str(), 0644), 0);

  const struct {
    const char* what;
    fs::path folder;
    std::string name;
    std::string digits;
  } cases[] = {
      {"missing folder", base_ / "missing", "x", "00000003"},
      {"folder is a file", plain_file, "x", "00000003"},
      {"lock path is a folder", folder_, "dir", "00000005"},
      // Must not block waiting for a writer.
      {"lock path is a FIFO", folder_, "fifo", "00000005"},
  };
  for (const auto& c : cases) {
    plat::testing::SetLockFolder(c.folder.c_str());
    const std::string text = FailureText(c.name);
    EXPECT_EQ(text, kFailurePrefix + c.digits) << c.what;
    EXPECT_TRUE(std::regex_match(text, std::regex("Failed to create named mutex with error: "
                                                  "0x[0-9a-f]{8}")))
        << c.what;
  }
}

TEST_F(NamedMutexTest, FolderThatCannotBeWrittenReportsAccessDenied) {
  // Traversable but not writable; root passes every permission check, so the attempt runs in
  // a child that gives up root.
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec);
  fs::permissions(base_, fs::perms::all);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const std::string text = FailureText("denied");
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char chunk[128];
  for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text, std::string(kFailurePrefix) + "00000005");
}

TEST_F(NamedMutexTest, ExistingLockOfAFolderThatCannotBeWrittenIsOpened) {
  { NamedMutex creator("existing"); }
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
  NamedMutex mutex("existing");
  EXPECT_TRUE(mutex.Lock(true));
  EXPECT_TRUE(mutex.Unlock());
}

}  // namespace
