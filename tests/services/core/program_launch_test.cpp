#include "services/core/program_launch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/testing.h"
#include "services/core/error_record.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kExecutionFailure = 0x730000A9;
constexpr std::uint16_t kUnitLaunch = 0x400B;

class ProgramLaunchTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ErrCreate(&err_, 0), 1);
    dir_ =
        fs::temp_directory_path() / ("zyk_launch_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ErrDestroy(&err_);
    fs::remove_all(dir_);
  }

  void ExpectFailure(std::uint32_t code, std::uint32_t sub_code, std::uint16_t line) {
    EXPECT_EQ(exit_code_, 2u);
    EXPECT_EQ(ErrGetCode(err_), code);
    EXPECT_EQ(ErrGetSubCode(err_), sub_code);
    EXPECT_EQ(ErrGetUnit(err_), kUnitLaunch);
    EXPECT_EQ(ErrGetLine(err_), line);
  }

  std::string ReportArgument() const { return "--report \"" + Report() + "\""; }
  std::string Report() const { return (dir_ / "report").string(); }

  ErrorRecord* err_ = nullptr;
  fs::path dir_;
  std::uint32_t exit_code_ = 999;
};

TEST_F(ProgramLaunchTest, ReturnsTheProgramsExitCode) {
  for (const char* code : {"0", "194"}) {
    EXPECT_EQ(PlatRunProgramAndWait(ZYK_EXIT_WITH, code, &exit_code_, err_), 1);
    EXPECT_EQ(exit_code_, std::stoul(code));
    EXPECT_EQ(ErrGetCode(err_), 0u);
  }
}

TEST_F(ProgramLaunchTest, RunsInTheProgramsFolderWithItsArguments) {
  const fs::path folder = dir_ / "Pr\xC3\xB6gram Files";
  fs::create_directories(folder);
  fs::copy_file(ZYK_EXIT_WITH, folder / "setup");
  const std::string arguments = ReportArgument() + " \"a b\" caf\xC3\xA9";

  ASSERT_EQ(PlatRunProgramAndWait((folder / "setup").c_str(), arguments.c_str(), &exit_code_, err_),
            1);
  EXPECT_EQ(exit_code_, 0u);
  std::ifstream in(Report(), std::ios::binary);
  const std::string report{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(report, folder.string() + '\0' + "a b" + '\0' + "caf\xC3\xA9" + '\0');
}

TEST_F(ProgramLaunchTest, AProgramThatCannotStartFailsWithTheWindowsError) {
  std::ofstream(dir_ / "readme") << "not a program";
  const std::string report_argument = ReportArgument();
  const struct {
    std::string path;
    std::string arguments;
    std::uint32_t windows_error;
  } kCases[] = {
      {(dir_ / "missing").string(), "", 2},
      {(dir_ / "readme").string(), "", 5},
      {(dir_ / "bad\xC3(name").string(), "", 1113},
      {ZYK_EXIT_WITH, report_argument + " \xED\xA0\x80", 1113},  // a surrogate in UTF-8
      {"", "", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    ErrClear(err_);
    exit_code_ = 999;
    EXPECT_EQ(PlatRunProgramAndWait(c.path.c_str(), c.arguments.c_str(), &exit_code_, err_), 0);
    ExpectFailure(kExecutionFailure, c.windows_error, 10002);
  }
  EXPECT_FALSE(fs::exists(Report())) << "text that does not convert launches nothing";
}

TEST_F(ProgramLaunchTest, RefusesAMissingPathOrExitCode) {
  EXPECT_EQ(PlatRunProgramAndWait(nullptr, "0", &exit_code_, err_), 0);
  ExpectFailure(0x70000001, 0, 10001);
  ErrClear(err_);
  EXPECT_EQ(PlatRunProgramAndWait(ZYK_EXIT_WITH, "0", nullptr, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0x70000001u);
  EXPECT_EQ(ErrGetLine(err_), 10001);
}

TEST_F(ProgramLaunchTest, AFolderBeyondTheWindowsPathLimitIsNotLaunchedFrom) {
  const fs::path folder = dir_ / std::string(150, 'd') / std::string(110, 'e');
  fs::create_directories(folder);
  fs::copy_file(ZYK_EXIT_WITH, folder / "setup");
  EXPECT_EQ(PlatRunProgramAndWait((folder / "setup").c_str(), "0", &exit_code_, err_), 0);
  ExpectFailure(kExecutionFailure, 206, 10002);
  ASSERT_NE(err_->chain, nullptr);
  EXPECT_EQ(err_->chain->code, 0x72000040u) << "the cause stays in the chain";
}

TEST_F(ProgramLaunchTest, WithoutHeapNothingIsLaunched) {
  const std::string arguments = ReportArgument();
  {
    plat::testing::HeapFailureScope no_heap(0);
    EXPECT_EQ(PlatRunProgramAndWait(ZYK_EXIT_WITH, arguments.c_str(), &exit_code_, err_), 0);
  }
  EXPECT_EQ(exit_code_, 2u);
  EXPECT_EQ(ErrGetCode(err_), 0x73000021u);
  EXPECT_FALSE(fs::exists(Report()));

  // Only the last conversion buffer missing: the first ones are freed, nothing starts.
  ErrClear(err_);
  {
    plat::testing::HeapFailureScope one_left(1);
    EXPECT_EQ(PlatRunProgramAndWait(ZYK_EXIT_WITH, arguments.c_str(), &exit_code_, err_), 0);
  }
  EXPECT_EQ(ErrGetCode(err_), 0x73000021u);
  EXPECT_FALSE(fs::exists(Report()));
}

}  // namespace
