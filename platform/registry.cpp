/*
 * Keeps an in-memory tree of registry keys for each hive and answers open, enumerate and query
 * calls with Windows error numbers. Opening by hive first mounts the synthetic keys related to the
 * path, then walks the tree and hands out a handle that shares ownership of the node it reached.
 * Opening from a handle starts at that node and mounts nothing. Later calls look the handle up in
 * the set of open handles before they touch it. One mutex guards the hives, the nodes and that
 * set; the functions that take it are the entry points, and the helpers they call expect it to be
 * held.
 */
#include "platform/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/net_links.h"
#include "platform/text_codec.h"
#include "platform/time_zone.h"
#include "platform/win_error.h"
#include "platform/xdg.h"

namespace plat {
namespace {

// Folds only ASCII letters, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged.
char Fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// Orders names by folded bytes, a shorter name before a longer one it begins, so "Std" and "STD"
// are one map key and the spelling inserted first is kept. `is_transparent` lets find() take a
// string_view without building a string.
struct NameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
      // Compared as unsigned, so bytes from 0x80 up sort after ASCII whether or not char is
      // signed.
      const auto ca = static_cast<unsigned char>(Fold(a[i]));
      const auto cb = static_cast<unsigned char>(Fold(b[i]));
      if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
  }
};

struct Node {
  std::map<std::string, std::shared_ptr<Node>, NameLess> keys;
  std::map<std::string, RegValue, NameLess> values;
  bool synthetic = false;  // built by this layer, not filled by a test
};

// Empty parts are dropped, so \A\\B gives "A" and "B". The parts are views into `path`, whose text
// must outlive them.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto separator = path.find('\\');
    const std::string_view part = path.substr(0, separator);
    if (!part.empty()) parts.push_back(part);
    if (separator == std::string_view::npos) break;
    path.remove_prefix(separator + 1);
  }
  return parts;
}

// Steps over the next non-empty part of `*rest`, the parts SplitPath gives, without a vector.
bool NextPart(std::string_view* rest, std::string_view* part) {
  while (!rest->empty()) {
    const auto separator = rest->find('\\');
    *part = rest->substr(0, separator);
    // The last part takes the whole rest with it: npos + 1 wraps to 0, which would remove nothing
    // and return the same part forever.
    rest->remove_prefix(separator == std::string_view::npos ? rest->size() : separator + 1);
    if (!part->empty()) return true;
  }
  return false;
}

// Whether the parts the two paths have in common name the same keys.
bool SharesPrefix(std::string_view a, std::string_view b) {
  std::string_view part_a;
  std::string_view part_b;
  // Stops as soon as either path runs out, so an empty path matches every key, and "Software"
  // matches a longer path that starts with "SOFTWARE". The order of the paths does not matter.
  while (NextPart(&a, &part_a) && NextPart(&b, &part_b)) {
    if (!NamesEqual(part_a, part_b)) return false;
  }
  return true;
}

struct Registry {
  std::mutex mutex;
  // Indexed by the numeric value of RegHive, so the array must have as many entries as the enum.
  std::shared_ptr<Node> hives[4] = {std::make_shared<Node>(), std::make_shared<Node>(),
                                    std::make_shared<Node>(), std::make_shared<Node>()};
  // Handles given out and not yet closed. Looking a handle up by address here is what lets a
  // closed one be refused without reading it.
  std::set<RegKeyObject*> open_keys;
};

// Destroyed when the library is unloaded, so that the keys it filled go with it; nothing
// reaches the registry from a destructor.
Registry& State() {
  static Registry registry;
  return registry;
}

// Reads the links anew on each call, and the subkey numbers follow the order ReadNetLinks gives,
// so a number can stand for another link after the next open.
std::shared_ptr<Node> BuildAdapterClassKey() {
  auto key = std::make_shared<Node>();
  key->synthetic = true;
  std::vector<NetLink> links;
  ReadNetLinks(&links);
  for (std::size_t i = 0; i < links.size(); ++i) {
    // Room for the 20 digits of the largest 64-bit index and the NUL. Padding to four digits keeps
    // the enumeration order equal to the link order up to 9999.
    char name[24];
    std::snprintf(name, sizeof name, "%04zu", i);
    auto subkey = std::make_shared<Node>();
    subkey->synthetic = true;
    subkey->values["NetCfgInstanceId"] = RegStringValue(links[i].name);
    subkey->values["DriverDesc"] = RegStringValue(links[i].description);
    subkey->values["Characteristics"] = RegDwordValue(links[i].physical ? 0x84 : 0x1);
    key->keys[name] = std::move(subkey);
  }
  return key;
}

// The zone list is fixed for the life of the process, so one tree serves every open; the
// registry's test seams never write into a synthetic key.
std::shared_ptr<Node> BuildTimeZonesKey() {
  static const std::shared_ptr<Node> key = [] {
    auto zones = std::make_shared<Node>();
    zones->synthetic = true;
    for (const std::string& name : WindowsTimeZoneNames()) {
      auto zone = std::make_shared<Node>();
      zone->synthetic = true;
      zone->values["std"] = RegStringValue(name);
      zones->keys[name] = std::move(zone);
    }
    return zones;
  }();
  return key;
}

// Present only while the user has a default web browser.
std::shared_ptr<Node> BuildStartMenuInternetKey() {
  std::string browser;
  if (!XdgDefaultWebBrowser(&browser)) return nullptr;
  auto key = std::make_shared<Node>();
  key->synthetic = true;
  key->values[""] = RegStringValue(browser);
  return key;
}

// One table row. `build` runs with the registry mutex held, so it must not call the functions here
// that lock it: std::mutex is not recursive.
struct SyntheticKey {
  RegHive hive;
  const char* path;
  std::shared_ptr<Node> (*build)();  // returns null while the key is absent
};

constexpr SyntheticKey kSyntheticKeys[] = {
    {RegHive::kLocalMachine, kAdapterClassKey, BuildAdapterClassKey},
    {RegHive::kLocalMachine, kTimeZonesKey, BuildTimeZonesKey},
    {RegHive::kCurrentUser, kStartMenuInternetKey, BuildStartMenuInternetKey},
};

// Whether the first `count` parts are exactly the path of a synthetic key; its parents and its
// subkeys do not count. `count` must not exceed parts.size(). The size test comes first because
// std::equal takes no end for `parts` here.
bool IsSyntheticPath(RegHive hive, const std::vector<std::string_view>& parts, std::size_t count) {
  for (const SyntheticKey& key : kSyntheticKeys) {
    if (key.hive != hive) continue;
    const std::vector<std::string_view> key_parts = SplitPath(key.path);
    if (key_parts.size() == count &&
        std::equal(key_parts.begin(), key_parts.end(), parts.begin(), NamesEqual)) {
      return true;
    }
  }
  return false;
}

// Drops the keys on the way to `depth` that this layer made and that are empty now.
void PruneSynthetic(Node* root, const std::vector<std::string_view>& parts) {
  // Goes from the deepest key up, so that a parent emptied by one step can go in the next. With
  // StartMenuInternet already erased, depth 3 finds nothing, depth 2 drops an empty "Clients" and
  // depth 1 an empty "Software". The hive root itself is never erased.
  for (std::size_t depth = parts.size(); depth > 0; --depth) {
    // Nodes have no link to their parent, so each depth is walked again from the root.
    Node* parent = root;
    for (std::size_t i = 0; i + 1 < depth && parent != nullptr; ++i) {
      const auto found = parent->keys.find(parts[i]);
      parent = found == parent->keys.end() ? nullptr : found->second.get();
    }
    if (parent == nullptr) continue;
    const auto found = parent->keys.find(parts[depth - 1]);
    if (found == parent->keys.end()) continue;
    const Node& child = *found->second;
    // A key that stays makes every key above it non-empty, so nothing further up can go either.
    if (!child.synthetic || !child.keys.empty() || !child.values.empty()) return;
    parent->keys.erase(found);
  }
}

// Puts the built key in place unless a test filled that key itself.
void MountSyntheticKey(Node* root, const SyntheticKey& synthetic) {
  const std::vector<std::string_view> parts = SplitPath(synthetic.path);
  Node* node = root;
  // This first walk only looks and creates nothing: if the key turns out to be absent, no empty
  // parents are left behind. `node` ends as the parent, or null if a step is missing.
  for (std::size_t i = 0; i + 1 < parts.size() && node != nullptr; ++i) {
    const auto found = node->keys.find(parts[i]);
    node = found == node->keys.end() ? nullptr : found->second.get();
  }
  if (node != nullptr) {
    const auto found = node->keys.find(parts.back());
    // Tested before build(), so a key filled by a test also spares the reading of the machine.
    if (found != node->keys.end() && !found->second->synthetic) return;
  }
  std::shared_ptr<Node> built = synthetic.build();
  if (built == nullptr) {
    if (node != nullptr) {
      // An earlier open may have mounted the key while it was present; it goes now, together with
      // parents made only for it.
      const auto found = node->keys.find(parts.back());
      if (found != node->keys.end()) node->keys.erase(found);
      PruneSynthetic(root, parts);
    }
    return;
  }
  node = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // operator[] adds a null pointer for a missing name, which the next lines fill. Existing
    // parents, built or filled by a test, are kept as they are.
    auto& child = node->keys[std::string(parts[i])];
    if (child == nullptr) {
      child = std::make_shared<Node>();
      child->synthetic = true;
    }
    node = child.get();
  }
  // Replaces what an earlier open mounted. Handles opened before keep the old node alive and go on
  // reading it.
  node->keys[std::string(parts.back())] = std::move(built);
}

// Only the keys on the way to `path`, or below it, are built: an open elsewhere in the hive
// neither sees them nor pays for reading the machine.
void MountSyntheticKeys(Registry& registry, RegHive hive, std::string_view path) {
  for (const SyntheticKey& key : kSyntheticKeys) {
    if (key.hive != hive || !SharesPrefix(path, key.path)) continue;
    MountSyntheticKey(registry.hives[static_cast<std::size_t>(hive)].get(), key);
  }
}

std::shared_ptr<Node> Walk(const std::shared_ptr<Node>& start, std::string_view path) {
  // Points at the shared pointers inside the maps, so that only the final return takes a
  // reference. The held mutex keeps those entries in place. An empty path returns `start` itself.
  const std::shared_ptr<Node>* node = &start;
  std::string_view part;
  while (NextPart(&path, &part)) {
    const auto found = (*node)->keys.find(part);
    if (found == (*node)->keys.end()) return nullptr;
    node = &found->second;
  }
  return *node;
}

}  // namespace

// The shared reference keeps the node alive after the tree has dropped or replaced it, so an open
// handle still reads the key as it was then. Defined outside the unnamed namespace because the
// header declares the type.
struct RegKeyObject {
  std::shared_ptr<Node> node;
};

namespace {

// Each open makes a new handle, even for a key that is already open, and each needs its own
// RegCloseKey. `*out` is written only on success; the callers set it to null beforehand.
std::uint32_t OpenNode(Registry& registry, const std::shared_ptr<Node>& start,
                       std::string_view path, RegKey* out) {
  std::shared_ptr<Node> node = Walk(start, path);
  if (node == nullptr) return win::kFileNotFound;
  auto* key = new RegKeyObject{std::move(node)};
  registry.open_keys.insert(key);
  *out = key;
  return win::kSuccess;
}

bool IsOpen(const Registry& registry, RegKey key) {
  return key != nullptr && registry.open_keys.count(key) != 0;
}

// The result points into the node's map, so it may be used only while the mutex is held.
const RegValue* FindValue(RegKey key, std::string_view name) {
  const auto found = key->node->values.find(name);
  return found == key->node->values.end() ? nullptr : &found->second;
}

// Ends a value query. For a value of 6 bytes, a buffer of 4 is left untouched and gives kMoreData
// with *size 6; null `data` gives kSuccess with *size 6.
std::uint32_t CopyOut(const std::vector<std::uint8_t>& bytes, std::uint8_t* data,
                      std::uint32_t* size) {
  const auto needed = static_cast<std::uint32_t>(bytes.size());
  if (data != nullptr && *size < needed) {
    *size = needed;
    return win::kMoreData;
  }
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (data != nullptr && needed != 0) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return win::kSuccess;
}

bool IsStringType(std::uint32_t type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

}  // namespace

RegValue RegStringValue(std::string_view utf8, std::uint32_t type) {
  std::u16string wide;
  Utf8ToUtf16(utf8, &wide);
  RegValue value{type, {}};
  // Stored low byte first whatever the byte order of the host: "A" becomes 41 00, then the NUL
  // unit 00 00.
  for (const char16_t unit : wide) {
    value.bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    value.bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  value.bytes.push_back(0);
  value.bytes.push_back(0);
  return value;
}

// Least significant byte first, so 0x84 is stored as 84 00 00 00.
RegValue RegDwordValue(std::uint32_t number) {
  return RegValue{
      kRegDword,
      {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
       static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)}};
}

std::uint32_t RegOpenKey(RegHive hive, std::string_view path, RegKey* out) {
  if (out == nullptr) return win::kInvalidParameter;
  *out = nullptr;
  const auto index = static_cast<std::size_t>(hive);
  // Must come before the index is used on `hives`.
  if (index >= 4) return win::kInvalidHandle;
  Registry& registry = State();
  std::lock_guard<std::mutex> hold(registry.mutex);
  // Runs at every open, before the walk, so the walk finds the synthetic keys as they are at this
  // moment.
  MountSyntheticKeys(registry, hive, path);
  return OpenNode(registry, registry.hives[index], path, out);
}

// An empty `path` gives a second handle to the same node. Since nothing is mounted here, subkeys
// are those present when the parent's node was built or last filled.
std::uint32_t RegOpenSubKey(RegKey parent, std::string_view path, RegKey* out) {
  if (out == nullptr) return win::kInvalidParameter;
  *out = nullptr;
  Registry& registry = State();
  std::lock_guard<std::mutex> hold(registry.mutex);
  if (!IsOpen(registry, parent)) return win::kInvalidHandle;
  return OpenNode(registry, parent->node, path, out);
}

// A second close of the same handle no longer finds it in the set and gives kInvalidHandle.
// Deleting the handle frees the node only if the tree and other handles no longer hold it.
std::uint32_t RegCloseKey(RegKey key) {
  Registry& registry = State();
  std::lock_guard<std::mutex> hold(registry.mutex);
  if (!IsOpen(registry, key)) return win::kInvalidHandle;
  registry.open_keys.erase(key);
  delete key;
  return win::kSuccess;
}

std::uint32_t RegQueryInfoKey(RegKey key, std::uint32_t* subkey_count,
                              std::uint32_t* max_subkey_name_length, std::uint32_t* value_count) {
  Registry& registry = State();
  std::lock_guard<std::mutex> hold(registry.mutex);
  if (!IsOpen(registry, key)) return win::kInvalidHandle;
  // Stays 0 for a key without subkeys. A buffer for RegEnumKey needs one byte more than this
  // length.
  std::size_t longest = 0;
  for (const auto& entry : key->node->keys) longest = std::max(longest, entry.first.size());
  if (subkey_count != nullptr) *subkey_count = static_cast<std::uint32_t>(key->node->keys.size());
  if (max_subkey_name_length != nullptr)
    *max_subkey_name_length = static_cast<std::uint32_t>(longest);
  if (value_count != nullptr) *value_count = static_cast<std::uint32_t>(key->node->values.size());
  return win::kSuccess;
}

std::uint32_t RegEnumKey(RegKey key, std::uint32_t index, char* name, std::uint32_t* length) {
  if (name == nullptr || length == nullptr) return win::kInvalidParameter;
  Registry& registry = State();
  std::lock_guard<std::mutex> hold(registry.mutex);
  if (!IsOpen(registry, key)) return win::kInvalidHandle;
  if (index >= key->node->keys.size()) return win::kNoMoreItems;
  // Steps from the first subkey in name order, so an index is stable only while no subkey is added
  // or removed between calls.
  const std::string& found = std::next(key->node->keys.begin(), index)->first;
  // The NUL needs room too: "0000" needs a capacity of 5 and then reports a length of 4.
  if (*length < found.size() + 1) return win::kMoreData;
  std::memcpy(name, found.c_str(), found.size() + 1);
  *length = static_cast<std::uint32_t>(found.size());
  return win::kSuccess;
}

namespace {

// Both value queries; `narrow` hands string values over as UTF-8 instead of UTF-16LE.
std::uint32_t QueryValue(RegKey key, std::string_view name, std::uint32_t* type, std::uint8_t* data,
                         std::uint32_t* size, bool narrow) {
  // Both may be null, which asks only whether the value exists and what type it has.
  if (size == nullptr && data != nullptr) return win::kInvalidParameter;
  Registry& registry = State();
  std::lock_guard<std::mutex> hold(registry.mutex);
  if (!IsOpen(registry, key)) return win::kInvalidHandle;
  const RegValue* value = FindValue(key, name);
  if (value == nullptr) return win::kFileNotFound;
  // Set before the size is checked, so a caller that gets kMoreData still learns the type.
  if (type != nullptr) *type = value->type;
  std::uint32_t ignored = 0;
  std::uint32_t* room = size != nullptr ? size : &ignored;
  if (!narrow || !IsStringType(value->type)) return CopyOut(value->bytes, data, room);
  std::u16string wide;
  // Joins two bytes into one unit, low byte first; an odd byte at the end is left out, so 5 stored
  // bytes give 2 units.
  for (std::size_t i = 0; i + 1 < value->bytes.size(); i += 2) {
    wide += static_cast<char16_t>(value->bytes[i] | (value->bytes[i + 1] << 8));
  }
  std::string text;
  if (const std::uint32_t result = Utf16ToUtf8(wide, &text); result != 0) return result;
  // Sizes count the converted bytes here: "A" with its NUL takes 4 bytes as stored but 2 as UTF-8.
  return CopyOut(std::vector<std::uint8_t>(text.begin(), text.end()), data, room);
}

}  // namespace

std::uint32_t RegQueryValue(RegKey key, std::string_view name, std::uint32_t* type,
                            std::uint8_t* data, std::uint32_t* size) {
  return QueryValue(key, name, type, data, size, /*narrow=*/false);
}

std::uint32_t RegQueryValueNarrow(RegKey key, std::string_view name, std::uint32_t* type,
                                  std::uint8_t* data, std::uint32_t* size) {
  return QueryValue(key, name, type, data, size, /*narrow=*/true);
}

namespace testing {

void RegistryClear() {
  Registry& registry = State();
  std::lock_guard<std::mutex> hold(registry.mutex);
  // Open handles are not closed: they keep their old nodes and still need RegCloseKey.
  for (auto& hive : registry.hives) hive = std::make_shared<Node>();
}

void RegistrySet(RegHive hive, std::string_view path, const char* name, const RegValue& value) {
  Registry& registry = State();
  std::lock_guard<std::mutex> hold(registry.mutex);
  const std::vector<std::string_view> parts = SplitPath(path);
  Node* node = registry.hives[static_cast<std::size_t>(hive)].get();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto& child = node->keys[std::string(parts[i])];
    // A built key is replaced by an empty one rather than edited, which also protects the shared
    // time zone tree. Setting a value in a subkey of kTimeZonesKey keeps its four parents with
    // their contents, replaces the fifth key, "Time Zones", and creates the subkey in the new one.
    if (child == nullptr || (child->synthetic && IsSyntheticPath(hive, parts, i + 1))) {
      child = std::make_shared<Node>();
    }
    // From now on the key counts as filled by a test: mounting leaves it alone, pruning stops at
    // it and the delete functions may pass through it.
    child->synthetic = false;
    node = child.get();
  }
  if (name != nullptr) node->values[name] = value;
}

namespace {

// The parent of the key `path` and the key's name, when every key on the way was filled by a
// test; synthetic keys are never edited.
Node* FilledParent(Registry& registry, RegHive hive, std::string_view path,
                   std::string_view* name) {
  const std::vector<std::string_view> parts = SplitPath(path);
  // An empty path names the hive itself, which has no parent and so cannot be deleted.
  if (parts.empty()) return nullptr;
  Node* node = registry.hives[static_cast<std::size_t>(hive)].get();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto found = node->keys.find(parts[i]);
    if (found == node->keys.end() || found->second->synthetic) return nullptr;
    node = found->second.get();
  }
  *name = parts.back();
  return node;
}

}  // namespace

void RegistryDeleteKey(RegHive hive, std::string_view path) {
  Registry& registry = State();
  std::lock_guard<std::mutex> hold(registry.mutex);
  std::string_view name;
  Node* parent = FilledParent(registry, hive, path, &name);
  if (parent == nullptr) return;
  const auto found = parent->keys.find(name);
  // If the deleted key lay at a synthetic path, the next open that touches that path mounts the
  // built key again.
  if (found != parent->keys.end() && !found->second->synthetic) parent->keys.erase(found);
}

// A missing key or value is ignored without a report, and so is a value of a synthetic key.
void RegistryDeleteValue(RegHive hive, std::string_view path, std::string_view name) {
  Registry& registry = State();
  std::lock_guard<std::mutex> hold(registry.mutex);
  std::string_view key_name;
  Node* parent = FilledParent(registry, hive, path, &key_name);
  if (parent == nullptr) return;
  const auto found = parent->keys.find(key_name);
  if (found == parent->keys.end() || found->second->synthetic) return;
  const auto value = found->second->values.find(name);
  if (value != found->second->values.end()) found->second->values.erase(value);
}

}  // namespace testing
}  // namespace plat
