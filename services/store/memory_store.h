// The in-memory files of a session without a storage directory: one record per store,
// created empty on first use and kept until the session ends. Records never move, so the
// address of a record serves as an open-file handle while other stores are created.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct MemoryStoreBuffer {
  std::uint8_t* data;  // from the platform heap, or null
  std::uint32_t capacity;
  std::uint32_t size;
  std::uint32_t position;
  std::uint32_t dirty;
  std::uint32_t store_type;
  std::uint32_t store_id;
};

// The store id of files opened by name.
inline constexpr std::uint32_t kStoreIdByName = 0xFFFF;

class MemoryStore {
 public:
  MemoryStore() = default;
  virtual ~MemoryStore();
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;

  // The record of (type, id), created zeroed when missing. Throws std::bad_alloc.
  MemoryStoreBuffer* GetOrCreate(std::uint32_t store_type, std::uint32_t store_id);

  // Files opened by name live under (type, name), apart from the (type, id) records.
  MemoryStoreBuffer* GetOrCreateNamed(std::uint32_t store_type, std::string_view name);
  // Null when no file of that name exists.
  MemoryStoreBuffer* FindNamed(std::uint32_t store_type, std::string_view name) const;
  // Moves every named file called `from` (whatever its type) to `to`, replacing a file of
  // that type and name. False when there is no file called `from`.
  bool RenameNamed(std::string_view from, std::string_view to);

 private:
  using Owner = std::shared_ptr<MemoryStoreBuffer>;
  using Types = std::map<std::uint32_t, Owner>;
  static Owner NewRecord();

  std::map<std::pair<std::uint32_t, std::uint32_t>, Owner> records_;
  // Named files by name, then type: a rename moves a name across all types at once.
  std::map<std::string, Types, std::less<>> named_;
  // Records replaced by a rename; kept so that their addresses stay valid.
  std::vector<Owner> replaced_;
};
