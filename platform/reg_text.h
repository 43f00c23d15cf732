// Registry files in the text form of the Windows registry editor, "REGEDIT4" and "Windows
// Registry Editor Version 5.00", read into a list of edits (plat::testing::RegistryLoad
// applies them to the emulated registry).
//
// Read: the header line; "[key]" (created with its parents) and "[-key]" (deleted with its
// subkeys), the key as a hive name (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER,
// HKEY_CLASSES_ROOT, HKEY_USERS, or HKLM, HKCU, HKCR, HKU) and a path; values as
// "name"= or @= (the default value) followed by "text" (REG_SZ, with \" and \\ escapes),
// dword:<hex>, hex:<bytes> (REG_BINARY), hex(<type>):<bytes> (any type: 0 none,
// 2 REG_EXPAND_SZ, 4 and 5 dwords, 7 REG_MULTI_SZ, b REG_QWORD) or - (the value deleted);
// bytes as two-digit hex separated by commas, continued on the next line after a "\";
// blank lines and lines starting with ";". In a REGEDIT4 file the bytes of hex(2) and
// hex(7) are 8-bit text and are stored as UTF-16LE, as the newer form has them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace plat {

struct RegTextEdit {
  enum class Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue };
  Kind kind;
  RegHive hive;
  std::string path;
  std::string name;  // the value's name, "" for the default value
  RegValue value;
};

// 0 with the edits in file order, or the 1-based number of the first line that cannot be
// read, with *edits left empty.
std::uint32_t ParseRegText(std::string_view text, std::vector<RegTextEdit>* edits);

}  // namespace plat

// Test seams: production code never calls these.
namespace plat::testing {

// Applies a registry editor file (REGEDIT4 or version 5.00) through the test seams of
// platform/registry.h. 0, or the 1-based number of the first line that cannot be read, with
// nothing applied.
std::uint32_t RegistryLoad(std::string_view reg_text);

}  // namespace plat::testing
