#include "client/sync_manifest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "services/core/byte_buffer.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/hex_digits.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"
#include "services/crypto/big_int.h"
#include "services/store/current_session.h"
#include "services/store/store_io.h"

namespace {

constexpr ErrorSite kSite{0x2006};

constexpr std::uint32_t kBadVersion = 0x6000000A;
constexpr std::uint32_t kBadManifest = 0x6000000B;

constexpr std::uint16_t kLineReadFailed = 461;
constexpr std::uint16_t kLineVersion = 493;
constexpr std::uint16_t kLineDigestKind = 541;
constexpr std::uint16_t kLineDigestLength = 563;
constexpr std::uint16_t kLineEntry = 616;
constexpr std::uint16_t kLineParentPath = 617;
constexpr std::uint16_t kLineSizeTooLarge = 618;
constexpr std::uint16_t kLineUnreadable = 623;
constexpr std::uint16_t kLineGetPath = 703;
constexpr std::uint16_t kLineGetDigest = 751;
constexpr std::uint16_t kLineGetExtra = 801;

constexpr std::uint32_t kGrowth = 10;
constexpr std::uint32_t kFieldCount = 6;
// 2^128 - 1 has 39 decimal digits: a longer number is refused before it is read.
constexpr std::size_t kSizeDigitsMax = 39;

void EntryFree(SyncManifestEntry* entry) {
  if (entry == nullptr) return;
  TrackedFree(entry->path);
  BufferFree(&entry->size, nullptr);
  TrackedFree(entry->digest);
  TrackedFree(entry->extra);
  TrackedFree(entry);
}

int CopyText(std::string_view text, char** out, ErrorRecord* err) {
  auto* copy = static_cast<char*>(TrackedAlloc(static_cast<std::uint32_t>(text.size()) + 1, err));
  if (copy == nullptr) return 0;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  *out = copy;
  return 1;
}

// Big-endian bytes of `value` into a new buffer, minimal length (one byte for zero).
int BytesOf(const BigInt* value, ByteBuffer** out, ErrorRecord* err) {
  const std::uint32_t count = BigIntGetByteLength(value);
  auto* data = static_cast<std::uint8_t*>(TrackedAlloc(count, err));
  if (data == nullptr) return 0;
  if (BigIntToBytes(value, data) != 0 || !BufferSet(out, data, count, count, err)) {
    TrackedFree(data);
    return 0;
  }
  return 1;
}

bool HasParentComponent(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

int ReadPath(std::string_view field, SyncManifestEntry* entry, ErrorRecord* err) {
  char* path = nullptr;
  if (!CopyText(field, &path, err) || !PlatStrTrim(&path, err)) {
    TrackedFree(path);
    return kSite.Fail(kBadManifest, kLineEntry, err);
  }
  if (path[0] == '\0') {
    TrackedFree(path);
    return 1;
  }
  entry->path = path;
  if (HasParentComponent(path)) return kSite.Fail(kBadManifest, kLineParentPath, err);
  return 1;
}

// The entry's size and the manifest's total so far; a size that is not decimal digits is
// zero and adds nothing.
int ReadSize(std::string_view field, SyncManifestEntry* entry, BigInt* total, bool* counted,
             ErrorRecord* err) {
  const bool decimal = field.find_first_not_of("0123456789") == std::string_view::npos;
  std::string_view digits = field;
  if (decimal) {
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > kSizeDigitsMax) return kSite.Fail(kBadManifest, kLineSizeTooLarge, err);
  }
  char text[kSizeDigitsMax + 1] = {};
  if (decimal) std::memcpy(text, digits.data(), digits.size());
  BigInt size{};
  if (BigIntInit(&size) != 0) return kSite.Fail(kBadManifest, kLineEntry, err);
  int result = 1;
  if (BigIntFromText(&size, text, 10) != 0) {
    result = kSite.Fail(kBadManifest, kLineEntry, err);
  } else if (BigIntGetByteLength(&size) > kManifestSizeBytesMax) {
    result = kSite.Fail(kBadManifest, kLineSizeTooLarge, err);
  } else if (!BytesOf(&size, &entry->size, err) || BigIntAdd(total, &size, total) != 0) {
    result = kSite.Fail(kBadManifest, kLineEntry, err);
  } else {
    *counted = true;
  }
  BigIntClear(&size);
  return result;
}

int ReadDigest(std::string_view field, SyncManifestEntry* entry, ErrorRecord* err) {
  const std::size_t expected = entry->digest_kind == kDigestKindSha1 ? 40 : 32;
  if (field.size() != expected) return kSite.Fail(kBadManifest, kLineDigestLength, err);
  const auto length = static_cast<std::uint32_t>(expected / 2);
  auto* digest = static_cast<std::uint8_t*>(TrackedAlloc(length, err));
  if (digest == nullptr) return kSite.Fail(kBadManifest, kLineEntry, err);
  for (std::uint32_t i = 0; i < length; ++i) {
    digest[i] = static_cast<std::uint8_t>(HexDigitValue(field[2 * i]) << 4 |
                                          HexDigitValue(field[2 * i + 1]));
  }
  entry->digest = digest;
  entry->digest_length = length;
  return 1;
}

int ReadField(std::uint32_t position, std::string_view field, SyncManifestEntry* entry,
              BigInt* total, bool* counted, ErrorRecord* err) {
  switch (position) {
    case 0:
      return ReadPath(field, entry, err);
    case 1:
      return ReadSize(field, entry, total, counted, err);
    case 2:
      if (field == "sha1") {
        entry->digest_kind = kDigestKindSha1;
      } else if (field == "md5") {
        entry->digest_kind = kDigestKindMd5;
      } else {
        return kSite.Fail(kBadManifest, kLineDigestKind, err);
      }
      return 1;
    case 3:
      return ReadDigest(field, entry, err);
    case 4:
      entry->flag = field == "yes" ? 1 : 0;
      return 1;
    default:
      if (!CopyText(field, &entry->extra, err)) return kSite.Fail(kBadManifest, kLineEntry, err);
      return 1;
  }
}

int ParseEntry(std::string_view line, SyncManifestEntry** out, BigInt* total, bool* counted,
               ErrorRecord* err) {
  auto* entry = static_cast<SyncManifestEntry*>(TrackedAllocZero(sizeof(SyncManifestEntry), err));
  if (entry == nullptr) return kSite.Fail(kBadManifest, kLineEntry, err);
  bool any_field = false;
  std::uint32_t position = 0;
  std::size_t start = 0;
  int ok = 1;
  while (ok && position < kFieldCount && start <= line.size()) {
    std::size_t end = line.find(';', start);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view field = line.substr(start, end - start);
    if (!field.empty()) {
      ok = ReadField(position, field, entry, total, counted, err);
      // A path of blanks alone is no path.
      any_field = any_field || position != 0 || entry->path != nullptr;
    }
    ++position;
    start = end + 1;
  }
  if (ok && (!any_field || (entry->digest_kind == kDigestKindSha1 && entry->digest == nullptr))) {
    ok = kSite.Fail(kBadManifest, kLineEntry, err);
  }
  if (!ok) {
    EntryFree(entry);
    return 0;
  }
  *out = entry;
  return 1;
}

int Append(SyncManifest* manifest, SyncManifestEntry* entry, ErrorRecord* err) {
  if (manifest->entry_count == manifest->capacity) {
    const std::uint32_t capacity = manifest->capacity + kGrowth;
    auto* entries = static_cast<SyncManifestEntry**>(
        TrackedAllocZero(capacity * static_cast<std::uint32_t>(sizeof(SyncManifestEntry*)), err));
    if (entries == nullptr) return 0;
    if (manifest->entry_count > 0) {
      std::memcpy(entries, manifest->entries, manifest->entry_count * sizeof(SyncManifestEntry*));
    }
    TrackedFree(manifest->entries);
    manifest->entries = entries;
    manifest->capacity = capacity;
  }
  manifest->entries[manifest->entry_count++] = entry;
  return 1;
}

int ParseLines(std::string_view text, SyncManifest* manifest, BigInt* total, bool* counted,
               ErrorRecord* err) {
  bool versioned = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '\r' || line[0] == '#' || line[0] == ';') continue;
    if (!versioned) {
      if (line != "1.0") return kSite.Fail(kBadVersion, kLineVersion, err);
      versioned = true;
      continue;
    }
    SyncManifestEntry* entry = nullptr;
    if (!ParseEntry(line, &entry, total, counted, err)) return 0;
    if (!Append(manifest, entry, err)) {
      EntryFree(entry);
      return kSite.Fail(kBadManifest, kLineEntry, err);
    }
  }
  if (!versioned) return kSite.Fail(kBadVersion, kLineVersion, err);
  return 1;
}

// The manifest's failure for a store call that failed into `local`, with that call's sub-code.
int Unreadable(ErrorRecord* local, std::uint16_t line, ErrorRecord* err) {
  const std::uint32_t sub_code = local->code != 0 ? local->sub_code : 0;
  ErrClear(local);
  return kSite.Fail(kBadManifest, sub_code, line, err);
}

// The whole file as a NUL-terminated text in a new block.
int ReadWholeFile(const char* path, char** out, std::uint32_t* length, ErrorRecord* err) {
  ErrorRecord local{};
  StoreIoTable table{};
  if (!SessionSelectStoreIoTable(&table, &local)) return Unreadable(&local, kLineUnreadable, err);
  StoreHandle file = nullptr;
  if (!table.open_existing_by_name(&file, store_type::kUpdateFile, "", path, &local)) {
    return Unreadable(&local, kLineUnreadable, err);
  }
  std::uint32_t size = 0;
  char* text = nullptr;
  int result = 0;
  if (!table.size(file, &size, &local) || size == UINT32_MAX ||
      (text = static_cast<char*>(TrackedAlloc(size + 1, &local))) == nullptr) {
    result = Unreadable(&local, kLineUnreadable, err);
  } else if ((size > 0 && !table.seek(file, 0, kSeekStart, &local)) ||
             (size > 0 && !table.read(file, text, size, &local))) {
    result = Unreadable(&local, kLineReadFailed, err);
  } else {
    text[size] = '\0';
    result = 1;
  }
  table.close(&file, nullptr);
  ErrClear(&local);
  if (!result) {
    TrackedFree(text);
    return 0;
  }
  *out = text;
  *length = size;
  return 1;
}

}  // namespace

void SyncManifestFree(SyncManifest** manifest) {
  if (manifest == nullptr || *manifest == nullptr) return;
  SyncManifest* held = *manifest;
  *manifest = nullptr;
  for (std::uint32_t i = 0; i < held->entry_count; ++i) EntryFree(held->entries[i]);
  TrackedFree(held->entries);
  BufferFree(&held->total_size, nullptr);
  TrackedFree(held);
}

int SyncManifestParse(const char* text, std::uint32_t length, SyncManifest** out,
                      ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr) return kSite.Fail(kBadManifest, kLineUnreadable, err);
  std::string_view whole(text, length);
  whole = whole.substr(0, whole.find('\0'));
  auto* manifest = static_cast<SyncManifest*>(TrackedAllocZero(sizeof(SyncManifest), err));
  if (manifest == nullptr) return kSite.Fail(kBadManifest, kLineUnreadable, err);
  BigInt total{};
  bool counted = false;
  int result = BigIntInit(&total) == 0 ? 1 : kSite.Fail(kBadManifest, kLineUnreadable, err);
  if (result) result = ParseLines(whole, manifest, &total, &counted, err);
  if (result && counted && !BytesOf(&total, &manifest->total_size, err)) {
    result = kSite.Fail(kBadManifest, kLineEntry, err);
  }
  BigIntClear(&total);
  if (!result) {
    SyncManifestFree(&manifest);
    return 0;
  }
  *out = manifest;
  return 1;
}

int SyncManifestLoad(const char* path, SyncManifest** out, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (path == nullptr || out == nullptr) return kSite.Fail(kBadManifest, kLineUnreadable, err);
  char* text = nullptr;
  std::uint32_t length = 0;
  if (!ReadWholeFile(path, &text, &length, err)) return 0;
  const int result = SyncManifestParse(text, length, out, err);
  TrackedFree(text);
  return result;
}

namespace {

const SyncManifestEntry* EntryAt(const SyncManifest* manifest, std::uint32_t index) {
  return index < manifest->entry_count ? manifest->entries[index] : nullptr;
}

}  // namespace

int SyncManifestGetEntryPath(const SyncManifest* manifest, std::uint32_t index, char** path,
                             const ByteBuffer** size, ErrorRecord* err) {
  ErrClear(err);
  if (path == nullptr || size == nullptr) {
    return kSite.Missing(kLineGetPath, err);
  }
  *path = nullptr;
  *size = nullptr;
  if (manifest == nullptr) return 0;
  const SyncManifestEntry* entry = EntryAt(manifest, index);
  if (entry == nullptr || entry->path == nullptr) return 0;
  if (!PlatStrDup(entry->path, path, err)) return 0;
  *size = entry->size;
  return 1;
}

int SyncManifestGetEntryDigest(const SyncManifest* manifest, std::uint32_t index,
                               std::uint32_t* kind, std::uint32_t* length, std::uint8_t** digest,
                               ErrorRecord* err) {
  ErrClear(err);
  if (kind == nullptr || length == nullptr || digest == nullptr) {
    return kSite.Missing(kLineGetDigest, err);
  }
  if (manifest == nullptr) return 0;
  const SyncManifestEntry* entry = EntryAt(manifest, index);
  if (entry == nullptr || entry->path == nullptr) return 1;
  std::uint8_t* copy = nullptr;
  if (entry->digest_length > 0) {
    copy = static_cast<std::uint8_t*>(TrackedAlloc(entry->digest_length, err));
    if (copy == nullptr) return 0;
    std::memcpy(copy, entry->digest, entry->digest_length);
  }
  *kind = entry->digest_kind;
  *length = entry->digest_length;
  *digest = copy;
  return 1;
}

int SyncManifestGetEntryExtra(const SyncManifest* manifest, std::uint32_t index,
                              const char* fallback, std::uint32_t* flag, char** extra,
                              ErrorRecord* err) {
  ErrClear(err);
  if (flag == nullptr || extra == nullptr) {
    return kSite.Missing(kLineGetExtra, err);
  }
  if (manifest == nullptr) return 0;
  const SyncManifestEntry* entry = EntryAt(manifest, index);
  if (entry == nullptr) return 1;
  *flag = entry->flag;
  const char* text = entry->extra != nullptr ? entry->extra : fallback;
  if (text == nullptr) return 1;
  return PlatStrDup(text, extra, err);
}
