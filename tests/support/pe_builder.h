// Small, valid PE images for the tests: a headers block, a code section holding one "ret"
// and, when asked, a resource section holding a version resource. The layout is fixed so
// that tests can corrupt chosen fields by offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zyk::test {

struct PeSpec {
  bool pe32_plus = true;
  // A resource section with RT_VERSION / 1 / 0x409 holding VS_VERSIONINFO with this fixed
  // file version (major, minor, build, revision).
  bool with_version = true;
  std::uint16_t version[4] = {1, 2, 3, 4};
  // A resource section holding only an RT_MANIFEST resource instead of the version.
  bool other_resource_only = false;
};

struct PeImage {
  std::vector<std::uint8_t> bytes;
  std::uint32_t optional_header = 0;  // file offset of the optional header
  std::uint32_t section_table = 0;
  std::uint32_t code = 0;           // file offset of the code section's data
  std::uint32_t resources = 0;      // file offset of the resource root directory (0: none)
  std::uint32_t version_block = 0;  // file offset of VS_VERSIONINFO (0: none)
};

PeImage BuildPe(const PeSpec& spec = {});

// Writes `bytes` to `path`; true on success.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadFile(const std::string& path);

// Little-endian stores into an image.
void Put16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value);
void Put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value);
std::uint32_t Get32(const std::vector<std::uint8_t>& bytes, std::size_t offset);

}  // namespace zyk::test
