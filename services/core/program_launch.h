// Starting a program and waiting for its exit code (unit 0x400B), as the installer launch
// needs it.
#pragma once

#include <cstdint>

struct ErrorRecord;

// Starts the program at `path` (UTF-8) with `arguments` (a UTF-8 command-line tail, or null)
// in the program's folder, waits for it without a time limit and returns 1 with its exit
// code in *exit_code. On failure returns 0 with *exit_code 2: a null path or exit-code
// pointer is 0x70000001; a program that cannot be started (or whose texts are not valid
// UTF-8) is 0x730000A9 with the Windows error as sub-code. The record is not cleared.
int PlatRunProgramAndWait(const char* path, const char* arguments, std::uint32_t* exit_code,
                          ErrorRecord* err);
