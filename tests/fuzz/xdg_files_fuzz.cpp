// libFuzzer target for the readers of the user's XDG files: the default-application lists of
// mimeapps.list and the folder lines of user-dirs.dirs. Every entry found must be a trimmed,
// non-empty text, and every folder must begin with the home folder or "/".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/xdg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string_view type : {"x-scheme-handler/http", "text/html"}) {
    for (const std::string& entry : plat::MimeAppsDefaults(text, type)) {
      if (entry.empty() || entry.front() == ' ' || entry.back() == ' ' ||
          entry.find(';') != std::string::npos) {
        std::abort();
      }
    }
  }
  constexpr std::string_view kHome = "/home/u";
  if (const auto folder = plat::UserDirsValue(text, "XDG_DOCUMENTS_DIR", kHome)) {
    if (folder->front() != '/') std::abort();
  }
  return 0;
}
