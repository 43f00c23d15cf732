#include "platform/file_version.h"

#include <algorithm>
#include <cstring>

#include "platform/pe_image.h"
#include "platform/win_error.h"

namespace plat {
namespace {

constexpr std::uint32_t kFixedFileInfoSize = 52;
// wLength, wValueLength, wType, then the key with its NUL, padded to 4 bytes.
constexpr char16_t kVersionKey[] = u"VS_VERSION_INFO";
constexpr std::uint32_t kKeyOffset = 6;
constexpr std::uint32_t kValueOffset = (kKeyOffset + sizeof kVersionKey + 3) & ~3u;

std::uint32_t Fail(std::uint32_t error) {
  win::SetLastError(error);
  return error;
}

std::uint32_t ReadFileBlock(const char16_t* path, std::vector<std::uint8_t>* block) {
  ReadOnlyFile file;
  if (const auto error = file.Open(path)) return error;
  return ReadVersionBlock(file, block);
}

}  // namespace

std::uint32_t ReadVersionBlock(const ByteSource& image, std::vector<std::uint8_t>* block) {
  block->clear();
  PeLayout layout;
  if (const auto error = PeReadLayout(image, &layout)) return error;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  if (const auto error =
          PeFindResource(image, layout, kRtVersion, kVsVersionInfoId, &offset, &size)) {
    return error;
  }
  if (size == 0) return Fail(win::kResourceDataNotFound);
  block->resize(std::min(size, kMaxVersionBlock));
  if (const auto error = image.Read(offset, block->data(), block->size())) {
    block->clear();
    return error;
  }
  return win::kSuccess;
}

std::uint32_t GetFileVersionInfoSize(const char16_t* path, std::uint32_t* size) {
  if (size == nullptr) return Fail(win::kInvalidParameter);
  *size = 0;
  std::vector<std::uint8_t> block;
  if (const auto error = ReadFileBlock(path, &block)) return error;
  *size = static_cast<std::uint32_t>(block.size());
  return win::kSuccess;
}

std::uint32_t GetFileVersionInfo(const char16_t* path, std::uint32_t capacity, void* block) {
  if (block == nullptr || capacity == 0) return Fail(win::kInvalidParameter);
  std::vector<std::uint8_t> bytes;
  if (const auto error = ReadFileBlock(path, &bytes)) return error;
  std::memcpy(block, bytes.data(), std::min<std::size_t>(capacity, bytes.size()));
  return win::kSuccess;
}

std::uint32_t VerQueryRootValue(const void* block, std::uint32_t length, FixedFileInfo* info) {
  if (block == nullptr || info == nullptr) return Fail(win::kInvalidParameter);
  *info = FixedFileInfo{};
  const auto* b = static_cast<const std::uint8_t*>(block);
  if (length < kKeyOffset) return Fail(win::kInvalidData);
  // The block's own length bounds it, and so does the caller's buffer.
  const std::uint32_t end = std::min<std::uint32_t>(Le16(b), length);
  if (end < kValueOffset + kFixedFileInfoSize || Le16(b + 2) < kFixedFileInfoSize) {
    return Fail(win::kInvalidData);
  }
  for (std::size_t i = 0; i < std::size(kVersionKey); ++i) {
    if (Le16(b + kKeyOffset + 2 * i) != kVersionKey[i]) return Fail(win::kInvalidData);
  }
  std::uint32_t fields[kFixedFileInfoSize / 4];
  for (std::size_t i = 0; i < std::size(fields); ++i) fields[i] = Le32(b + kValueOffset + 4 * i);
  if (fields[0] != kFixedFileInfoSignature) return Fail(win::kInvalidData);
  static_assert(sizeof(FixedFileInfo) == sizeof fields);
  std::memcpy(info, fields, sizeof fields);
  return win::kSuccess;
}

}  // namespace plat
