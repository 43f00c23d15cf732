#include "platform/xdg.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/text_lines.h"

namespace plat {
namespace {

// The files are small; anything larger is not one of them.
constexpr std::size_t kMaxFileSize = 1 << 20;
// The subfolder forms of a desktop id are tried for its first few dashes only.
constexpr std::size_t kMaxIdDashes = 6;

std::mutex xdg_mutex;
std::optional<std::string> fake_root;
std::string fake_desktops;

// The file's bytes; none when it is missing, not a regular file or too large. Opened
// without blocking, so a FIFO in its place cannot stall the caller.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::size_t>(info.st_size) <= kMaxFileSize) {
    text.emplace();
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        text.reset();
        break;
      }
      if (n == 0) break;
      text->append(buffer, static_cast<std::size_t>(n));
      if (text->size() > kMaxFileSize) {
        text.reset();
        break;
      }
    }
  }
  ::close(fd);
  return text;
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> SplitList(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (true) {
    const auto end = text.find(separator);
    const std::string_view part = TrimBlanks(text.substr(0, end));
    if (!part.empty()) parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

std::string Getenv(const char* name) {
  const char* value = ::getenv(name);
  return value != nullptr ? value : "";
}

// An absolute folder from the variable, else the default.
std::string AbsoluteOr(const std::string& value, std::string fallback) {
  return !value.empty() && value.front() == '/' ? value : fallback;
}

std::vector<std::string> AbsoluteListOr(const std::string& value,
                                        std::vector<std::string> fallback) {
  std::vector<std::string> folders;
  for (std::string& folder : SplitList(value, ':')) {
    if (folder.front() == '/') folders.push_back(std::move(folder));
  }
  return folders.empty() ? fallback : folders;
}

std::string HomeFolder() {
  std::string home = Getenv("HOME");
  if (!home.empty()) return home;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

std::vector<std::string> Desktops(const std::string& value) {
  std::vector<std::string> desktops = SplitList(value, ':');
  for (std::string& desktop : desktops) {
    for (char& c : desktop) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
  }
  return desktops;
}

// A desktop id names one file: no folder part, no hidden name, the ".desktop" suffix.
bool PlausibleDesktopId(std::string_view id) {
  constexpr std::string_view kSuffix = ".desktop";
  if (id.size() <= kSuffix.size() || id.size() > 255 || id.front() == '.') return false;
  if (id.substr(id.size() - kSuffix.size()) != kSuffix) return false;
  for (const char c : id) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// Whether applications/<id> exists in `folder`, with any of the first dashes of the id read
// as a subfolder ("kde-konqueror.desktop" may be kde/konqueror.desktop).
bool DesktopFileIn(const std::string& folder, const std::string& id) {
  std::vector<std::size_t> dashes;
  for (auto dash = id.find('-'); dash != std::string::npos && dashes.size() < kMaxIdDashes;
       dash = id.find('-', dash + 1)) {
    dashes.push_back(dash);
  }
  for (unsigned mask = 0; mask < (1u << dashes.size()); ++mask) {
    std::string path = id;
    for (std::size_t i = 0; i < dashes.size(); ++i) {
      if ((mask & (1u << i)) != 0) path[dashes[i]] = '/';
    }
    if (IsRegularFile(folder + "/applications/" + path)) return true;
  }
  return false;
}

bool Installed(const XdgBaseDirs& dirs, const std::string& id) {
  if (!PlausibleDesktopId(id)) return false;
  if (DesktopFileIn(dirs.data_home, id)) return true;
  for (const std::string& folder : dirs.data_dirs) {
    if (DesktopFileIn(folder, id)) return true;
  }
  return false;
}

std::vector<std::string> MimeAppsFiles(const XdgBaseDirs& dirs) {
  std::vector<std::string> folders;
  folders.push_back(dirs.config_home);
  folders.insert(folders.end(), dirs.config_dirs.begin(), dirs.config_dirs.end());
  folders.push_back(dirs.data_home + "/applications");
  for (const std::string& folder : dirs.data_dirs) folders.push_back(folder + "/applications");
  std::vector<std::string> files;
  for (const std::string& folder : folders) {
    for (const std::string& desktop : dirs.desktops) {
      files.push_back(folder + "/" + desktop + "-mimeapps.list");
    }
    files.push_back(folder + "/mimeapps.list");
  }
  return files;
}

}  // namespace

XdgBaseDirs CurrentXdgBaseDirs() {
  XdgBaseDirs dirs;
  std::optional<std::string> root;
  std::string desktops;
  {
    std::lock_guard<std::mutex> hold(xdg_mutex);
    root = fake_root;
    desktops = fake_desktops;
  }
  if (root) {
    dirs.home = *root + "/home";
    dirs.config_home = dirs.home + "/.config";
    dirs.config_dirs = {*root + "/etc/xdg"};
    dirs.data_home = dirs.home + "/.local/share";
    dirs.data_dirs = {*root + "/usr/local/share", *root + "/usr/share"};
    dirs.desktops = Desktops(desktops);
    return dirs;
  }
  dirs.home = HomeFolder();
  dirs.config_home = AbsoluteOr(Getenv("XDG_CONFIG_HOME"), dirs.home + "/.config");
  dirs.config_dirs = AbsoluteListOr(Getenv("XDG_CONFIG_DIRS"), {"/etc/xdg"});
  dirs.data_home = AbsoluteOr(Getenv("XDG_DATA_HOME"), dirs.home + "/.local/share");
  dirs.data_dirs = AbsoluteListOr(Getenv("XDG_DATA_DIRS"), {"/usr/local/share", "/usr/share"});
  dirs.desktops = Desktops(Getenv("XDG_CURRENT_DESKTOP"));
  return dirs;
}

std::vector<std::string> MimeAppsDefaults(std::string_view text, std::string_view mime_type) {
  std::vector<std::string> entries;
  bool in_defaults = false;
  for (const std::string_view raw : SplitLines(text)) {
    const std::string_view line = TrimBlanks(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_defaults = line == "[Default Applications]";
      continue;
    }
    if (!in_defaults) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (TrimBlanks(line.substr(0, equals)) != mime_type) continue;
    for (std::string& entry : SplitList(line.substr(equals + 1), ';')) {
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

std::optional<std::string> UserDirsValue(std::string_view text, std::string_view key,
                                         std::string_view home) {
  std::optional<std::string> found;
  for (const std::string_view raw : SplitLines(text)) {
    std::string_view line = TrimBlanks(raw);
    if (line.substr(0, key.size()) != key) continue;
    line = TrimBlanks(line.substr(key.size()));
    if (line.empty() || line.front() != '=') continue;
    line = TrimBlanks(line.substr(1));
    if (line.empty() || line.front() != '"') continue;
    line.remove_prefix(1);
    std::string value;
    constexpr std::string_view kHome = "$HOME";
    if (line.substr(0, kHome.size()) == kHome &&
        (line.size() == kHome.size() || line[kHome.size()] == '/' || line[kHome.size()] == '"')) {
      value = home;
      line.remove_prefix(kHome.size());
    } else if (line.empty() || line.front() != '/') {
      continue;
    }
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value += line[i];
      }
    }
    if (closed) found = std::move(value);
  }
  return found;
}

bool XdgDefaultWebBrowser(std::string* desktop_id) {
  desktop_id->clear();
  const XdgBaseDirs dirs = CurrentXdgBaseDirs();
  const std::vector<std::string> files = MimeAppsFiles(dirs);
  std::vector<std::optional<std::string>> texts;
  texts.reserve(files.size());
  for (const std::string& file : files) texts.push_back(ReadSmallFile(file));
  for (const std::string_view mime_type : {"x-scheme-handler/http", "text/html"}) {
    for (const std::optional<std::string>& text : texts) {
      if (!text) continue;
      for (const std::string& id : MimeAppsDefaults(*text, mime_type)) {
        if (Installed(dirs, id)) {
          *desktop_id = id;
          return true;
        }
      }
    }
  }
  return false;
}

bool XdgUserDir(std::string_view name, std::string* folder) {
  folder->clear();
  const XdgBaseDirs dirs = CurrentXdgBaseDirs();
  if (dirs.home.empty()) return false;
  const std::optional<std::string> text = ReadSmallFile(dirs.config_home + "/user-dirs.dirs");
  if (!text) return false;
  const std::string key = "XDG_" + std::string(name) + "_DIR";
  std::optional<std::string> value = UserDirsValue(*text, key, dirs.home);
  if (!value || value->empty() || value->front() != '/') return false;
  while (value->size() > 1 && value->back() == '/') value->pop_back();
  *folder = std::move(*value);
  return true;
}

namespace testing {

void SetXdgRoot(const char* root, const char* current_desktop) {
  std::lock_guard<std::mutex> hold(xdg_mutex);
  if (root == nullptr) {
    fake_root.reset();
    fake_desktops.clear();
  } else {
    fake_root = root;
    fake_desktops = current_desktop != nullptr ? current_desktop : "";
  }
}

}  // namespace testing
}  // namespace plat
