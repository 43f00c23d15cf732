// Bounded copy and compare helpers that report misuse (null arguments, overlapping buffers,
// zero lengths, failed allocations) to a caller-supplied callback instead of crashing.
#pragma once

#include <cstdint>

// Called as report(user, code, 0, line) for each misuse.
using SafeReportFn = void (*)(std::uint64_t user, std::uint32_t code, std::uint32_t zero,
                              std::uint32_t line);

// May be null, and its function may be null: nothing is reported then.
struct SafeReportContext {
  std::uint64_t user;
  SafeReportFn report;
};

// Report codes.
inline constexpr std::uint32_t kSafeZeroLength = 1;
inline constexpr std::uint32_t kSafeAllocationFailed = 3;
inline constexpr std::uint32_t kSafeNullArgument = 23;
inline constexpr std::uint32_t kSafeOverlap = 24;

// strcpy; the same address for both returns the destination. Null (line 74) or overlapping
// buffers (line 84) give null.
char* SafeStrCpy(char* destination, const char* source, const SafeReportContext* report);
// strncpy with its zero padding. A count of 0 reports 1 (line 125) and returns the
// destination untouched; null (line 138) or overlapping buffers (line 152) give null.
char* SafeStrNCpy(char* destination, const char* source, std::uint32_t count,
                  const SafeReportContext* report);
// strcmp with a null side read as "" (reported: lines 239 both, 245 first, 251 second).
int SafeStrCmp(const char* a, const char* b, const SafeReportContext* report);
// strlen; null gives 0 (line 300).
std::uint32_t SafeStrLen(const char* text, const SafeReportContext* report);
// strstr; a null argument gives null (line 401).
const char* SafeStrStr(const char* haystack, const char* needle, const SafeReportContext* report);
// memcpy; a count of 0 or the same address returns the destination. Null (line 486) or
// overlapping buffers (line 494) give null.
void* SafeMemCpy(void* destination, const void* source, std::uint32_t count,
                 const SafeReportContext* report);
// memcmp; a count of 0 gives 0. Null sides: both 0 (line 575), first -1 (581), second 1 (587).
int SafeMemCmp(const void* a, const void* b, std::uint32_t count, const SafeReportContext* report);
// memset; a count of 0 gives null, and so does a null destination (line 632).
void* SafeMemSet(void* destination, std::uint8_t byte, std::uint32_t count,
                 const SafeReportContext* report);
// A copy on the platform heap, released with SafeFree; null source (line 652) or a failed
// allocation (code 3, line 664) give null.
char* SafeStrDup(const char* source, const SafeReportContext* report);
void SafeFree(void* block);
