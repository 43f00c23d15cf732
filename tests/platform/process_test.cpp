/*
 * Checks splitting a Windows command line and starting, waiting for and releasing real child
 * processes. The process tests launch a helper program that exits with a given code, raises a
 * signal, sleeps, or writes what it sees to a report file, which the test reads back after the
 * wait. A start fills a handle and the wait uses it up, so the order is start, one wait, then the
 * report. Errors come back as Windows error numbers.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/text_codec.h"
#include "platform/win_error.h"

namespace {

namespace fs = std::filesystem;

// Converts UTF-8 test text to UTF-16; bad input fails the test here instead of surfacing later as
// an odd path.
std::u16string Wide(const std::string& text) {
  std::u16string wide;
  EXPECT_EQ(plat::Utf8ToUtf16(text, &wide), 0u) << text;
  return wide;
}

TEST(SplitCommandLine, FollowsTheRuntimeQuotingRules) {
  // A quoted empty string still counts as an argument, while blanks alone give none. In the row of
  // three quotes, the first opens the quoted part and the other two make one literal quote, so the
  // result is a single quote character even though the part is never closed.
  const struct {
    std::u16string_view line;
    std::vector<std::u16string> arguments;
  } kCases[] = {
      {u"", {}},
      {u" \t ", {}},
      {u"a b\tc", {u"a", u"b", u"c"}},
      {u"  lead  trail  ", {u"lead", u"trail"}},
      {u"\"two words\" x", {u"two words", u"x"}},
      {u"a\"b c\"d", {u"ab cd"}},
      {u"\"\"", {u""}},
      {u"\"\" \"\"", {u"", u""}},
      {u"a\\b c\\\\d", {u"a\\b", u"c\\\\d"}},  // backslashes before no quote: literal
      {u"a\\\\\"b c\"", {u"a\\b c"}},          // 2n + quote: n, and the quote toggles
      {u"a\\\"b", {u"a\"b"}},                  // 2n+1 + quote: n and a literal quote
      {u"a\\\\\\\"b", {u"a\\\"b"}},
      {u"\"a\"\"b\" c", {u"a\"b", u"c"}},  // "" inside quotes: a quote, still quoted
      {u"\"a\"\"b c\"", {u"a\"b c"}},
      {u"\"\"\"", {u"\""}},
      {u"\"open ended", {u"open ended"}},
      {u"trailing\\", {u"trailing\\"}},
      {u"\"quoted\\\\\"", {u"quoted\\"}},
      {u"new\nline", {u"new\nline"}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(plat::SplitCommandLine(c.line), c.arguments)
        << testing::PrintToString(std::u16string(c.line));
  }
}

// Gives each test its own folder and the helpers to run a program there and read its report.
class ProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process ID and the test name keep test programs running in parallel out of each other's
    // folders. Leftovers under the same name are removed before use.
    dir_ =
        fs::temp_directory_path() / ("zyk_process_" + std::to_string(getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts and waits; returns the start's or the wait's error, the exit code in *code.
  static std::uint32_t Run(const std::u16string& file, const std::u16string& parameters,
                           const char16_t* directory, std::uint32_t* code) {
    plat::ProcessHandle process;
    const std::uint32_t error =
        plat::ProcessStart(file.c_str(), parameters.c_str(), directory, &process);
    if (error != 0) {
      // A failed start must leave -1 in the handle, so that there is nothing to wait for.
      EXPECT_EQ(process.pid, -1);
      return error;
    }
    return plat::ProcessWait(&process, code);
  }

  // The NUL-terminated fields the helper's --report mode wrote: cwd, then the arguments.
  std::vector<std::string> ReadReport() const {
    std::ifstream in(Report(), std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> fields;
    // Each field, including the last, must end in NUL. Cutting at terminators rather than
    // separators keeps empty arguments: "a", NUL, NUL gives "a" and "".
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = all.find('\0', at);
      fields.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return fields;
  }

  std::string Report() const { return (dir_ / "report").string(); }
  std::u16string Helper() const { return Wide(ZYK_EXIT_WITH); }

  fs::path dir_;
};

TEST_F(ProcessTest, ReportsTheExitCode) {
  // POSIX keeps 8 bits of an exit status, so 255 is the largest code that survives. The 999 below
  // can't come from a child and shows that the wait wrote the code.
  for (const std::uint32_t expected : {0u, 1u, 194u, 255u}) {
    std::uint32_t code = 999;
    ASSERT_EQ(Run(Helper(), Wide(std::to_string(expected)), nullptr, &code), 0u);
    EXPECT_EQ(code, expected);
  }
}

TEST_F(ProcessTest, PassesTheArgumentsAsTheRuntimeSplitsThem) {
  // The \x00E9 escapes end at the first character that isn't a hex digit, here 't' and a space.
  // Changing the next character to a digit or a letter from a to f would alter the escape.
  const std::u16string parameters =
      u"--report \"" + Wide(Report()) + u"\" plain \"two words\" a\\\"b \"\" \x00E9t\x00E9 x\\y";
  std::uint32_t code = 999;
  ASSERT_EQ(Run(Helper(), parameters, nullptr, &code), 0u);
  ASSERT_EQ(code, 0u);
  const auto report = ReadReport();
  // The working folder comes first, then the six arguments, one of them empty.
  ASSERT_EQ(report.size(), 7u);
  EXPECT_EQ(report[0], fs::current_path().string());
  EXPECT_EQ(
      std::vector<std::string>(report.begin() + 1, report.end()),
      (std::vector<std::string>{"plain", "two words", "a\"b", "", "\xC3\xA9t\xC3\xA9", "x\\y"}));
}

TEST_F(ProcessTest, RunsInTheGivenFolderAndReadsWindowsSeparators) {
  const fs::path folder = dir_ / "sub dir";
  fs::create_directories(folder);
  fs::copy_file(ZYK_EXIT_WITH, folder / "tool");

  // The program path in Windows form, the working folder in native form.
  std::string windows_path = (folder / "tool").string();
  // Turns "/" into "\\" in the program path, so the start has to map it back before it can find
  // the file.
  for (auto& c : windows_path) c = c == '/' ? '\\' : c;
  const std::u16string directory = Wide(folder.string());
  std::uint32_t code = 999;
  ASSERT_EQ(
      Run(Wide(windows_path), u"--report \"" + Wide(Report()) + u"\"", directory.c_str(), &code),
      0u);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ReadReport().at(0), folder.string());
}

TEST_F(ProcessTest, ResolvesARelativeProgramFromTheCallersFolder) {
  // With the child changing into the program's folder first, a relative path resolved there
  // would name sub/sub/tool.
  const fs::path folder = dir_ / "sub";
  fs::create_directories(folder);
  fs::copy_file(ZYK_EXIT_WITH, folder / "tool");
  const std::string relative = fs::relative(folder / "tool").string();
  const std::u16string directory = Wide(fs::relative(folder).string());
  std::uint32_t code = 999;
  ASSERT_EQ(Run(Wide(relative), u"--report \"" + Wide(Report()) + u"\"", directory.c_str(), &code),
            0u);
  EXPECT_EQ(ReadReport().at(0), folder.string());
}

TEST_F(ProcessTest, FailsWithWindowsErrorNumbers) {
  // This file has no execute permission, so starting it is denied. The next one is made
  // executable, gets past that check and fails on its content instead.
  std::ofstream(dir_ / "plain") << "no program";
  std::ofstream(dir_ / "garbage") << "garbage bytes, no interpreter line";
  fs::permissions(dir_ / "garbage", fs::perms::owner_all);
  const std::string base = dir_.string();

  const struct {
    std::string file;
    std::u16string parameters;
    std::string directory;
    std::uint32_t error;
  } kCases[] = {
      {base + "/missing", u"", "", win::kFileNotFound},
      {base + "/no folder/missing", u"", "", win::kPathNotFound},
      {ZYK_EXIT_WITH, u"0", base + "/no folder", win::kPathNotFound},
      {base + "/plain", u"", "", win::kAccessDenied},
      {base, u"", "", win::kAccessDenied},
      {base + "/garbage", u"", "", win::kBadExeFormat},
      {"C:\\Program Files\\setup.exe", u"", "", win::kPathNotFound},
      {"\\\\server\\share\\setup.exe", u"", "", win::kBadNetPath},
      {"", u"", "", win::kFileNotFound},
      {ZYK_EXIT_WITH, u"bad \xD800 text", "", win::kNoUnicodeTranslation},
  };
  for (const auto& c : kCases) {
    // Rows without a folder pass an empty string, not null, and the start must treat it as no
    // folder given.
    const std::u16string directory = Wide(c.directory);
    std::uint32_t code = 999;
    // Cleared so that a last error left over from the previous row can't satisfy the check.
    win::SetLastError(0);
    EXPECT_EQ(Run(Wide(c.file), c.parameters, directory.c_str(), &code), c.error) << c.file;
    EXPECT_EQ(win::GetLastError(), c.error) << c.file;
    // The start failed, so no wait took place and the exit code must be untouched.
    EXPECT_EQ(code, 999u);
  }
}

TEST_F(ProcessTest, ReportsAProgramEndedByASignalAs128PlusTheSignal) {
  // With the usual Linux numbers, SIGKILL is 9 and gives 137, SIGSEGV 139 and SIGTERM 143.
  for (const int sig : {SIGKILL, SIGTERM, SIGSEGV}) {
    std::uint32_t code = 999;
    ASSERT_EQ(Run(Helper(), u"--raise " + Wide(std::to_string(sig)), nullptr, &code), 0u);
    EXPECT_EQ(code, 128u + static_cast<std::uint32_t>(sig));
  }
}

// Ignored signals and the blocked mask survive exec, so a child would inherit both from its
// parent. The test sets one of each in itself and expects the child to have neither.
TEST_F(ProcessTest, StartsTheChildWithDefaultSignalsAndAnEmptyMask) {
  struct sigaction ignore {};
  struct sigaction old_term {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &old_term);
  sigset_t block;
  sigset_t old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  std::uint32_t code = 999;
  const std::uint32_t error =
      Run(Helper(), u"--signals \"" + Wide(Report()) + u"\"", nullptr, &code);
  // Restored before the assertions, since a failing ASSERT returns at once and would leave the
  // changed signal state to later tests.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);

  ASSERT_EQ(error, 0u);
  ASSERT_EQ(code, 0u);
  std::ifstream in(Report());
  const std::string state{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(state, "1 1") << "mask empty, SIGTERM default";
}

// An empty handler is enough: a caught signal interrupts a blocking call, whereas an ignored one
// would not.
void IgnoreAlarm(int) {}

TEST_F(ProcessTest, WaitingSurvivesInterruptingSignals) {
  struct sigaction alarm {};
  struct sigaction old_alarm {};
  alarm.sa_handler = IgnoreAlarm;  // no SA_RESTART: waitpid sees EINTR
  sigaction(SIGALRM, &alarm, &old_alarm);
  itimerval every_10ms{{0, 10000}, {0, 10000}};
  itimerval off{};
  setitimer(ITIMER_REAL, &every_10ms, nullptr);

  std::uint32_t code = 999;
  const std::uint32_t error = Run(Helper(), u"--sleep 200 7", nullptr, &code);
  // The timer stops before the old handler returns, because an alarm arriving under the default
  // action would end the test program.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old_alarm, nullptr);

  EXPECT_EQ(error, 0u);
  EXPECT_EQ(code, 7u);
}

TEST_F(ProcessTest, RefusesInvalidHandlesAndArguments) {
  // A handle that was never started must be refused just like a null one.
  plat::ProcessHandle none;
  std::uint32_t code = 999;
  EXPECT_EQ(plat::ProcessWait(&none, &code), win::kInvalidHandle);
  EXPECT_EQ(plat::ProcessWait(nullptr, &code), win::kInvalidHandle);
  EXPECT_EQ(plat::ProcessStart(nullptr, nullptr, nullptr, &none), win::kInvalidParameter);
  EXPECT_EQ(plat::ProcessStart(u"x", nullptr, nullptr, nullptr), win::kInvalidParameter);
  EXPECT_EQ(code, 999u);

  // A finished process is released by its wait; a second wait is refused.
  const std::u16string helper = Helper();
  plat::ProcessHandle process;
  ASSERT_EQ(plat::ProcessStart(helper.c_str(), u"3", nullptr, &process), 0u);
  ASSERT_EQ(plat::ProcessWait(&process, &code), 0u);
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(plat::ProcessWait(&process, &code), win::kInvalidHandle);
}

}  // namespace
