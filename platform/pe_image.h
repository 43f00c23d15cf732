// A bounded reader of PE images (PE32 and PE32+): the headers, the data directories, the
// certificate table and the resource tree, read from a ByteSource.
//
// Nothing in the image is trusted: every offset, size and count is checked against the
// source before it is used, and counts are bounded (at most 96 sections, 16 directories,
// an 8 MiB certificate table, three fixed levels of resource directories), so a hostile
// file costs a bounded number of small reads and never a read outside the file.
//
// Results are 0 or Windows error numbers (also the thread's last error): 193 for headers
// that are not those of a PE image or lie outside the file, the resource errors named
// below, and the source's own read errors.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/byte_source.h"

namespace plat {

inline constexpr std::uint32_t kPeDirectoryResource = 2;
inline constexpr std::uint32_t kPeDirectorySecurity = 4;
inline constexpr std::uint32_t kPeMaxDirectories = 16;
inline constexpr std::uint32_t kPeMaxSections = 96;  // the Windows loader's limit
inline constexpr std::uint32_t kPeMaxCertificateTable = 8u << 20;

// WIN_CERTIFICATE: {u32 dwLength, u16 wRevision, u16 wCertificateType, bCertificate},
// each entry starting on an 8-byte boundary of the table.
inline constexpr std::uint16_t kWinCertRevision2 = 0x0200;
inline constexpr std::uint16_t kWinCertTypePkcsSignedData = 0x0002;

inline constexpr std::uint32_t kRtVersion = 16;
inline constexpr std::uint32_t kVsVersionInfoId = 1;

struct PeDataDirectory {
  std::uint32_t address = 0;  // an RVA; for the certificate table a file offset
  std::uint32_t size = 0;
};

struct PeSection {
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_offset = 0;
  std::uint32_t raw_size = 0;
};

struct PeLayout {
  bool pe32_plus = false;
  std::uint32_t checksum_field = 0;   // file offset of the optional header's CheckSum
  std::uint32_t directories = 0;      // file offset of the first data directory entry
  std::uint32_t directory_count = 0;  // entries present, at most 16
  std::uint32_t headers_end = 0;      // file offset just past the section table
  std::uint32_t size_of_headers = 0;
  PeDataDirectory directory[kPeMaxDirectories];
  std::uint32_t section_count = 0;
  PeSection sections[kPeMaxSections];

  // The directory entry `index`, or an empty one when the image has fewer entries.
  PeDataDirectory Directory(std::uint32_t index) const {
    return index < directory_count ? directory[index] : PeDataDirectory{};
  }
  // File offset of the directory entry `index` (valid when index < directory_count).
  std::uint32_t DirectoryEntryOffset(std::uint32_t index) const { return directories + 8 * index; }
};

// Reads the DOS header, the PE signature, the file header, the optional header with its
// data directories and the section table. 0, 193, or a read error.
std::uint32_t PeReadLayout(const ByteSource& image, PeLayout* layout);

// The file offset of [rva, rva + length) when the range lies wholly inside the headers or
// inside the file data of one section (as far as the section is mapped) and inside the
// file; false otherwise.
bool PeRvaToOffset(const ByteSource& image, const PeLayout& layout, std::uint32_t rva,
                   std::uint32_t length, std::uint32_t* offset);

// The certificate table (the security directory, whose address is a file offset) read
// whole into *table. 0 with an empty table when the image has none; 193 when the
// directory lies outside the file, over the headers, or is larger than 8 MiB.
std::uint32_t PeReadCertificateTable(const ByteSource& image, const PeLayout& layout,
                                     std::uint32_t* table_offset, std::vector<std::uint8_t>* table);

// The first WIN_CERTIFICATE of revision 2 and type PKCS_SIGNED_DATA in a certificate
// table: 0 with *found set and *offset, *length the place of its bCertificate within the
// table; 0 with *found false when no entry is of that kind; 193 when an entry's length is
// below 8 or runs past the table.
std::uint32_t PeFindSignedData(const std::vector<std::uint8_t>& table, bool* found,
                               std::uint32_t* offset, std::uint32_t* length);

// Finds the resource of numeric `type` and numeric `name` (its first language) in the
// resource tree: 0 with the file offset and size of its data; 1812 when the image has no
// resource directory or the tree is damaged (offsets outside the resource section, a
// directory where data belongs, data outside the file); 1813 no such type; 1814 no such
// name; 1815 no language entry.
std::uint32_t PeFindResource(const ByteSource& image, const PeLayout& layout, std::uint32_t type,
                             std::uint32_t name, std::uint32_t* offset, std::uint32_t* size);

}  // namespace plat
