#include "platform/pe_image.h"

#include <algorithm>

#include "platform/win_error.h"

namespace plat {
namespace {

constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kResourceDirectorySize = 16;
constexpr std::uint32_t kResourceEntrySize = 8;
constexpr std::uint32_t kResourceDataEntrySize = 16;
constexpr std::uint32_t kHighBit = 0x80000000u;

std::uint32_t Fail(std::uint32_t error) {
  win::SetLastError(error);
  return error;
}

// Reads a range the headers claim; a range outside the file means the image is not one.
std::uint32_t ReadHeaderBytes(const ByteSource& image, std::uint64_t offset, void* out,
                              std::size_t count) {
  if (!image.Holds(offset, count)) return Fail(win::kBadExeFormat);
  return image.Read(offset, out, count);
}

// How much of a section the loader maps from the file.
std::uint32_t MappedSize(const PeSection& s) {
  return s.virtual_size == 0 ? s.raw_size : std::min(s.virtual_size, s.raw_size);
}

// The file offset of `rva` and the bytes from there to the end of what maps it (headers
// or one section), within the file.
bool MapRva(const ByteSource& image, const PeLayout& layout, std::uint32_t rva,
            std::uint32_t* offset, std::uint64_t* available) {
  for (std::uint32_t i = 0; i < layout.section_count; ++i) {
    const PeSection& s = layout.sections[i];
    const std::uint64_t mapped = MappedSize(s);
    if (rva < s.virtual_address || rva - s.virtual_address >= mapped) continue;
    const std::uint64_t file_offset = std::uint64_t{s.raw_offset} + (rva - s.virtual_address);
    if (file_offset >= image.Size()) return false;
    *offset = static_cast<std::uint32_t>(file_offset);
    *available = std::min(mapped - (rva - s.virtual_address), image.Size() - file_offset);
    return true;
  }
  const std::uint64_t headers = std::min<std::uint64_t>(layout.size_of_headers, image.Size());
  if (rva >= headers) return false;
  *offset = rva;
  *available = headers - rva;
  return true;
}

// One resource directory of the tree rooted at the file offset `root`, with `limit` bytes
// of the resource section available from the root.
class ResourceTree {
 public:
  ResourceTree(const ByteSource& image, std::uint32_t root, std::uint64_t limit)
      : image_(image), root_(root), limit_(limit) {}

  // Reads the entries of the directory at `relative`; 0 or 1812.
  std::uint32_t ReadDirectory(std::uint32_t relative, std::vector<std::uint8_t>* entries) const {
    std::uint8_t header[kResourceDirectorySize];
    if (const auto error = ReadTree(relative, header, sizeof header)) return error;
    const std::uint64_t bytes =
        std::uint64_t{Le16(header + 12) + std::uint32_t{Le16(header + 14)}} * kResourceEntrySize;
    if (bytes > limit_ - relative - kResourceDirectorySize) {
      return Fail(win::kResourceDataNotFound);
    }
    entries->resize(static_cast<std::size_t>(bytes));
    return ReadTree(std::uint64_t{relative} + kResourceDirectorySize, entries->data(),
                    entries->size());
  }

  std::uint32_t ReadTree(std::uint64_t relative, void* out, std::size_t count) const {
    if (relative > limit_ || count > limit_ - relative) return Fail(win::kResourceDataNotFound);
    return image_.Read(root_ + relative, out, count);
  }

 private:
  const ByteSource& image_;
  std::uint32_t root_;
  std::uint64_t limit_;
};

// The OffsetToData of the entry with the numeric id `id`, or of the first entry when `id`
// is null; false when there is none.
bool FindEntry(const std::vector<std::uint8_t>& entries, const std::uint32_t* id,
               std::uint32_t* target) {
  for (std::size_t at = 0; at + kResourceEntrySize <= entries.size(); at += kResourceEntrySize) {
    const std::uint32_t name = Le32(entries.data() + at);
    if (id != nullptr && ((name & kHighBit) != 0 || name != *id)) continue;
    *target = Le32(entries.data() + at + 4);
    return true;
  }
  return false;
}

}  // namespace

std::uint32_t PeReadLayout(const ByteSource& image, PeLayout* layout) {
  *layout = PeLayout{};
  std::uint8_t dos[64];
  if (const auto error = ReadHeaderBytes(image, 0, dos, sizeof dos)) return error;
  if (dos[0] != 'M' || dos[1] != 'Z') return Fail(win::kBadExeFormat);
  const std::uint64_t nt = Le32(dos + 0x3C);

  std::uint8_t file_header[24];  // signature and IMAGE_FILE_HEADER
  if (const auto error = ReadHeaderBytes(image, nt, file_header, sizeof file_header)) {
    return error;
  }
  if (Le32(file_header) != 0x00004550) return Fail(win::kBadExeFormat);  // "PE\0\0"
  const std::uint32_t section_count = Le16(file_header + 6);
  const std::uint32_t optional_size = Le16(file_header + 20);
  if (section_count > kPeMaxSections) return Fail(win::kBadExeFormat);

  const std::uint64_t optional = nt + sizeof file_header;
  std::uint8_t fixed[112];
  if (optional_size < 2) return Fail(win::kBadExeFormat);
  if (const auto error = ReadHeaderBytes(image, optional, fixed, 2)) return error;
  const std::uint16_t magic = Le16(fixed);
  if (magic != 0x10B && magic != 0x20B) return Fail(win::kBadExeFormat);
  const bool plus = magic == 0x20B;
  const std::uint32_t fixed_size = plus ? 112 : 96;
  if (optional_size < fixed_size) return Fail(win::kBadExeFormat);
  if (const auto error = ReadHeaderBytes(image, optional, fixed, fixed_size)) return error;

  layout->pe32_plus = plus;
  layout->size_of_headers = Le32(fixed + 60);
  layout->checksum_field = static_cast<std::uint32_t>(optional + 64);
  layout->directories = static_cast<std::uint32_t>(optional + fixed_size);
  layout->directory_count =
      std::min({Le32(fixed + fixed_size - 4), kPeMaxDirectories, (optional_size - fixed_size) / 8});
  std::uint8_t directories[kPeMaxDirectories * 8];
  if (const auto error = ReadHeaderBytes(image, layout->directories, directories,
                                         std::size_t{layout->directory_count} * 8)) {
    return error;
  }
  for (std::uint32_t i = 0; i < layout->directory_count; ++i) {
    layout->directory[i] = {Le32(directories + 8 * i), Le32(directories + 8 * i + 4)};
  }

  const std::uint64_t table = optional + optional_size;
  std::uint8_t headers[kPeMaxSections * kSectionHeaderSize];
  if (const auto error =
          ReadHeaderBytes(image, table, headers, std::size_t{section_count} * kSectionHeaderSize)) {
    return error;
  }
  layout->headers_end = static_cast<std::uint32_t>(table + section_count * kSectionHeaderSize);
  layout->section_count = section_count;
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::uint8_t* h = headers + i * kSectionHeaderSize;
    layout->sections[i] = {Le32(h + 12), Le32(h + 8), Le32(h + 20), Le32(h + 16)};
  }
  return win::kSuccess;
}

bool PeRvaToOffset(const ByteSource& image, const PeLayout& layout, std::uint32_t rva,
                   std::uint32_t length, std::uint32_t* offset) {
  std::uint64_t available = 0;
  if (!MapRva(image, layout, rva, offset, &available)) return false;
  return length <= available;
}

std::uint32_t PeReadCertificateTable(const ByteSource& image, const PeLayout& layout,
                                     std::uint32_t* table_offset,
                                     std::vector<std::uint8_t>* table) {
  *table_offset = 0;
  table->clear();
  const PeDataDirectory dir = layout.Directory(kPeDirectorySecurity);
  if (dir.address == 0 || dir.size == 0) return win::kSuccess;
  if (dir.address < layout.headers_end || dir.size > kPeMaxCertificateTable ||
      !image.Holds(dir.address, dir.size)) {
    return Fail(win::kBadExeFormat);
  }
  table->resize(dir.size);
  if (const auto error = image.Read(dir.address, table->data(), table->size())) {
    table->clear();
    return error;
  }
  *table_offset = dir.address;
  return win::kSuccess;
}

std::uint32_t PeFindSignedData(const std::vector<std::uint8_t>& table, bool* found,
                               std::uint32_t* offset, std::uint32_t* length) {
  *found = false;
  *offset = 0;
  *length = 0;
  std::size_t at = 0;
  while (table.size() - at >= 8) {
    const std::uint32_t entry_length = Le32(table.data() + at);
    if (entry_length < 8 || entry_length > table.size() - at) return Fail(win::kBadExeFormat);
    if (Le16(table.data() + at + 4) == kWinCertRevision2 &&
        Le16(table.data() + at + 6) == kWinCertTypePkcsSignedData) {
      *found = true;
      *offset = static_cast<std::uint32_t>(at + 8);
      *length = entry_length - 8;
      return win::kSuccess;
    }
    const std::size_t step = (std::size_t{entry_length} + 7) & ~std::size_t{7};
    if (step >= table.size() - at) break;
    at += step;
  }
  return win::kSuccess;
}

std::uint32_t PeFindResource(const ByteSource& image, const PeLayout& layout, std::uint32_t type,
                             std::uint32_t name, std::uint32_t* offset, std::uint32_t* size) {
  *offset = 0;
  *size = 0;
  const PeDataDirectory dir = layout.Directory(kPeDirectoryResource);
  std::uint32_t root = 0;
  std::uint64_t limit = 0;
  if (dir.address == 0 || dir.size == 0 || !MapRva(image, layout, dir.address, &root, &limit)) {
    return Fail(win::kResourceDataNotFound);
  }
  const ResourceTree tree(image, root, limit);
  std::vector<std::uint8_t> entries;

  // Type, then name: both must lead to a subdirectory.
  const std::uint32_t ids[2] = {type, name};
  const std::uint32_t missing[2] = {win::kResourceTypeNotFound, win::kResourceNameNotFound};
  std::uint32_t directory = 0;
  for (int level = 0; level < 2; ++level) {
    if (const auto error = tree.ReadDirectory(directory, &entries)) return error;
    std::uint32_t target = 0;
    if (!FindEntry(entries, &ids[level], &target)) return Fail(missing[level]);
    if ((target & kHighBit) == 0) return Fail(win::kResourceDataNotFound);
    directory = target & ~kHighBit;
  }
  // The first language: it must lead to a data entry.
  if (const auto error = tree.ReadDirectory(directory, &entries)) return error;
  std::uint32_t target = 0;
  if (!FindEntry(entries, nullptr, &target)) return Fail(win::kResourceLangNotFound);
  if ((target & kHighBit) != 0) return Fail(win::kResourceDataNotFound);

  std::uint8_t data_entry[kResourceDataEntrySize];
  if (const auto error = tree.ReadTree(target, data_entry, sizeof data_entry)) return error;
  const std::uint32_t data_rva = Le32(data_entry);
  const std::uint32_t data_size = Le32(data_entry + 4);
  if (!PeRvaToOffset(image, layout, data_rva, data_size, offset)) {
    *offset = 0;
    return Fail(win::kResourceDataNotFound);
  }
  *size = data_size;
  return win::kSuccess;
}

}  // namespace plat
