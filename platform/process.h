// Starting a program and waiting for it: the stand-in for ShellExecuteExW ("open", process
// handle kept) with WaitForSingleObject and GetExitCodeProcess.
//
// The program is started directly (posix_spawn): no shell and no PATH search. Paths are in
// Windows form: every "\" is read as "/", and drive-letter and UNC paths fail with 3 and 53.
// The child gets default signal dispositions, an empty signal mask, the caller's
// environment, and only descriptors that are not close-on-exec.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct ProcessHandle {
  int pid = -1;
};

// The arguments of a command-line tail as the Windows C runtime (the 2008 and later rules)
// splits it: blanks and tabs separate arguments outside quotes; 2n backslashes before a
// quote give n backslashes and the quote toggles quoting; 2n+1 backslashes before a quote
// give n backslashes and a literal quote; other backslashes are literal; inside quotes ""
// gives one literal quote and the quoting goes on.
std::vector<std::u16string> SplitCommandLine(std::u16string_view command_line);

// Starts `file` with the arguments split from `parameters` (null or empty for none), with
// `directory` as working directory (null or empty: the caller's). A relative `file` names a
// file below the caller's working directory, whatever `directory` is. Returns 0 with the
// running process in *out, or a Windows error number (also the thread's last error): 2 no
// such file, 3 no such folder, 5 not executable, 193 not a program, 1113 bad text.
std::uint32_t ProcessStart(const char16_t* file, const char16_t* parameters,
                           const char16_t* directory, ProcessHandle* out);

// Waits without a time limit for the process to end, reads its exit code and releases the
// handle. A program ended by a signal reports 128 + the signal number, as shells do.
// Returns 0 or a Windows error number.
std::uint32_t ProcessWait(ProcessHandle* handle, std::uint32_t* exit_code);

}  // namespace plat
