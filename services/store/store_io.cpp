#include "services/store/store_io.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/store/current_session.h"

namespace {

constexpr std::uint16_t kLineNoPath = 94;
constexpr std::uint16_t kLinePathTooLong = 99;
constexpr std::uint16_t kLineConversion = 1016;
constexpr std::uint16_t kLineBuiltTooLong = 1017;
constexpr std::uint16_t kLineRenameFrom = 1013;
constexpr std::uint16_t kLineRenameTo = 1014;

// A name placed inside a folder must stay inside it.
bool IsOnePathComponent(std::u16string_view name) {
  if (name == u"." || name == u"..") return false;
  return name.find_first_of(std::u16string_view(u"/\\:\0", 4)) == std::u16string_view::npos;
}

int CopyOut(const std::u16string& path, char16_t* out, std::uint32_t capacity,
            std::uint16_t unit_id, std::uint16_t line, ErrorRecord* err) {
  const auto needed = static_cast<std::uint64_t>(path.size()) + 1;
  if (needed > capacity) {
    if (out != nullptr && capacity > 0) out[0] = u'\0';
    return ErrSet(err, err::kBufferTooSmall, static_cast<std::uint32_t>(needed), unit_id, line);
  }
  std::memcpy(out, path.data(), path.size() * sizeof(char16_t));
  out[path.size()] = u'\0';
  return 1;
}

}  // namespace

const char* StoreTypeName(std::uint32_t type) {
  const StoreTypeRow* row = StoreTypeRowOf(type);
  return row != nullptr ? row->path_name : "unknown";
}

bool StoreTypeTakesName(std::uint32_t type) {
  const StoreTypeRow* row = StoreTypeRowOf(type);
  return row != nullptr && row->takes_name;
}

std::uint32_t StoreTextToWide(const char* text, std::uint32_t limit, std::u16string* out) {
  out->clear();
  if (text == nullptr) {
    win::SetLastError(win::kInvalidParameter);
    return win::kInvalidParameter;
  }
  const std::size_t length = std::strlen(text);
  if (length == 0) return win::kSuccess;
  if (limit == 0 || length > UINT32_MAX) {
    win::SetLastError(win::kInsufficientBuffer);
    return win::kInsufficientBuffer;
  }
  // UTF-16 never needs more units than UTF-8 has bytes.
  std::u16string wide(length < limit ? length : limit, u'\0');
  std::uint32_t count = 0;
  const std::uint32_t error =
      plat::Utf8ToUtf16(text, static_cast<std::uint32_t>(length), wide.data(),
                        static_cast<std::uint32_t>(wide.size()), &count);
  if (error != win::kSuccess) return error;
  wide.resize(count);
  *out = std::move(wide);
  return win::kSuccess;
}

int StoreRenamePaths(const char* old_path, const char* new_path, std::u16string* from,
                     std::u16string* to, ErrorRecord* err) {
  if (const auto error = StoreTextToWide(old_path, kStoreTextLimit, from)) {
    return ErrSetCallout(err, err::kFileRename, error, unit::kStoreIo, kLineRenameFrom);
  }
  if (const auto error = StoreTextToWide(new_path, kStoreTextLimit, to)) {
    return ErrSetCallout(err, err::kFileRename, error, unit::kStoreIo, kLineRenameTo);
  }
  return 1;
}

int StorePathGet(char16_t* out, std::uint32_t capacity, std::uint32_t type, std::uint32_t id,
                 ErrorRecord* err) {
  const WidePath path = SessionGetStorePath(type, id, err);
  if (path.empty()) {
    if (out != nullptr && capacity > 0) out[0] = u'\0';
    return ErrSet(err, err::kNoStorePath, (type << 16) | id, unit::kStorePaths, kLineNoPath);
  }
  return CopyOut(path, out, capacity, unit::kStorePaths, kLinePathTooLong, err);
}

int BuildStoragePath(char16_t* out, std::uint32_t capacity, std::uint32_t type, const char* folder,
                     const char* name, ErrorRecord* err) {
  if (out != nullptr && capacity > 0) out[0] = u'\0';
  std::u16string wide_name;
  if (name != nullptr) {
    if (const auto error = StoreTextToWide(name, kStoreTextLimit, &wide_name)) {
      return ErrSetCallout(err, err::kPathGeneration, error, unit::kStorePathBuild,
                           kLineConversion);
    }
  } else {
    plat::Utf8ToUtf16(StoreTypeName(type), &wide_name);
  }

  std::u16string wide_folder;
  if (folder != nullptr) {
    if (const auto error = StoreTextToWide(folder, kStoreTextLimit, &wide_folder)) {
      return ErrSetCallout(err, err::kPathGeneration, error, unit::kStorePathBuild,
                           kLineConversion);
    }
  } else {
    char16_t stored[kStorePathCapacity];
    if (!StorePathGet(stored, kStorePathCapacity, type, 0, err)) return 0;
    wide_folder = stored;
  }

  std::u16string path = wide_folder;
  const StoreTypeRow* row = StoreTypeRowOf(type);
  if (row != nullptr && row->takes_name) {
    if (name != nullptr && !wide_folder.empty() && !IsOnePathComponent(wide_name)) {
      return ErrSetCallout(err, err::kPathGeneration, win::kInvalidName, unit::kStorePathBuild,
                           kLineConversion);
    }
    path += wide_name;
    // ASCII, so each character is one unit.
    for (const char* c = row->name_extension; *c != '\0'; ++c) path += static_cast<char16_t>(*c);
  }
  return CopyOut(path, out, capacity, unit::kStorePathBuild, kLineBuiltTooLong, err);
}
