// The settings of one session (storage directory, publisher name, custom host id) and what
// follows from them: the session lock, the store paths, the in-memory stores and the
// session's heap counters. The plain-function layers reach the context of the running call
// only through the current-context functions at the end of this header.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "services/store/current_session.h"
#include "services/store/memory_store.h"
#include "session/named_mutex.h"

struct ErrorRecord;
// The prefix of every session-lock name; the publisher name follows it.
inline constexpr const char kSessionMutexPrefix[] = "QDX-A5EACD31F1FB47de837D2F12CC700FBD-";

class SessionContext {
 public:
  SessionContext() = default;
  virtual ~SessionContext();
  SessionContext(const SessionContext&) = delete;
  SessionContext& operator=(const SessionContext&) = delete;

  // An empty text (or none) clears the directory; otherwise it is kept with a trailing
  // separator. Throws std::runtime_error when it makes the session lock and that fails.
  int SetStorageDirectory(const char* directory, ErrorRecord* err);
  // Same rule for the lock as the directory.
  void SetPublisherName(const char* name);
  // Replaces the custom host id (type 8); none removes it.
  int SetCustomHostId(const char* text, ErrorRecord* err);

  // False without a session lock or when the wait failed; the caller then runs unlocked.
  bool Lock();
  void Unlock();

  // Holds the session lock for a handler's whole run, on every way out.
  class LockGuardRelease {
   public:
    explicit LockGuardRelease(SessionContext& context) : context_(context), held_(context.Lock()) {}
    ~LockGuardRelease() {
      if (held_) context_.Unlock();
    }
    LockGuardRelease(const LockGuardRelease&) = delete;
    LockGuardRelease& operator=(const LockGuardRelease&) = delete;

   private:
    SessionContext& context_;
    bool held_;
  };

  const std::string& storage_directory() const { return storage_directory_; }
  const std::string& publisher_name() const { return publisher_name_; }
  const HostIdValue* custom_host_id() const { return custom_host_id_; }
  const NamedMutex* named_mutex() const { return named_mutex_.get(); }
  std::uint32_t bytes_in_use() const { return bytes_in_use_; }
  std::uint32_t peak_bytes() const { return peak_bytes_; }
  MemoryStore& memory_store() { return memory_store_; }

 private:
  friend void SessionAllocHook(std::uint32_t, std::uint32_t);
  friend void SessionFreeHook(std::uint32_t, std::uint32_t);
  friend WidePath GetCachedStorePath(SessionContext&, std::uint32_t, std::uint32_t, ErrorRecord*);

  void CreateMutex();

  std::string storage_directory_;
  HostIdValue* custom_host_id_ = nullptr;
  std::string publisher_name_;
  std::uint32_t bytes_in_use_ = 0;
  std::uint32_t peak_bytes_ = 0;
  std::map<std::pair<std::uint32_t, std::uint32_t>, WidePath> store_paths_;
  std::unique_ptr<NamedMutex> named_mutex_;
  MemoryStore memory_store_;
};

std::string GetStorageDirectory(const SessionContext& context);
// The text with "\" appended unless it already ends in "\" or "/".
std::string EnsureTrailingSeparator(std::string text);
// Strict UTF-8 to UTF-16 (invalid text refused); empty with 0x7200007b on failure.
WidePath Utf8ToWideVector(const std::string& text, ErrorRecord* err);
// The storage directory followed by the store type's fixed file name; empty on failure.
WidePath BuildStorePath(const SessionContext& context, std::uint32_t store_type, ErrorRecord* err);
// BuildStorePath once per (type, id); later calls return the path built first.
WidePath GetCachedStorePath(SessionContext& context, std::uint32_t store_type,
                            std::uint32_t store_id, ErrorRecord* err);

// The fixed file name of a store type ("update.xml", "productconfig.xml"), or an empty
// text for the types whose files are named by the store itself.
const char16_t* XmlStoreFileName(std::uint32_t store_type);

// Makes `context` the one the current-context functions (services/current_session.h) reach;
// null for none. The first activation installs the heap hooks.
void SessionActivateContext(SessionContext* context);
SessionContext* SessionCurrentContext();
