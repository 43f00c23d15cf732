/*
 * Pins down how paths pass between native UTF-8 and Windows UTF-16 form, and how the file name is
 * cut from a Windows path in place. Each conversion row runs both ways, so the two functions must
 * be exact inverses on it.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win_error.h"

namespace {

TEST(PathTest, NativeAndWindowsFormsConvertBothWays) {
  struct Case {
    const char* native;
    const char16_t* windows;
  };
  const Case cases[] = {
      {"/home/u/Documents", u"\\home\\u\\Documents"},
      {"/", u"\\"},
      {"rel/x", u"rel\\x"},
      {"/t\xC3\xA9st", u"\\t\u00E9st"},
      {"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.native);
    std::u16string windows;
    ASSERT_EQ(plat::WindowsPathFromNative(c.native, &windows), win::kSuccess);
    EXPECT_EQ(windows, c.windows);
    std::string native;
    ASSERT_EQ(plat::NativePathFromWindows(windows, &native), win::kSuccess);
    EXPECT_EQ(native, c.native);
  }
}

// A backslash in a native name would return as a separator, so it is refused. Failure also empties
// the output, which starts out filled to show that.
TEST(PathTest, NativePathsThatWouldNotComeBackAreRefused) {
  std::u16string windows = u"left over";
  EXPECT_EQ(plat::WindowsPathFromNative("/a\\b", &windows), win::kInvalidName);
  EXPECT_EQ(windows, u"");
  // The explicit length 4 carries the embedded NUL into the call; a plain literal would end at
  // "/a".
  EXPECT_EQ(plat::WindowsPathFromNative(std::string_view("/a\0b", 4), &windows), win::kInvalidName);
  EXPECT_EQ(plat::WindowsPathFromNative("/\xC3", &windows), win::kNoUnicodeTranslation);
  EXPECT_EQ(windows, u"");
}

TEST(PathTest, RemoveFileSpecCutsAtTheLastSeparator) {
  struct Case {
    const char16_t* path;
    const char16_t* result;
    bool cut;
  };
  const Case cases[] = {
      {u"\\home\\u\\app", u"\\home\\u", true},
      {u"\\app", u"\\", true},
      {u"\\", u"\\", false},
      {u"app", u"", true},
      {u"\\home\\u\\", u"\\home\\u", true},
      {u"", u"", false},
  };
  for (const Case& c : cases) {
    std::u16string path = c.path;
    // The cut works on a NUL-terminated buffer, so the result is read back through c_str() rather
    // than by the string's old length.
    path.push_back(u'\0');
    EXPECT_EQ(plat::PathRemoveFileSpecW(path.data()), c.cut);
    EXPECT_EQ(std::u16string(path.c_str()), c.result);
  }
  EXPECT_FALSE(plat::PathRemoveFileSpecW(nullptr));
}

}  // namespace
