// Texts that the code under test hands out as new copies on the tracked heap.
#pragma once

#include <string>

#include "services/core/tracked_heap.h"

namespace zyk::test {

// The text as a string, its copy freed; "(none)" for no text.
inline std::string Take(char* text) {
  if (text == nullptr) return "(none)";
  std::string copy = text;
  TrackedFree(text);
  return copy;
}

}  // namespace zyk::test
