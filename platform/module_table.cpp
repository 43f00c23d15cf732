#include "platform/module_table.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"

namespace plat {

struct ModuleObject {
  std::string name;  // normalised
  std::map<std::string, ProcAddress> entries;
  int references = 0;
};

namespace {

struct ModuleTable {
  std::mutex mutex;
  std::vector<std::unique_ptr<ModuleObject>> modules;
  // Modules taken out of the table stay allocated, so an old handle never names a new one.
  std::vector<std::unique_ptr<ModuleObject>> retired;
  std::optional<std::string> executable_path;
};

ModuleTable& Table() {
  // Never destroyed, so that it outlives every exit-time user, and kept in static storage
  // rather than on the heap: an unloaded library leaves no block behind (the table holds
  // none of its own until fake modules are registered).
  alignas(ModuleTable) static unsigned char storage[sizeof(ModuleTable)];
  static ModuleTable* table = new (storage) ModuleTable;
  return *table;
}

// "C:\Windows\System32\MSI.DLL" and "msi" both give "msi.dll".
std::string NormalisedName(std::string name) {
  const auto folder_end = name.find_last_of("\\/");
  if (folder_end != std::string::npos) name.erase(0, folder_end + 1);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (name.find('.') == std::string::npos) name += ".dll";
  return name;
}

ModuleObject* Find(ModuleTable& table, const std::string& name) {
  for (const auto& module : table.modules) {
    if (module->name == name) return module.get();
  }
  return nullptr;
}

bool IsLive(const ModuleTable& table, ModuleHandle module) {
  return module != nullptr &&
         std::any_of(table.modules.begin(), table.modules.end(),
                     [module](const auto& live) { return live.get() == module; });
}

ModuleHandle Lookup(const char16_t* name, bool take_reference) {
  std::string narrow;
  if (name == nullptr || Utf16ToUtf8(std::u16string_view(name), &narrow) != win::kSuccess ||
      narrow.empty()) {
    win::SetLastError(win::kModNotFound);
    return nullptr;
  }
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> hold(table.mutex);
  ModuleObject* module = Find(table, NormalisedName(std::move(narrow)));
  if (module == nullptr) {
    win::SetLastError(win::kModNotFound);
    return nullptr;
  }
  if (take_reference) ++module->references;
  return module;
}

std::string ExecutablePath() {
  {
    ModuleTable& table = Table();
    std::lock_guard<std::mutex> hold(table.mutex);
    if (table.executable_path) return *table.executable_path;
  }
  char target[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return {};
  return std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

ModuleHandle GetModuleHandleW(const char16_t* name) {
  return Lookup(name, /*take_reference=*/false);
}

ModuleHandle LoadLibraryW(const char16_t* name) {
  return Lookup(name, /*take_reference=*/true);
}

ProcAddress GetProcAddress(ModuleHandle module, const char* name) {
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> hold(table.mutex);
  if (!IsLive(table, module)) {
    win::SetLastError(win::kInvalidHandle);
    return nullptr;
  }
  const auto found = name != nullptr ? module->entries.find(name) : module->entries.end();
  if (found == module->entries.end()) {
    win::SetLastError(win::kProcNotFound);
    return nullptr;
  }
  return found->second;
}

bool FreeLibrary(ModuleHandle module) {
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> hold(table.mutex);
  if (!IsLive(table, module) || module->references == 0) {
    win::SetLastError(win::kInvalidHandle);
    return false;
  }
  --module->references;
  return true;
}

std::uint32_t GetModuleFileNameW(ModuleHandle module, char16_t* buffer, std::uint32_t size) {
  if (module != nullptr) {
    win::SetLastError(win::kModNotFound);
    return 0;
  }
  if (buffer == nullptr || size == 0) {
    win::SetLastError(win::kInsufficientBuffer);
    return 0;
  }
  const std::string native = ExecutablePath();
  std::u16string path;
  if (native.empty() || WindowsPathFromNative(native, &path) != win::kSuccess) {
    win::SetLastError(win::kInvalidName);
    return 0;
  }
  if (path.size() >= size) {
    std::copy_n(path.begin(), size - 1, buffer);
    buffer[size - 1] = u'\0';
    win::SetLastError(win::kInsufficientBuffer);
    return size;
  }
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = u'\0';
  return static_cast<std::uint32_t>(path.size());
}

namespace testing {

void RegisterFakeModule(const char* name, std::initializer_list<FakeEntryPoint> entries) {
  auto module = std::make_unique<ModuleObject>();
  module->name = NormalisedName(name);
  for (const FakeEntryPoint& entry : entries) module->entries[entry.name] = entry.address;
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> hold(table.mutex);
  for (auto it = table.modules.begin(); it != table.modules.end(); ++it) {
    if ((*it)->name == module->name) {
      table.retired.push_back(std::move(*it));
      table.modules.erase(it);
      break;
    }
  }
  table.modules.push_back(std::move(module));
}

void ClearFakeModules() {
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> hold(table.mutex);
  for (auto& module : table.modules) table.retired.push_back(std::move(module));
  table.modules.clear();
}

int FakeModuleReferences(const char* name) {
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> hold(table.mutex);
  const ModuleObject* module = Find(table, NormalisedName(name));
  return module != nullptr ? module->references : -1;
}

void SetExecutablePath(const char* native_path) {
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> hold(table.mutex);
  if (native_path == nullptr) {
    table.executable_path.reset();
  } else {
    table.executable_path = native_path;
  }
}

}  // namespace testing
}  // namespace plat
