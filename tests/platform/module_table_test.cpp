#include "platform/module_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "platform/testing.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"

namespace {

std::int32_t FakeVersion(plat::OsVersionInfoExW* info) {
  info->major_version = 10;
  return 0;
}

class ModuleTableTest : public ::testing::Test {
 protected:
  void TearDown() override {
    plat::testing::ClearFakeModules();
    plat::testing::SetExecutablePath(nullptr);
  }
};

TEST_F(ModuleTableTest, EmptyTableHasNoModules) {
  for (const char16_t* name : {u"ntdll", u"msi.dll", u"kernel32.dll", u""}) {
    win::SetLastError(0);
    EXPECT_EQ(plat::GetModuleHandleW(name), nullptr);
    EXPECT_EQ(win::GetLastError(), win::kModNotFound);
    EXPECT_EQ(plat::LoadLibraryW(name), nullptr);
    EXPECT_EQ(win::GetLastError(), win::kModNotFound);
  }
  EXPECT_EQ(plat::GetModuleHandleW(nullptr), nullptr);
}

TEST_F(ModuleTableTest, FakeModulesAnswerByNameWithTheirEntryPoints) {
  plat::testing::RegisterFakeModule(
      "ntdll", {{"RtlGetVersion", reinterpret_cast<plat::ProcAddress>(&FakeVersion)}});
  for (const char16_t* name :
       {u"ntdll", u"NTDLL.DLL", u"ntdll.dll", u"C:\\Windows\\System32\\ntdll.dll"}) {
    const plat::ModuleHandle module = plat::GetModuleHandleW(name);
    ASSERT_NE(module, nullptr);
    const auto entry =
        reinterpret_cast<plat::RtlGetVersionFn>(plat::GetProcAddress(module, "RtlGetVersion"));
    ASSERT_NE(entry, nullptr);
    plat::OsVersionInfoExW info{};
    EXPECT_EQ(entry(&info), 0);
    EXPECT_EQ(info.major_version, 10u);
    EXPECT_EQ(plat::GetProcAddress(module, "rtlgetversion"), nullptr);  // entry names are exact
    EXPECT_EQ(win::GetLastError(), win::kProcNotFound);
    EXPECT_EQ(plat::GetProcAddress(module, nullptr), nullptr);
  }
  EXPECT_EQ(plat::GetModuleHandleW(u"ntdll.exe"), nullptr);
}

TEST_F(ModuleTableTest, LoadAndFreeCountReferences) {
  plat::testing::RegisterFakeModule("msi.dll", {});
  EXPECT_EQ(plat::testing::FakeModuleReferences("msi"), 0);
  const plat::ModuleHandle first = plat::LoadLibraryW(u"msi.dll");
  const plat::ModuleHandle second = plat::LoadLibraryW(u"MSI");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(plat::testing::FakeModuleReferences("msi"), 2);
  EXPECT_TRUE(plat::FreeLibrary(first));
  EXPECT_TRUE(plat::FreeLibrary(first));
  EXPECT_EQ(plat::testing::FakeModuleReferences("msi"), 0);
  EXPECT_FALSE(plat::FreeLibrary(first));  // no reference left to give back
  EXPECT_EQ(win::GetLastError(), win::kInvalidHandle);
  EXPECT_EQ(plat::GetProcAddress(first, "MsiEnumPatchesW"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::kProcNotFound);

  // A handle from before the table was emptied names nothing.
  plat::testing::ClearFakeModules();
  EXPECT_EQ(plat::testing::FakeModuleReferences("msi"), -1);
  EXPECT_EQ(plat::GetProcAddress(first, "MsiEnumPatchesW"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::kInvalidHandle);
  EXPECT_FALSE(plat::FreeLibrary(first));
  EXPECT_FALSE(plat::FreeLibrary(nullptr));
}

TEST_F(ModuleTableTest, VersionRecordHasTheWindowsLayout) {
  EXPECT_EQ(offsetof(plat::OsVersionInfoExW, major_version), 4u);
  EXPECT_EQ(offsetof(plat::OsVersionInfoExW, platform_id), 16u);
  EXPECT_EQ(offsetof(plat::OsVersionInfoExW, csd_version), 20u);
  EXPECT_EQ(offsetof(plat::OsVersionInfoExW, service_pack_major), 276u);
  EXPECT_EQ(offsetof(plat::OsVersionInfoExW, suite_mask), 280u);
  EXPECT_EQ(offsetof(plat::OsVersionInfoExW, product_type), 282u);
  EXPECT_EQ(sizeof(plat::OsVersionInfoExW), 284u);
}

TEST_F(ModuleTableTest, ExecutablePathInWindowsForm) {
  plat::testing::SetExecutablePath("/opt/app/bin/run");
  char16_t path[260];
  EXPECT_EQ(plat::GetModuleFileNameW(nullptr, path, 260), 16u);
  EXPECT_EQ(std::u16string(path), u"\\opt\\app\\bin\\run");
  // Cut to the buffer with its NUL, as the Windows call does.
  EXPECT_EQ(plat::GetModuleFileNameW(nullptr, path, 5), 5u);
  EXPECT_EQ(std::u16string(path), u"\\opt");
  EXPECT_EQ(win::GetLastError(), win::kInsufficientBuffer);
  // A name with a backslash cannot be given in Windows form.
  plat::testing::SetExecutablePath("/opt/a\\b");
  EXPECT_EQ(plat::GetModuleFileNameW(nullptr, path, 260), 0u);
  EXPECT_EQ(win::GetLastError(), win::kInvalidName);

  plat::testing::RegisterFakeModule("msi", {});
  EXPECT_EQ(plat::GetModuleFileNameW(plat::GetModuleHandleW(u"msi"), path, 260), 0u);
  EXPECT_EQ(win::GetLastError(), win::kModNotFound);
}

TEST_F(ModuleTableTest, ThisExecutable) {
  char16_t path[4096];
  const std::uint32_t length = plat::GetModuleFileNameW(nullptr, path, 4096);
  ASSERT_GT(length, 0u);
  std::string narrow;
  ASSERT_EQ(plat::Utf16ToUtf8(std::u16string_view(path, length), &narrow), 0u);
  EXPECT_EQ(narrow.front(), '\\');
  EXPECT_NE(narrow.find("platform_tests"), std::string::npos) << narrow;
}

}  // namespace
