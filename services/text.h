// String, parsing and path helpers of the plain-function layers (unit 33). Strings are
// NUL-terminated UTF-8; new strings come from the tracked heap and belong to the caller.
#pragma once

#include <cstdint>

struct ErrorRecord;

// A new copy of `source` (zero-filled, length + 1 bytes) in *out; null arguments give
// 0x72000003.
int PlatStrDup(const char* source, char** out, ErrorRecord* err);
