/*
 * Loads registry text in both the version 5 and the REGEDIT4 form and checks the values, deletions
 * and error lines that result. Loading goes through the in-memory registry, and the results are
 * read back with the ordinary open, query and close calls. The parser is also called directly, to
 * see that it gives the number of the first bad line and no edits. Loads add up within a test, so
 * the fixture clears the registry before and after each one.
 */
#include "platform/reg_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/testing.h"
#include "platform/win_error.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using plat::RegHive;

class RegTextTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::testing::RegistryClear(); }
  void TearDown() override { plat::testing::RegistryClear(); }

  // The value as stored, or type 0xFFFF when it cannot be read.
  static plat::RegValue Read(RegHive hive, const char* path, const char* name) {
    // The key handle is closed on each path after a successful open, including the one where the
    // value is missing.
    plat::RegKey key = nullptr;
    if (plat::RegOpenKey(hive, path, &key) != win::kSuccess) return {0xFFFF, {}};
    plat::RegValue value;
    std::uint32_t size = 0;
    // The first query passes no buffer and learns the type and size; the second fetches the bytes
    // into a buffer of that size.
    if (plat::RegQueryValue(key, name, &value.type, nullptr, &size) != win::kSuccess) {
      plat::RegCloseKey(key);
      return {0xFFFF, {}};
    }
    value.bytes.resize(size);
    EXPECT_EQ(plat::RegQueryValue(key, name, nullptr, value.bytes.data(), &size), win::kSuccess);
    plat::RegCloseKey(key);
    return value;
  }
  static bool KeyExists(RegHive hive, const char* path) {
    plat::RegKey key = nullptr;
    if (plat::RegOpenKey(hive, path, &key) != win::kSuccess) return false;
    plat::RegCloseKey(key);
    return true;
  }
};

TEST_F(RegTextTest, LoadsEveryValueType) {
  // The text starts with a UTF-8 byte order mark, which must not hide the header line.
  ASSERT_EQ(plat::testing::RegistryLoad("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
                                        "\r\n"
                                        "; a comment\r\n"
                                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\r\n"
                                        "@=\"default text\"\r\n"
                                        "\"Path\"=\"C:\\\\Program Files\\\\App \\\"x\\\"\"\r\n"
                                        "\"Version\"=dword:0000000a\r\n"
                                        "\"Big\"=hex(5):00,00,00,05\r\n"
                                        "\"Blob\"=hex:01,02,03,04,05,06,07,08,\\\r\n"
                                        "  09,0a,0b,0c,0d,0e,0f,10\r\n"
                                        "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
                                        "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
                                        "\"Quad\"=hex(b):01,00,00,00,00,00,00,80\r\n"
                                        "\"Empty\"=hex:\r\n"
                                        "\"Nothing\"=hex(0):\r\n"
                                        "[HKCU\\Software\\Empty Key]\r\n"),
            0u);
  const char* app = "SOFTWARE\\Vendor\\App";
  // The "@" line sets the key's default value, which is read back under an empty name.
  EXPECT_EQ(Read(RegHive::kLocalMachine, app, "").bytes,
            plat::RegStringValue("default text").bytes);
  // Stored as "Path" and read as "path", so value names are matched without regard to case.
  const plat::RegValue path = Read(RegHive::kLocalMachine, app, "path");
  EXPECT_EQ(path.type, plat::kRegSz);
  EXPECT_EQ(path.bytes, plat::RegStringValue("C:\\Program Files\\App \"x\"").bytes);
  // A dword is stored little-endian: 0000000a becomes 0a 00 00 00.
  EXPECT_EQ(Read(RegHive::kLocalMachine, app, "Version").bytes, (Bytes{10, 0, 0, 0}));
  EXPECT_EQ(Read(RegHive::kLocalMachine, app, "Version").type, plat::kRegDword);
  EXPECT_EQ(Read(RegHive::kLocalMachine, app, "Big").type, plat::kRegDwordBigEndian);
  const plat::RegValue blob = Read(RegHive::kLocalMachine, app, "Blob");
  EXPECT_EQ(blob.type, plat::kRegBinary);
  // The trailing backslash joins the next line to the value, giving 8 + 8 = 16 bytes. A lost
  // continuation would leave 8.
  EXPECT_EQ(blob.bytes.size(), 16u);
  EXPECT_EQ(blob.bytes.back(), 0x10);
  EXPECT_EQ(Read(RegHive::kLocalMachine, app, "Expand").type, plat::kRegExpandSz);
  // In the version 5 form the hex bytes are already UTF-16: 25 00, 41 00, 25 00 and a 00 00
  // terminator spell "%A%".
  EXPECT_EQ(Read(RegHive::kLocalMachine, app, "Expand").bytes,
            plat::RegStringValue("%A%", plat::kRegExpandSz).bytes);
  EXPECT_EQ(Read(RegHive::kLocalMachine, app, "Multi").bytes,
            (Bytes{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
  EXPECT_EQ(Read(RegHive::kLocalMachine, app, "Quad").type, plat::kRegQword);
  EXPECT_EQ(Read(RegHive::kLocalMachine, app, "Quad").bytes, (Bytes{1, 0, 0, 0, 0, 0, 0, 0x80}));
  EXPECT_EQ(Read(RegHive::kLocalMachine, app, "Empty").bytes, Bytes{});
  EXPECT_EQ(Read(RegHive::kLocalMachine, app, "Nothing").type, plat::kRegNone);
  EXPECT_TRUE(KeyExists(RegHive::kCurrentUser, "Software\\Empty Key"));
}

// REGEDIT4 writes hex(2) and hex(7) as 8-bit text, so each character is widened on loading: the 5
// bytes of "Multi" become 10. Plain hex is binary data and keeps its 2 bytes unchanged.
TEST_F(RegTextTest, OldFormStoresItsTextBytesAsUtf16) {
  ASSERT_EQ(plat::testing::RegistryLoad("REGEDIT4\n"
                                        "[HKEY_USERS\\S\\K]\n"
                                        "\"Expand\"=hex(2):25,41,25,00\n"
                                        "\"Multi\"=hex(7):61,00,62,00,00\n"
                                        "\"Blob\"=hex:61,00\n"),
            0u);
  EXPECT_EQ(Read(RegHive::kUsers, "S\\K", "Expand").bytes,
            plat::RegStringValue("%A%", plat::kRegExpandSz).bytes);
  EXPECT_EQ(Read(RegHive::kUsers, "S\\K", "Multi").bytes,
            (Bytes{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
  EXPECT_EQ(Read(RegHive::kUsers, "S\\K", "Blob").bytes, (Bytes{'a', 0}));
}

TEST_F(RegTextTest, DeletesKeysAndValues) {
  ASSERT_EQ(plat::testing::RegistryLoad("REGEDIT4\n"
                                        "[HKLM\\Software\\A\\B\\C]\n"
                                        "\"Keep\"=\"1\"\n"
                                        "\"Drop\"=\"2\"\n"
                                        "[HKLM\\Software\\A\\D]\n"),
            0u);
  // Deleting a key that never existed, or a value that isn't there, is no error, so the whole load
  // succeeds.
  ASSERT_EQ(plat::testing::RegistryLoad("REGEDIT4\n"
                                        "[-HKLM\\Software\\A\\B]\n"
                                        "[-HKLM\\Software\\Never\\There]\n"
                                        "[HKLM\\Software\\A\\D]\n"
                                        "\"Missing\"=-\n"),
            0u);
  // B went with its subkey C, while its sibling D stayed.
  EXPECT_FALSE(KeyExists(RegHive::kLocalMachine, "Software\\A\\B"));
  EXPECT_TRUE(KeyExists(RegHive::kLocalMachine, "Software\\A\\D"));

  ASSERT_EQ(plat::testing::RegistryLoad("REGEDIT4\n"
                                        "[HKLM\\Software\\A\\D]\n"
                                        "\"Keep\"=\"1\"\n"
                                        "\"Drop\"=\"2\"\n"),
            0u);
  // Written in lower case to show that deleting a value ignores case too. "Keep" comes from an
  // earlier load and must remain.
  ASSERT_EQ(plat::testing::RegistryLoad("REGEDIT4\n[HKLM\\Software\\A\\D]\n\"drop\"=-\n"), 0u);
  // Type 0xFFFF is the reader's mark for a value that can't be read, here because it is gone.
  EXPECT_EQ(Read(RegHive::kLocalMachine, "Software\\A\\D", "Drop").type, 0xFFFFu);
  EXPECT_EQ(Read(RegHive::kLocalMachine, "Software\\A\\D", "Keep").type, plat::kRegSz);
}

// The UTC time zone key is present straight after a clear, without any load. A request to delete
// it is accepted with code 0 but has no effect.
TEST_F(RegTextTest, SyntheticKeysAreNotDeleted) {
  const std::string utc = std::string(plat::kTimeZonesKey) + "\\UTC";
  ASSERT_TRUE(KeyExists(RegHive::kLocalMachine, utc.c_str()));
  ASSERT_EQ(plat::testing::RegistryLoad("REGEDIT4\n[-HKEY_LOCAL_MACHINE\\" + utc + "]\n"), 0u);
  EXPECT_TRUE(KeyExists(RegHive::kLocalMachine, utc.c_str()));
}

TEST_F(RegTextTest, ReportsTheFirstLineItCannotRead) {
  struct Case {
    const char* text;
    std::uint32_t line;
  };
  const Case cases[] = {
      {"", 1},
      {"REGEDIT5\n[HKLM\\A]\n", 1},
      {"\n\nREGEDIT4\n\"v\"=\"no key yet\"\n", 4},
      {"REGEDIT4\n[HKEY_NOWHERE\\A]\n", 2},
      {"REGEDIT4\n[HKLM\\A\n", 2},
      {"REGEDIT4\n[HKLM\\A] trailing\n", 2},
      {"REGEDIT4\n[-HKLM]\n", 2},
      {"REGEDIT4\n[HKLM\\A]\n\"v\"=dword:123456789\n", 3},
      {"REGEDIT4\n[HKLM\\A]\n\"v\"=dword:xyz\n", 3},
      {"REGEDIT4\n[HKLM\\A]\n\"v\"=hex:1,2,300\n", 3},
      {"REGEDIT4\n[HKLM\\A]\n\"v\"=hex:01,,02\n", 3},
      {"REGEDIT4\n[HKLM\\A]\n\"v\"=hex(z):01\n", 3},
      {"REGEDIT4\n[HKLM\\A]\n\"v\"=\"C:\\path\"\n", 3},  // a lone backslash
      {"REGEDIT4\n[HKLM\\A]\n\"v\"=\"open\n", 3},
      {"REGEDIT4\n[HKLM\\A]\n\"v\"=\"x\" tail\n", 3},
      {"REGEDIT4\n[HKLM\\A]\n\"v\"=string\n", 3},
      {"REGEDIT4\n[HKLM\\A]\nv=\"x\"\n", 3},
      {"REGEDIT4\n[HKLM\\A]\n\"v\"\n", 3},
      {"REGEDIT4\n[HKLM\\A]\n\"v\"=hex:01,\\\n", 3},  // continued past the end
      {"REGEDIT4\n[-HKLM\\A]\n\"v\"=\"in a deleted key\"\n", 3},
      {"REGEDIT4\n[HKLM\\A]\n\"v\"=hex(2):c3\n", 3},  // not UTF-8 text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts with one edit in it, so an empty list afterwards proves that the parser cleared it on
    // failure.
    std::vector<plat::RegTextEdit> edits(1);
    EXPECT_EQ(plat::ParseRegText(c.text, &edits), c.line);
    EXPECT_TRUE(edits.empty());
  }
  // Nothing of a bad file is applied.
  EXPECT_EQ(plat::testing::RegistryLoad("REGEDIT4\n[HKLM\\Good]\n[HKLM\\Bad\n"), 3u);
  EXPECT_FALSE(KeyExists(RegHive::kLocalMachine, "Good"));
}

}  // namespace
