#include "services/core/program_launch.h"

#include "platform/process.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/memory.h"
#include "services/core/text.h"

namespace {

constexpr std::uint32_t kFailedExitCode = 2;
constexpr std::uint32_t kDirectoryCapacity = 260;

// 0 with *out a new NUL-terminated UTF-16 copy (null for an empty text), or the Windows
// error of a failed conversion. *allocation_failed tells a failed allocation, whose error
// is then in `err`.
std::uint32_t ToUtf16(const char* text, char16_t** out, bool* allocation_failed, ErrorRecord* err) {
  *out = nullptr;
  const std::uint32_t length = PlatStrLen(text);
  if (length == 0) return 0;
  std::uint32_t count = 0;
  if (const auto error = plat::Utf8ToUtf16(text, length, nullptr, 0, &count)) return error;
  auto* buffer = static_cast<char16_t*>(MemAllocZero((count + 1) * sizeof(char16_t), err));
  if (buffer == nullptr) {
    *allocation_failed = true;
    return 0;
  }
  if (const auto error = plat::Utf8ToUtf16(text, length, buffer, count, &count)) {
    MemFree(buffer);
    return error;
  }
  *out = buffer;
  return 0;
}

}  // namespace

int PlatRunProgramAndWait(const char* path, const char* arguments, std::uint32_t* exit_code,
                          ErrorRecord* err) {
  if (exit_code != nullptr) *exit_code = kFailedExitCode;
  if (path == nullptr || exit_code == nullptr) {
    return ErrSet(err, err::kBadParameter, 0, unit::kLaunch, 10001);
  }
  // The folder is held to the Windows path limit; a longer one cannot be launched from.
  char directory[kDirectoryCapacity];
  if (!PlatDirectoryOf(path, directory, sizeof directory, err)) {
    return ErrSetCallout(err, err::kExecutionFailure, win::kFilenameTooLong, unit::kLaunch, 10002);
  }

  char16_t* wide_path = nullptr;
  char16_t* wide_arguments = nullptr;
  char16_t* wide_directory = nullptr;
  bool allocation_failed = false;
  std::uint32_t error = ToUtf16(path, &wide_path, &allocation_failed, err);
  if (error == 0 && !allocation_failed && arguments != nullptr) {
    error = ToUtf16(arguments, &wide_arguments, &allocation_failed, err);
  }
  if (error == 0 && !allocation_failed) {
    error = ToUtf16(directory, &wide_directory, &allocation_failed, err);
  }

  int result = 0;
  if (!allocation_failed) {
    plat::ProcessHandle process;
    if (error == 0) {
      // An empty path converts to no text at all; the start then fails as for a missing file.
      static constexpr char16_t kNone[] = u"";
      error = plat::ProcessStart(wide_path != nullptr ? wide_path : kNone, wide_arguments,
                                 wide_directory, &process);
    }
    std::uint32_t code = 0;
    if (error == 0) error = plat::ProcessWait(&process, &code);
    if (error == 0) {
      *exit_code = code;
      result = 1;
    } else {
      ErrSetCallout(err, err::kExecutionFailure, error, unit::kLaunch, 10002);
    }
  }
  MemFree(wide_path);
  MemFree(wide_arguments);
  MemFree(wide_directory);
  return result;
}
