#include "tests/support/pe_builder.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace zyk::test {
namespace {

constexpr std::uint32_t kPeOffset = 0x80;
constexpr std::uint32_t kHeadersSize = 0x200;
constexpr std::uint32_t kCodeRva = 0x1000;
constexpr std::uint32_t kCodeOffset = 0x200;
constexpr std::uint32_t kResourceRva = 0x2000;
constexpr std::uint32_t kResourceOffset = 0x400;
constexpr std::uint32_t kSectionSize = 0x200;

void PutName(std::vector<std::uint8_t>& bytes, std::size_t offset, const char* name) {
  std::memcpy(bytes.data() + offset, name, std::strlen(name));
}

void PutSection(std::vector<std::uint8_t>& bytes, std::size_t offset, const char* name,
                std::uint32_t rva, std::uint32_t file_offset, std::uint32_t characteristics) {
  PutName(bytes, offset, name);
  Put32(bytes, offset + 8, kSectionSize);   // VirtualSize
  Put32(bytes, offset + 12, rva);           // VirtualAddress
  Put32(bytes, offset + 16, kSectionSize);  // SizeOfRawData
  Put32(bytes, offset + 20, file_offset);   // PointerToRawData
  Put32(bytes, offset + 36, characteristics);
}

// Root, name and language directories with one entry each, then the data entry; returns
// the offset (from the resource root) where the resource data goes.
std::uint32_t PutResourceTree(std::vector<std::uint8_t>& bytes, std::uint32_t root,
                              std::uint32_t type, std::uint32_t data_size) {
  const std::uint32_t ids[3] = {type, 1, 0x409};
  for (std::uint32_t level = 0; level < 3; ++level) {
    const std::uint32_t dir = root + level * 24;
    Put16(bytes, dir + 14, 1);  // NumberOfIdEntries
    Put32(bytes, dir + 16, ids[level]);
    const std::uint32_t next = (level + 1) * 24;
    Put32(bytes, dir + 20, level < 2 ? (0x80000000u | next) : next);
  }
  constexpr std::uint32_t kData = 88;
  Put32(bytes, root + 72, kResourceRva + kData);
  Put32(bytes, root + 76, data_size);
  return kData;
}

std::uint32_t PutVersionInfo(std::vector<std::uint8_t>& bytes, std::uint32_t offset,
                             const std::uint16_t version[4]) {
  constexpr std::uint32_t kLength = 40 + 52;
  Put16(bytes, offset, kLength);
  Put16(bytes, offset + 2, 52);  // wValueLength: VS_FIXEDFILEINFO
  Put16(bytes, offset + 4, 0);   // binary value
  const char16_t key[] = u"VS_VERSION_INFO";
  for (std::size_t i = 0; i < std::size(key); ++i) Put16(bytes, offset + 6 + 2 * i, key[i]);
  const std::uint32_t info = offset + 40;
  const std::uint32_t ms = static_cast<std::uint32_t>(version[0]) << 16 | version[1];
  const std::uint32_t ls = static_cast<std::uint32_t>(version[2]) << 16 | version[3];
  const std::uint32_t fields[13] = {0xFEEF04BD, 0x00010000, ms, ls, ms, ls, 0x3F,
                                    0,          0x00040004, 1,  0,  0,  0};
  for (std::size_t i = 0; i < 13; ++i) Put32(bytes, info + 4 * i, fields[i]);
  return kLength;
}

}  // namespace

void Put16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
  bytes.at(offset) = static_cast<std::uint8_t>(value);
  bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  Put16(bytes, offset, static_cast<std::uint16_t>(value));
  Put16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t Get32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes.at(offset)) | bytes.at(offset + 1) << 8 |
         bytes.at(offset + 2) << 16 | static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24;
}

PeImage BuildPe(const PeSpec& spec) {
  const bool resources = spec.with_version || spec.other_resource_only;
  PeImage image;
  auto& b = image.bytes;
  b.assign(resources ? kResourceOffset + kSectionSize : kCodeOffset + kSectionSize, 0);

  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, kPeOffset);
  PutName(b, 0x40, "This program cannot be run in DOS mode.");
  PutName(b, kPeOffset, "PE");

  const std::uint32_t coff = kPeOffset + 4;
  const std::uint16_t sections = resources ? 2 : 1;
  const std::uint32_t fixed = spec.pe32_plus ? 112 : 96;
  const std::uint16_t optional_size = static_cast<std::uint16_t>(fixed + 16 * 8);
  Put16(b, coff, spec.pe32_plus ? 0x8664 : 0x014C);  // Machine
  Put16(b, coff + 2, sections);
  Put16(b, coff + 16, optional_size);
  Put16(b, coff + 18, spec.pe32_plus ? 0x0022 : 0x0102);  // Characteristics: executable

  const std::uint32_t opt = coff + 20;
  image.optional_header = opt;
  Put16(b, opt, spec.pe32_plus ? 0x20B : 0x10B);
  Put32(b, opt + 4, kSectionSize);  // SizeOfCode
  Put32(b, opt + 16, kCodeRva);     // AddressOfEntryPoint
  Put32(b, opt + 20, kCodeRva);     // BaseOfCode
  if (spec.pe32_plus) {
    Put32(b, opt + 24, 0x40000000);  // ImageBase 0x140000000
    Put32(b, opt + 28, 0x1);
  } else {
    Put32(b, opt + 28, 0x00400000);  // ImageBase
  }
  Put32(b, opt + 32, 0x1000);                       // SectionAlignment
  Put32(b, opt + 36, 0x200);                        // FileAlignment
  Put16(b, opt + 40, 6);                            // MajorOperatingSystemVersion
  Put16(b, opt + 48, 6);                            // MajorSubsystemVersion
  Put32(b, opt + 56, resources ? 0x3000 : 0x2000);  // SizeOfImage
  Put32(b, opt + 60, kHeadersSize);
  Put16(b, opt + 68, 3);  // console subsystem
  Put16(b, opt + 70, 0x8160);
  if (spec.pe32_plus) {
    Put32(b, opt + 72, 0x100000);
    Put32(b, opt + 80, 0x1000);
    Put32(b, opt + 88, 0x100000);
    Put32(b, opt + 96, 0x1000);
  } else {
    Put32(b, opt + 72, 0x100000);
    Put32(b, opt + 76, 0x1000);
    Put32(b, opt + 80, 0x100000);
    Put32(b, opt + 84, 0x1000);
  }
  Put32(b, opt + fixed - 4, 16);  // NumberOfRvaAndSizes
  const std::uint32_t directories = opt + fixed;

  image.section_table = opt + optional_size;
  PutSection(b, image.section_table, ".text", kCodeRva, kCodeOffset, 0x60000020);
  image.code = kCodeOffset;
  b[kCodeOffset] = 0xC3;  // ret
  for (std::uint32_t i = 1; i < 64; ++i) b[kCodeOffset + i] = static_cast<std::uint8_t>(i * 7);

  if (resources) {
    PutSection(b, image.section_table + 40, ".rsrc", kResourceRva, kResourceOffset, 0x40000040);
    image.resources = kResourceOffset;
    std::uint32_t size = 0;
    if (spec.with_version) {
      const std::uint32_t data = PutResourceTree(b, kResourceOffset, 16, 92);
      image.version_block = kResourceOffset + data;
      size = data + PutVersionInfo(b, image.version_block, spec.version);
    } else {
      const char manifest[] = "<assembly manifestVersion=\"1.0\"/>";
      const std::uint32_t data = PutResourceTree(b, kResourceOffset, 24, sizeof manifest - 1);
      PutName(b, kResourceOffset + data, manifest);
      size = data + sizeof manifest - 1;
    }
    Put32(b, directories + 2 * 8, kResourceRva);
    Put32(b, directories + 2 * 8 + 4, size);
  }
  return image;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace zyk::test
