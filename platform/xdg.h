// The XDG files the stand-ins read: the default web browser of the mimeapps.list files and
// the user's folders of user-dirs.dirs. Both are found through the XDG base directories:
// HOME, XDG_CONFIG_HOME, XDG_CONFIG_DIRS, XDG_DATA_HOME, XDG_DATA_DIRS and
// XDG_CURRENT_DESKTOP, with the defaults the XDG rules give when one is unset or not an
// absolute path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct XdgBaseDirs {
  std::string home;
  std::string config_home;
  std::vector<std::string> config_dirs;
  std::string data_home;
  std::vector<std::string> data_dirs;
  std::vector<std::string> desktops;  // XDG_CURRENT_DESKTOP in lower case, in order
};

XdgBaseDirs CurrentXdgBaseDirs();

// The desktop entry id ("firefox-esr.desktop") of the default application of
// x-scheme-handler/http, else of text/html: the first installed entry of the [Default
// Applications] lists, the files read in the order of the XDG rules (per folder the
// desktop-specific "<desktop>-mimeapps.list" files first; the config folders, then the
// "applications" folders of the data folders). An entry counts as installed when its
// desktop file lies in an "applications" folder of a data folder ("-" in an id may stand
// for a subfolder). False when there is none.
bool XdgDefaultWebBrowser(std::string* desktop_id);

// The folder that user-dirs.dirs in the config home sets for XDG_<name>_DIR ("DOCUMENTS"),
// with "$HOME" expanded and a trailing "/" dropped. False when the file or the line is
// missing or the value is neither "$HOME/..." nor an absolute path.
bool XdgUserDir(std::string_view name, std::string* folder);

// The parsers of the two file formats, for tests and fuzzing.
// The entries of `mime_type` in the [Default Applications] group, blanks trimmed, empty ones
// dropped.
std::vector<std::string> MimeAppsDefaults(std::string_view text, std::string_view mime_type);
// The value of `key` (the last line that sets it), as the file format gives it: a quoted
// "$HOME/path" (with `home` put in) or "/path", backslash escapes undone.
std::optional<std::string> UserDirsValue(std::string_view text, std::string_view key,
                                         std::string_view home);

}  // namespace plat

// Test seams: production code never calls these.
namespace plat::testing {

// Reads the XDG files below `root` as if it were "/": HOME is root/home, the config and
// data homes are root/home/.config and root/home/.local/share, the config folder is
// root/etc/xdg and the data folders are root/usr/local/share and root/usr/share;
// `current_desktop` stands for XDG_CURRENT_DESKTOP (may be null). Null `root` restores the
// machine's own.
void SetXdgRoot(const char* root, const char* current_desktop);

}  // namespace plat::testing
