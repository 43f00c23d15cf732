// Test vectors written as hex or as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zyk::test {

inline std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::vector<std::uint8_t> FromText(const std::string& text) {
  return {text.begin(), text.end()};
}

}  // namespace zyk::test
