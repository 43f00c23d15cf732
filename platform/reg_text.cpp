#include "platform/reg_text.h"

#include <optional>

#include "platform/text_codec.h"
#include "platform/text_lines.h"

namespace plat {
namespace {

struct HiveName {
  std::string_view name;
  RegHive hive;
};

constexpr HiveName kHiveNames[] = {
    {"HKEY_LOCAL_MACHINE", RegHive::kLocalMachine},
    {"HKLM", RegHive::kLocalMachine},
    {"HKEY_CURRENT_USER", RegHive::kCurrentUser},
    {"HKCU", RegHive::kCurrentUser},
    {"HKEY_CLASSES_ROOT", RegHive::kClassesRoot},
    {"HKCR", RegHive::kClassesRoot},
    {"HKEY_USERS", RegHive::kUsers},
    {"HKU", RegHive::kUsers},
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to `max_digits` hex digits and nothing else.
std::optional<std::uint32_t> HexNumber(std::string_view text, std::size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    const int digit = HexValue(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// A quoted text at the start of `text`, its escapes undone; `text` moves behind the quote.
std::optional<std::string> Quoted(std::string_view* text) {
  if (text->empty() || text->front() != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < text->size(); ++i) {
    const char c = (*text)[i];
    if (c == '"') {
      text->remove_prefix(i + 1);
      return value;
    }
    if (c == '\\') {
      if (i + 1 >= text->size()) return std::nullopt;
      const char escaped = (*text)[++i];
      if (escaped != '\\' && escaped != '"') return std::nullopt;
      value += escaped;
    } else {
      value += c;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> HexBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  text = TrimBlanks(text);
  if (text.empty()) return bytes;
  while (true) {
    const auto comma = text.find(',');
    const auto byte = HexNumber(TrimBlanks(text.substr(0, comma)), 2);
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*byte));
    if (comma == std::string_view::npos) return bytes;
    text.remove_prefix(comma + 1);
  }
}

std::vector<std::uint8_t> Utf16Le(const std::u16string& wide) {
  std::vector<std::uint8_t> bytes;
  for (const char16_t unit : wide) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

struct Section {
  bool open = false;
  bool deleted = false;
  RegHive hive = RegHive::kLocalMachine;
  std::string path;
};

bool ParseKeyLine(std::string_view line, Section* section, std::vector<RegTextEdit>* edits) {
  const auto close = line.rfind(']');
  if (close == std::string_view::npos || !TrimBlanks(line.substr(close + 1)).empty()) return false;
  std::string_view key = line.substr(1, close - 1);
  const bool deleted = !key.empty() && key.front() == '-';
  if (deleted) key.remove_prefix(1);
  const auto separator = key.find('\\');
  const std::string_view hive_name = key.substr(0, separator);
  const HiveName* hive = nullptr;
  for (const HiveName& candidate : kHiveNames) {
    if (candidate.name == hive_name) hive = &candidate;
  }
  if (hive == nullptr) return false;
  std::string path(separator == std::string_view::npos ? std::string_view()
                                                       : key.substr(separator + 1));
  while (!path.empty() && path.back() == '\\') path.pop_back();
  if (deleted && path.empty()) return false;  // a whole hive is never deleted
  *section = Section{true, deleted, hive->hive, path};
  edits->push_back(
      RegTextEdit{deleted ? RegTextEdit::Kind::kDeleteKey : RegTextEdit::Kind::kCreateKey,
                  hive->hive,
                  path,
                  {},
                  {}});
  return true;
}

bool ParseData(std::string_view data, bool regedit4, RegTextEdit* edit) {
  if (data == "-") {
    edit->kind = RegTextEdit::Kind::kDeleteValue;
    return true;
  }
  edit->kind = RegTextEdit::Kind::kSetValue;
  if (!data.empty() && data.front() == '"') {
    const std::optional<std::string> text = Quoted(&data);
    if (!text || !TrimBlanks(data).empty()) return false;
    edit->value = RegStringValue(*text);
    return true;
  }
  if (StartsWith(data, "dword:")) {
    const auto number = HexNumber(TrimBlanks(data.substr(6)), 8);
    if (!number) return false;
    edit->value = RegDwordValue(*number);
    return true;
  }
  std::uint32_t type = kRegBinary;
  if (StartsWith(data, "hex:")) {
    data.remove_prefix(4);
  } else if (StartsWith(data, "hex(")) {
    const auto close = data.find("):");
    if (close == std::string_view::npos) return false;
    const auto number = HexNumber(data.substr(4, close - 4), 8);
    if (!number) return false;
    type = *number;
    data.remove_prefix(close + 2);
  } else {
    return false;
  }
  std::optional<std::vector<std::uint8_t>> bytes = HexBytes(data);
  if (!bytes) return false;
  if (regedit4 && (type == kRegExpandSz || type == kRegMultiSz)) {
    std::u16string wide;
    const std::string narrow(bytes->begin(), bytes->end());
    if (!narrow.empty() && Utf8ToUtf16(narrow, &wide) != 0) return false;
    *bytes = Utf16Le(wide);
  }
  edit->value = RegValue{type, std::move(*bytes)};
  return true;
}

}  // namespace

std::uint32_t ParseRegText(std::string_view text, std::vector<RegTextEdit>* edits) {
  edits->clear();
  if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::vector<std::string_view> lines = SplitLines(text);
  std::vector<RegTextEdit> parsed;
  std::optional<bool> regedit4;  // set by the header
  Section section;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const auto line_number = static_cast<std::uint32_t>(index + 1);
    const std::string_view line = TrimBlanks(lines[index]);
    if (line.empty() || line.front() == ';') continue;
    if (!regedit4) {
      if (line == "REGEDIT4") {
        regedit4 = true;
      } else if (line == "Windows Registry Editor Version 5.00") {
        regedit4 = false;
      } else {
        return line_number;
      }
      continue;
    }
    if (line.front() == '[') {
      if (!ParseKeyLine(line, &section, &parsed)) return line_number;
      continue;
    }
    if (!section.open || section.deleted) return line_number;
    RegTextEdit edit{RegTextEdit::Kind::kSetValue, section.hive, section.path, {}, {}};
    std::string_view rest = line;
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else {
      std::optional<std::string> name = Quoted(&rest);
      if (!name) return line_number;
      edit.name = std::move(*name);
    }
    rest = TrimBlanks(rest);
    if (rest.empty() || rest.front() != '=') return line_number;
    std::string data(TrimBlanks(rest.substr(1)));
    // Byte lists go on over the following lines after a trailing backslash.
    while (StartsWith(data, "hex") && !data.empty() && data.back() == '\\') {
      data.pop_back();
      if (++index >= lines.size()) return line_number;
      data += TrimBlanks(lines[index]);
    }
    if (!ParseData(data, *regedit4, &edit)) return line_number;
    parsed.push_back(std::move(edit));
  }
  if (!regedit4) return 1;
  *edits = std::move(parsed);
  return 0;
}

namespace testing {

std::uint32_t RegistryLoad(std::string_view reg_text) {
  std::vector<RegTextEdit> edits;
  if (const std::uint32_t bad_line = ParseRegText(reg_text, &edits)) return bad_line;
  for (const RegTextEdit& edit : edits) {
    switch (edit.kind) {
      case RegTextEdit::Kind::kCreateKey:
        RegistrySet(edit.hive, edit.path, nullptr, {});
        break;
      case RegTextEdit::Kind::kDeleteKey:
        RegistryDeleteKey(edit.hive, edit.path);
        break;
      case RegTextEdit::Kind::kSetValue:
        RegistrySet(edit.hive, edit.path, edit.name.c_str(), edit.value);
        break;
      case RegTextEdit::Kind::kDeleteValue:
        RegistryDeleteValue(edit.hive, edit.path, edit.name);
        break;
    }
  }
  return 0;
}

}  // namespace testing
}  // namespace plat
