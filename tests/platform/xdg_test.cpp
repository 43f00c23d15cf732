#include "platform/xdg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/testing.h"
#include "platform/win_error.h"
#include "tests/support/scratch_folder.h"

namespace {

using Texts = std::vector<std::string>;

TEST(MimeAppsTest, DefaultsAreTheEntriesOfTheDefaultGroup) {
  const char* text =
      "# comment\n"
      "[Added Associations]\n"
      "x-scheme-handler/http=added.desktop;\n"
      "[Default Applications]\n"
      "text/html=html.desktop\n"
      "  x-scheme-handler/http = first.desktop; ;second.desktop;\r\n"
      "x-scheme-handler/https=other.desktop\n"
      "[Removed Associations]\n"
      "x-scheme-handler/http=removed.desktop\n"
      "[Default Applications]\n"
      "x-scheme-handler/http=third.desktop";
  EXPECT_EQ(plat::MimeAppsDefaults(text, "x-scheme-handler/http"),
            (Texts{"first.desktop", "second.desktop", "third.desktop"}));
  EXPECT_EQ(plat::MimeAppsDefaults(text, "text/html"), Texts{"html.desktop"});
  EXPECT_EQ(plat::MimeAppsDefaults(text, "text/plain"), Texts{});
  EXPECT_EQ(
      plat::MimeAppsDefaults("x-scheme-handler/http=nogroup.desktop", "x-scheme-handler/http"),
      Texts{});
}

TEST(UserDirsTest, ValuesAreHomeRelativeOrAbsolute) {
  struct Case {
    const char* text;
    const char* expected;  // null: no value
  };
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"", "/home/u/Documents"},
      {"  XDG_DOCUMENTS_DIR = \"/data/docs\"  ", "/data/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\" \\\\x\"", "/home/u/My \"Docs\" \\x"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"", "/home/u"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"", "/home/u/b"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=broken", "/home/u/a"},
      {"XDG_DOCUMENTS_DIR=$HOME/unquoted", nullptr},
      {"XDG_DOCUMENTS_DIR=\"relative/path\"", nullptr},
      {"XDG_DOCUMENTS_DIR=\"$HOMEX/a\"", nullptr},
      {"XDG_DOCUMENTS_DIR=\"$HOME/unterminated", nullptr},
      {"# XDG_DOCUMENTS_DIR=\"/commented\"", nullptr},
      {"XDG_DOCUMENTS_DIRS=\"/other\"", nullptr},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = plat::UserDirsValue(c.text, "XDG_DOCUMENTS_DIR", "/home/u");
    if (c.expected == nullptr) {
      EXPECT_FALSE(value.has_value()) << *value;
    } else {
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(*value, c.expected);
    }
  }
}

class XdgRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::testing::SetXdgRoot(root_.root().c_str(), "ubuntu:GNOME");
    plat::testing::RegistryClear();
  }
  void TearDown() override {
    plat::testing::SetXdgRoot(nullptr, nullptr);
    plat::testing::RegistryClear();
  }
  void Install(const std::string& relative) {
    root_.Write("usr/share/applications/" + relative, "[Desktop Entry]\nType=Application\n");
  }
  std::string Browser() {
    std::string id;
    return plat::XdgDefaultWebBrowser(&id) ? id : "(none)";
  }
  static std::string Http(const std::string& ids) {
    return "[Default Applications]\nx-scheme-handler/http=" + ids + "\n";
  }

  zyk_test::ScratchFolder root_;
};

TEST_F(XdgRootTest, FilesAreReadInTheXdgOrder) {
  for (const char* id : {"config.desktop", "desktop.desktop", "system.desktop", "data.desktop"}) {
    Install(id);
  }
  EXPECT_EQ(Browser(), "(none)");
  root_.Write("usr/share/applications/mimeapps.list", Http("data.desktop"));
  EXPECT_EQ(Browser(), "data.desktop");
  root_.Write("etc/xdg/mimeapps.list", Http("system.desktop"));
  EXPECT_EQ(Browser(), "system.desktop");
  root_.Write("home/.config/mimeapps.list", Http("config.desktop"));
  EXPECT_EQ(Browser(), "config.desktop");
  root_.Write("home/.config/gnome-mimeapps.list", Http("desktop.desktop"));
  EXPECT_EQ(Browser(), "desktop.desktop");
}

TEST_F(XdgRootTest, OnlyInstalledEntriesCount) {
  Install("kde/konqueror.desktop");
  Install("html.desktop");
  root_.Write("home/.config/mimeapps.list",
              Http("gone.desktop;../usr/share/applications/html.desktop;x/html.desktop;"
                   "kde-konqueror.desktop"));
  EXPECT_EQ(Browser(), "kde-konqueror.desktop");  // a dash may stand for a subfolder

  root_.Write("home/.config/mimeapps.list", Http("gone.desktop"));
  EXPECT_EQ(Browser(), "(none)");
  root_.Write("home/.config/mimeapps.list", Http("gone.desktop") + "text/html=html.desktop\n");
  EXPECT_EQ(Browser(), "html.desktop");  // the page type when no http handler is installed
  // An http handler in a later file still comes before the page type.
  Install("late.desktop");
  root_.Write("usr/share/applications/mimeapps.list", Http("late.desktop"));
  EXPECT_EQ(Browser(), "late.desktop");
}

TEST_F(XdgRootTest, BrowserIsTheDefaultValueOfTheStartMenuInternetKey) {
  plat::RegKey key = nullptr;
  EXPECT_EQ(plat::RegOpenKey(plat::RegHive::kCurrentUser, plat::kStartMenuInternetKey, &key),
            win::kFileNotFound);
  EXPECT_EQ(plat::RegOpenKey(plat::RegHive::kCurrentUser, "Software", &key), win::kFileNotFound);

  Install("firefox-esr.desktop");
  root_.Write("home/.config/mimeapps.list", Http("firefox-esr.desktop"));
  ASSERT_EQ(
      plat::RegOpenKey(plat::RegHive::kCurrentUser, "software\\clients\\startmenuinternet", &key),
      win::kSuccess);
  char value[64] = {};
  std::uint32_t size = sizeof value;
  std::uint32_t type = 0;
  ASSERT_EQ(
      plat::RegQueryValueNarrow(key, "", &type, reinterpret_cast<std::uint8_t*>(value), &size),
      win::kSuccess);
  EXPECT_EQ(type, plat::kRegSz);
  EXPECT_STREQ(value, "firefox-esr.desktop");
  plat::RegCloseKey(key);

  // Once the setting goes, so does the key, with the keys made for it.
  root_.Write("home/.config/mimeapps.list", "");
  EXPECT_EQ(plat::RegOpenKey(plat::RegHive::kCurrentUser, plat::kStartMenuInternetKey, &key),
            win::kFileNotFound);
  EXPECT_EQ(plat::RegOpenKey(plat::RegHive::kCurrentUser, "Software", &key), win::kFileNotFound);
}

TEST_F(XdgRootTest, DocumentsFolderComesFromUserDirs) {
  std::string folder;
  EXPECT_FALSE(plat::XdgUserDir("DOCUMENTS", &folder));
  root_.Write("home/.config/user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
              "XDG_DOCUMENTS_DIR=\"$HOME/Papers/\"\n");
  ASSERT_TRUE(plat::XdgUserDir("DOCUMENTS", &folder));
  EXPECT_EQ(folder, root_.Path("home/Papers"));
  EXPECT_FALSE(plat::XdgUserDir("MUSIC", &folder));
  EXPECT_EQ(folder, "");
}

TEST(XdgMachineTest, ThisMachine) {
  const plat::XdgBaseDirs dirs = plat::CurrentXdgBaseDirs();
  EXPECT_FALSE(dirs.config_dirs.empty());
  EXPECT_FALSE(dirs.data_dirs.empty());
  std::string browser;
  std::string documents;
  const bool has_browser = plat::XdgDefaultWebBrowser(&browser);
  const bool has_documents = plat::XdgUserDir("DOCUMENTS", &documents);
  if (has_documents) {
    EXPECT_EQ(documents.front(), '/');
  }
  std::printf("this machine: browser %s, documents %s\n", has_browser ? browser.c_str() : "(none)",
              has_documents ? documents.c_str() : "(none)");
}

}  // namespace
