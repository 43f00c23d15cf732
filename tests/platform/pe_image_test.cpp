/*
 * Builds small PE images in memory, damages chosen header fields and checks which error or offset
 * the reader reports. PeReadLayout has to run first, because the layout it fills is what the RVA
 * mapping, the resource lookup and the certificate table reader work from. The certificate tests
 * add a further step: the table bytes that were read go on to PeFindSignedData. Damage is applied
 * to a fresh copy of a good image for each case, so cases don't affect one another.
 */
#include "platform/pe_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win_error.h"
#include "tests/support/pe_builder.h"

namespace {

using zyk::test::BuildPe;
using zyk::test::Get32;
using zyk::test::PeImage;
using zyk::test::PeSpec;
using zyk::test::Put16;
using zyk::test::Put32;

// Returns the reader's error code, 0 for success, with the bytes wrapped as a source for just this
// one call.
std::uint32_t Layout(const std::vector<std::uint8_t>& bytes, plat::PeLayout* layout) {
  const plat::MemorySource source(bytes.data(), bytes.size());
  return plat::PeReadLayout(source, layout);
}

TEST(PeReadLayout, ReadsBothOptionalHeaderForms) {
  for (const bool plus : {true, false}) {
    PeSpec spec;
    spec.pe32_plus = plus;
    const PeImage image = BuildPe(spec);
    plat::PeLayout layout;
    ASSERT_EQ(Layout(image.bytes, &layout), 0u) << plus;
    EXPECT_EQ(layout.pe32_plus, plus);
    // The checksum sits at +64 in both forms: PE32+ widens the image base by 4 bytes but drops the
    // 4-byte data base before it, so the two changes cancel out.
    EXPECT_EQ(layout.checksum_field, image.optional_header + 64);
    // Four stack and heap sizes grow from 4 to 8 bytes each in PE32+, which moves the directories
    // by 16, from 96 to 112.
    EXPECT_EQ(layout.directories, image.optional_header + (plus ? 112u : 96u));
    EXPECT_EQ(layout.directory_count, 16u);
    EXPECT_EQ(layout.size_of_headers, 0x200u);
    // The headers end after the section table, here two section headers of 40 bytes each.
    EXPECT_EQ(layout.headers_end, image.section_table + 2 * 40);
    ASSERT_EQ(layout.section_count, 2u);
    EXPECT_EQ(layout.sections[0].virtual_address, 0x1000u);
    EXPECT_EQ(layout.sections[0].raw_offset, image.code);
    EXPECT_EQ(layout.sections[1].raw_size, 0x200u);
    EXPECT_EQ(layout.Directory(plat::kPeDirectoryResource).address, 0x2000u);
    EXPECT_EQ(layout.Directory(plat::kPeDirectorySecurity).size, 0u);
  }
}

TEST(PeReadLayout, RefusesHeadersThatAreNotPeOrLieOutsideTheFile) {
  const PeImage good = BuildPe();
  // The optional header follows a 4-byte signature and a 20-byte file header, so stepping back 24
  // gives the signature. From there the section count is at +6 and the optional header's size at
  // +20.
  const std::uint32_t nt = good.optional_header - 24;
  // The values sit at the edges of the checks. An e_lfanew of 0xFFFFFFF8 plus 24 wraps to 0x10 in
  // 32 bits, so a careless sum would look in range. An optional header of 100 bytes would do for
  // the 96 fixed bytes of PE32 but not for the 112 of PE32+, and 1 byte can't hold even the 2-byte
  // magic. 97 sections are refused by count, while 96 fail because their 3840 bytes of headers run
  // past the end of the file.
  const struct {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  } kCases[] = {
      {"empty", [](auto& b) { b.clear(); }},
      {"shorter than a DOS header", [](auto& b) { b.resize(63); }},
      {"no MZ", [](auto& b) { b[1] = 'X'; }},
      {"e_lfanew past the end",
       [](auto& b) { Put32(b, 0x3C, static_cast<std::uint32_t>(b.size())); }},
      {"e_lfanew near 4 GiB", [](auto& b) { Put32(b, 0x3C, 0xFFFFFFF8); }},
      {"no PE signature", [nt](auto& b) { b[nt + 1] = 'X'; }},
      {"unknown magic", [&](auto& b) { Put16(b, good.optional_header, 0x107); }},
      {"optional header too small", [nt](auto& b) { Put16(b, nt + 20, 100); }},
      {"optional header too small for its magic", [nt](auto& b) { Put16(b, nt + 20, 1); }},
      {"97 sections", [nt](auto& b) { Put16(b, nt + 6, 97); }},
      {"section table past the end", [nt](auto& b) { Put16(b, nt + 6, 96); }},
      {"headers cut short", [nt](auto& b) { b.resize(nt + 100); }},
  };
  for (const auto& c : kCases) {
    std::vector<std::uint8_t> bytes = good.bytes;
    c.damage(bytes);
    plat::PeLayout layout;
    EXPECT_EQ(Layout(bytes, &layout), win::kBadExeFormat) << c.what;
    // The code must arrive both as the return value and as the thread's last error.
    EXPECT_EQ(win::GetLastError(), win::kBadExeFormat) << c.what;
  }
}

// The count kept is the smallest of the declared count, the whole 8-byte entries that fit after
// the 112 fixed bytes, and 16. With a size of 112 + 5 * 8 + 7 there are 47 bytes left, which hold
// 5 entries, so the partial sixth is dropped. A huge declared count with size 240 gives (240 -
// 112) / 8 = 16.
TEST(PeReadLayout, KeepsOnlyTheDirectoriesTheOptionalHeaderHolds) {
  const PeImage good = BuildPe();
  const std::uint32_t nt = good.optional_header - 24;
  const struct {
    std::uint32_t rva_count;
    std::uint16_t optional_size;
    std::uint32_t expected;
  } kCases[] = {
      {0xFFFFFFFF, 240, 16},    {3, 240, 3}, {16, 112 + 5 * 8, 5},
      {16, 112 + 5 * 8 + 7, 5}, {0, 240, 0},
  };
  for (const auto& c : kCases) {
    std::vector<std::uint8_t> bytes = good.bytes;
    // The declared count is the last fixed field of a PE32+ optional header, 4 bytes before the
    // directories.
    Put32(bytes, good.optional_header + 108, c.rva_count);
    Put16(bytes, nt + 20, c.optional_size);
    plat::PeLayout layout;
    ASSERT_EQ(Layout(bytes, &layout), 0u) << c.rva_count << " " << c.optional_size;
    EXPECT_EQ(layout.directory_count, c.expected) << c.rva_count << " " << c.optional_size;
    // The resource directory has index 2, so it exists from a count of 3 upward. Asking for an
    // entry beyond the count must give zeros, not the bytes still lying in the file.
    EXPECT_EQ(layout.Directory(plat::kPeDirectoryResource).address, c.expected > 2 ? 0x2000u : 0u);
  }
}

TEST(PeRvaToOffset, MapsOnlyRangesInsideOneSectionOrTheHeaders) {
  const PeImage image = BuildPe();
  const plat::MemorySource source(image.bytes.data(), image.bytes.size());
  plat::PeLayout layout;
  ASSERT_EQ(plat::PeReadLayout(source, &layout), 0u);
  // A range maps only if it fits whole: 0x1010 becomes 0x1010 - 0x1000 + 0x200 = 0x210, but two
  // bytes at 0x11FF would leave the section. Header addresses equal their file offsets, up to
  // 0x200, so 8 bytes at 0x1FC are refused. Length 0xFFFFFFFF at 0x1000 would wrap to 0xFFF if the
  // end were computed in 32 bits.
  const struct {
    std::uint32_t rva;
    std::uint32_t length;
    bool mapped;
    std::uint32_t offset;
  } kCases[] = {
      {0x1000, 0x200, true, 0x200}, {0x1010, 16, true, 0x210}, {0x11FF, 2, false, 0},
      {0x2000, 92, true, 0x400},    {0x3000, 1, false, 0},     {0x40, 8, true, 0x40},
      {0x1FC, 8, false, 0},         {0xFFFFFFFF, 1, false, 0}, {0x1000, 0xFFFFFFFF, false, 0},
  };
  for (const auto& c : kCases) {
    std::uint32_t offset = 0;
    EXPECT_EQ(plat::PeRvaToOffset(source, layout, c.rva, c.length, &offset), c.mapped) << c.rva;
    if (c.mapped) {
      EXPECT_EQ(offset, c.offset) << c.rva;
    }
  }
}

// The resource tree the builder writes: root (type) at +0, name at +24, language at +48,
// data entry at +72, each directory one entry at +16.
TEST(PeFindResource, WalksTypeNameAndLanguage) {
  const PeImage image = BuildPe();
  const plat::MemorySource source(image.bytes.data(), image.bytes.size());
  plat::PeLayout layout;
  ASSERT_EQ(plat::PeReadLayout(source, &layout), 0u);
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  ASSERT_EQ(plat::PeFindResource(source, layout, plat::kRtVersion, 1, &offset, &size), 0u);
  EXPECT_EQ(offset, image.version_block);
  EXPECT_EQ(size, 92u);
  // Type and name failures have separate codes: type 24 is absent from the tree, while the next
  // call finds the type but has no name 2.
  EXPECT_EQ(plat::PeFindResource(source, layout, 24, 1, &offset, &size),
            win::kResourceTypeNotFound);
  EXPECT_EQ(plat::PeFindResource(source, layout, plat::kRtVersion, 2, &offset, &size),
            win::kResourceNameNotFound);
  // The earlier success left real values here, so zeros prove that a failed lookup resets its
  // outputs.
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(size, 0u);
}

TEST(PeFindResource, ReportsMissingAndDamagedTrees) {
  const PeImage good = BuildPe();
  const std::uint32_t root = good.resources;
  // Resource is directory 2, and each directory is an 8-byte pair of address and size after the
  // 112 fixed bytes.
  const std::uint32_t resource_dir = good.optional_header + 112 + 2 * 8;
  // A directory is a 16-byte header, with named entries counted at +12 and ID entries at +14, then
  // 8-byte entries of ID and target. The high bit marks a named ID or a target that is a
  // subdirectory. Offset 0x1F8 leaves 8 bytes of the 0x200-byte section, too few for a 16-byte
  // directory or data entry. When the type entry points back to the root, the name step meets ID
  // 16 instead of 1, hence the name error.
  const struct {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::uint32_t error;
  } kCases[] = {
      {"no resource directory", [&](auto& b) { Put32(b, resource_dir, 0); },
       win::kResourceDataNotFound},
      {"resource directory outside every section", [&](auto& b) { Put32(b, resource_dir, 0x9000); },
       win::kResourceDataNotFound},
      {"only a manifest", [&](auto& b) { Put32(b, root + 16, 24); }, win::kResourceTypeNotFound},
      {"type entry named", [&](auto& b) { Put32(b, root + 16, 0x80000010); },
       win::kResourceTypeNotFound},
      {"no language", [&](auto& b) { Put16(b, root + 48 + 14, 0); }, win::kResourceLangNotFound},
      {"type leads to data", [&](auto& b) { Put32(b, root + 20, 72); }, win::kResourceDataNotFound},
      {"language leads to a directory", [&](auto& b) { Put32(b, root + 64 + 4, 0x80000000); },
       win::kResourceDataNotFound},
      {"subdirectory past the section", [&](auto& b) { Put32(b, root + 20, 0x80000000 | 0x1F8); },
       win::kResourceDataNotFound},
      {"subdirectory offset near 2 GiB", [&](auto& b) { Put32(b, root + 20, 0xFFFFFFF0); },
       win::kResourceDataNotFound},
      {"entry count past the section", [&](auto& b) { Put16(b, root + 12, 0xFFFF); },
       win::kResourceDataNotFound},
      {"data entry past the section", [&](auto& b) { Put32(b, root + 64 + 4, 0x1F8); },
       win::kResourceDataNotFound},
      {"data outside the image", [&](auto& b) { Put32(b, root + 72, 0x7000); },
       win::kResourceDataNotFound},
      {"data longer than its section", [&](auto& b) { Put32(b, root + 76, 0x200); },
       win::kResourceDataNotFound},
      {"type directory loops to the root", [&](auto& b) { Put32(b, root + 20, 0x80000000); },
       win::kResourceNameNotFound},
      {"name directory loops to the root", [&](auto& b) { Put32(b, root + 24 + 20, 0x80000000); },
       win::kResourceDataNotFound},
      {"language directory loops to the root",
       [&](auto& b) { Put32(b, root + 24 + 20, 0x80000000 | 24); }, win::kResourceDataNotFound},
  };
  for (const auto& c : kCases) {
    std::vector<std::uint8_t> bytes = good.bytes;
    c.damage(bytes);
    const plat::MemorySource source(bytes.data(), bytes.size());
    plat::PeLayout layout;
    // The damage lies in the resource tree or its directory entry, so reading the headers must
    // still succeed; the error belongs to the lookup.
    ASSERT_EQ(plat::PeReadLayout(source, &layout), 0u) << c.what;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(plat::PeFindResource(source, layout, plat::kRtVersion, 1, &offset, &size), c.error)
        << c.what;
  }
}

// One certificate to be written: a header of 4-byte length, 2-byte revision and 2-byte type, then
// filler. The length is stored as given even when it disagrees with the room, which is how a case
// makes a table that lies about its size.
struct Entry {
  std::uint32_t length;
  std::uint16_t revision;
  std::uint16_t type;
  std::uint32_t room = 0;  // bytes the entry takes in the table; 0: its length padded to 8
};

// Appends a certificate table of `entries` and points the security directory at it.
std::vector<std::uint8_t> WithTable(const std::vector<Entry>& entries, std::uint32_t* table_at) {
  PeImage image = BuildPe();
  auto& b = image.bytes;
  *table_at = static_cast<std::uint32_t>(b.size());
  for (const Entry& e : entries) {
    const std::size_t at = b.size();
    // Without an explicit room, a length of 13 takes (13 + 7) & ~7 = 16 bytes, and a length of 4
    // is raised to 8 so that its header fits. Huge lengths need a room, or the buffer would really
    // grow that far.
    b.resize(at + (e.room != 0 ? e.room : (std::max<std::uint32_t>(e.length, 8) + 7) & ~7u), 0xAB);
    if (b.size() - at < 8) continue;  // stray bytes, no header
    Put32(b, at, e.length);
    Put16(b, at + 4, e.revision);
    Put16(b, at + 6, e.type);
  }
  // Security is directory 4. Unlike the others, its address is a file offset rather than an RVA,
  // so the old end of the file can be stored as it is.
  const std::uint32_t entry = image.optional_header + 112 + 4 * 8;
  Put32(b, entry, *table_at);
  Put32(b, entry + 4, static_cast<std::uint32_t>(b.size()) - *table_at);
  return b;
}

struct TableResult {
  std::uint32_t error;
  bool found;
  std::uint32_t offset;
  std::uint32_t length;
};

TableResult FindIn(const std::vector<std::uint8_t>& bytes) {
  const plat::MemorySource source(bytes.data(), bytes.size());
  plat::PeLayout layout;
  EXPECT_EQ(plat::PeReadLayout(source, &layout), 0u);
  std::uint32_t table_offset = 0;
  std::vector<std::uint8_t> table;
  // Zeroed first, because a table that can't be read skips the search and the remaining fields are
  // still compared.
  TableResult r{};
  r.error = plat::PeReadCertificateTable(source, layout, &table_offset, &table);
  if (r.error == 0) r.error = plat::PeFindSignedData(table, &r.found, &r.offset, &r.length);
  return r;
}

TEST(PeCertificateTable, FindsTheFirstSignedDataOfRevisionTwo) {
  std::uint32_t at = 0;
  // Offsets count from the start of the table and point past the 8-byte header. In the second row,
  // 13 is padded to 16 and 24 stays 24, so the third entry's data starts at 16 + 24 + 8 = 48 and
  // is 20 - 8 = 12 bytes long. The 24-byte entry before it has the right type but revision 0x100,
  // so it is passed over.
  const struct {
    const char* what;
    std::vector<Entry> entries;
    TableResult expected;
  } kCases[] = {
      {"one entry", {{40, 0x200, 2}}, {0, true, 8, 32}},
      {"after other kinds",
       {{13, 0x200, 1}, {24, 0x100, 2}, {20, 0x200, 2}},
       {0, true, 16 + 24 + 8, 12}},
      {"two signatures: the first", {{16, 0x200, 2}, {24, 0x200, 2}}, {0, true, 8, 8}},
      {"none of that kind", {{16, 0x100, 2}, {16, 0x200, 1}}, {0, false, 0, 0}},
      {"trailing bytes shorter than a header", {{16, 0x100, 2}, {0, 0, 0, 4}}, {0, false, 0, 0}},
      {"length below 8", {{4, 0x200, 2}}, {win::kBadExeFormat, false, 0, 0}},
      {"length past the table",
       {{16, 0x200, 1}, {400, 0x200, 2, 16}},
       {win::kBadExeFormat, false, 0, 0}},
      {"length near 4 GiB", {{0xFFFFFFF8, 0x200, 2, 16}}, {win::kBadExeFormat, false, 0, 0}},
  };
  for (const auto& c : kCases) {
    const TableResult r = FindIn(WithTable(c.entries, &at));
    EXPECT_EQ(r.error, c.expected.error) << c.what;
    EXPECT_EQ(r.found, c.expected.found) << c.what;
    EXPECT_EQ(r.offset, c.expected.offset) << c.what;
    EXPECT_EQ(r.length, c.expected.length) << c.what;
  }
}

TEST(PeCertificateTable, RefusesADirectoryOutsideTheFileOrOverTheHeaders) {
  std::uint32_t at = 0;
  const std::vector<std::uint8_t> good = WithTable({{16, 0x200, 2}}, &at);
  // The default image has the same layout each time it is built, so this offset also holds for the
  // image inside the table helper.
  const std::uint32_t entry = BuildPe().optional_header + 112 + 4 * 8;
  // A zero address or a zero size means no table, which is success with nothing read. The table is
  // 16 bytes at the very end of the file, so size 17 reaches one byte too far. 0xFFFFFFF0 + 0x20
  // wraps to 0x10 in 32 bits.
  const struct {
    const char* what;
    std::uint32_t address;
    std::uint32_t size;
    std::uint32_t error;
  } kCases[] = {
      {"none", 0, 16, 0},
      {"empty", at, 0, 0},
      {"past the end", at, 17, win::kBadExeFormat},
      {"wrapping", 0xFFFFFFF0, 0x20, win::kBadExeFormat},
      {"over the headers", 0x100, 16, win::kBadExeFormat},
      {"larger than 8 MiB", at, (8u << 20) + 8, win::kBadExeFormat},
  };
  for (const auto& c : kCases) {
    std::vector<std::uint8_t> bytes = good;
    Put32(bytes, entry, c.address);
    Put32(bytes, entry + 4, c.size);
    const plat::MemorySource source(bytes.data(), bytes.size());
    plat::PeLayout layout;
    ASSERT_EQ(plat::PeReadLayout(source, &layout), 0u);
    // Both outputs start out non-empty, so the checks below prove they are reset on success as
    // well as on failure.
    std::uint32_t table_offset = 1;
    std::vector<std::uint8_t> table(3);
    EXPECT_EQ(plat::PeReadCertificateTable(source, layout, &table_offset, &table), c.error)
        << c.what;
    EXPECT_TRUE(table.empty()) << c.what;
    EXPECT_EQ(table_offset, 0u) << c.what;
  }
  // Confirms that the patched offset really is the security directory field; otherwise the cases
  // above would have changed unrelated bytes.
  EXPECT_EQ(Get32(good, entry), at);
}

}  // namespace
