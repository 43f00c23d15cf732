#include "services/core/safe_string.h"

#include <cstring>

#include "platform/heap.h"

namespace {

void Report(const SafeReportContext* report, std::uint32_t code, std::uint32_t line) {
  if (report != nullptr && report->report != nullptr) report->report(report->user, code, 0, line);
}

// Whether [a, a + count) and [b, b + count) share a byte. Compared as integers: the
// buffers may belong to different objects.
bool Overlap(const void* a, const void* b, std::size_t count) {
  const auto x = reinterpret_cast<std::uintptr_t>(a);
  const auto y = reinterpret_cast<std::uintptr_t>(b);
  return x < y ? y - x < count : x - y < count;
}

}  // namespace

char* SafeStrCpy(char* destination, const char* source, const SafeReportContext* report) {
  if (destination == nullptr || source == nullptr) {
    Report(report, kSafeNullArgument, 74);
    return nullptr;
  }
  if (destination == source) return destination;
  const std::size_t count = std::strlen(source) + 1;
  if (Overlap(destination, source, count)) {
    Report(report, kSafeOverlap, 84);
    return nullptr;
  }
  return static_cast<char*>(std::memcpy(destination, source, count));
}

char* SafeStrNCpy(char* destination, const char* source, std::uint32_t count,
                  const SafeReportContext* report) {
  if (count == 0) {
    Report(report, kSafeZeroLength, 125);
    return destination;
  }
  if (destination == nullptr || source == nullptr) {
    Report(report, kSafeNullArgument, 138);
    return nullptr;
  }
  // The source is read no further than `count` bytes, as strncpy reads it.
  const auto* nul = static_cast<const char*>(std::memchr(source, '\0', count));
  const std::size_t copied = nul != nullptr ? static_cast<std::size_t>(nul - source) + 1 : count;
  if (Overlap(destination, source, copied)) {
    Report(report, kSafeOverlap, 152);
    return nullptr;
  }
  // The padding may cover source bytes already copied, which strncpy leaves undefined.
  std::memcpy(destination, source, copied);
  if (count > copied) std::memset(destination + copied, 0, count - copied);
  return destination;
}

int SafeStrCmp(const char* a, const char* b, const SafeReportContext* report) {
  if (a == nullptr && b == nullptr) {
    Report(report, kSafeNullArgument, 239);
    return 0;
  }
  if (a == nullptr) {
    Report(report, kSafeNullArgument, 245);
    a = "";
  } else if (b == nullptr) {
    Report(report, kSafeNullArgument, 251);
    b = "";
  }
  return std::strcmp(a, b);
}

std::uint32_t SafeStrLen(const char* text, const SafeReportContext* report) {
  if (text == nullptr) {
    Report(report, kSafeNullArgument, 300);
    return 0;
  }
  return static_cast<std::uint32_t>(std::strlen(text));
}

const char* SafeStrStr(const char* haystack, const char* needle, const SafeReportContext* report) {
  if (haystack == nullptr || needle == nullptr) {
    Report(report, kSafeNullArgument, 401);
    return nullptr;
  }
  return std::strstr(haystack, needle);
}

void* SafeMemCpy(void* destination, const void* source, std::uint32_t count,
                 const SafeReportContext* report) {
  if (count == 0) return destination;
  if (destination == nullptr || source == nullptr) {
    Report(report, kSafeNullArgument, 486);
    return nullptr;
  }
  if (destination == source) return destination;
  if (Overlap(destination, source, count)) {
    Report(report, kSafeOverlap, 494);
    return nullptr;
  }
  return std::memcpy(destination, source, count);
}

int SafeMemCmp(const void* a, const void* b, std::uint32_t count, const SafeReportContext* report) {
  if (count == 0) return 0;
  if (a == nullptr && b == nullptr) {
    Report(report, kSafeNullArgument, 575);
    return 0;
  }
  if (a == nullptr) {
    Report(report, kSafeNullArgument, 581);
    return -1;
  }
  if (b == nullptr) {
    Report(report, kSafeNullArgument, 587);
    return 1;
  }
  return std::memcmp(a, b, count);
}

void* SafeMemSet(void* destination, std::uint8_t byte, std::uint32_t count,
                 const SafeReportContext* report) {
  if (count == 0) return nullptr;
  if (destination == nullptr) {
    Report(report, kSafeNullArgument, 632);
    return nullptr;
  }
  return std::memset(destination, byte, count);
}

char* SafeStrDup(const char* source, const SafeReportContext* report) {
  if (source == nullptr) {
    Report(report, kSafeNullArgument, 652);
    return nullptr;
  }
  const std::size_t size = std::strlen(source) + 1;
  auto* copy = static_cast<char*>(plat::HeapAlloc(size, false));
  if (copy == nullptr) {
    Report(report, kSafeAllocationFailed, 664);
    return nullptr;
  }
  return static_cast<char*>(std::memcpy(copy, source, size));
}

void SafeFree(void* block) {
  plat::HeapFree(block);
}
