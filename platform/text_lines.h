// Lines and blanks of the small text files the stand-ins read (registry editor files, the
// XDG files).
#pragma once

#include <string_view>
#include <vector>

namespace plat {

// The lines of `text`, split at each "\n" (a "\r" before it stays with the line); a line
// break at the very end starts no further line.
std::vector<std::string_view> SplitLines(std::string_view text);

// `text` without the spaces, tabs and carriage returns around it.
std::string_view TrimBlanks(std::string_view text);

}  // namespace plat
