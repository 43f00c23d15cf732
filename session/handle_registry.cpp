#include "session/handle_registry.h"

#include <map>

#include "platform/crt_random.h"

namespace tzv {
namespace {

// Lines the internal failures report, fixed because replies carry them.
constexpr std::uint16_t kLineObjectRegistered = 133;
constexpr std::uint16_t kLineReleaseUnknown = 224;
constexpr std::uint16_t kLineReleaseNoObject = 232;
constexpr std::uint16_t kLineBorrowed = 240;

// Process-wide, like the generator it guards; used only under the entry lock.
bool random_seeded = false;

std::uint32_t DrawHandle() {
  for (;;) {
    const std::uint32_t high = plat::CrtRand();
    const std::uint32_t handle = (high << 16) | plat::CrtRand();
    if (handle != 0) return handle;
  }
}

}  // namespace

using HandleEntry = HandleRegistry::Entry;

class HandleRegistryImpl {
 public:
  HandleRegistryImpl() {
    if (!random_seeded) {
      plat::CrtSrand(static_cast<std::uint32_t>(plat::CrtTime()));
      random_seeded = true;
    }
  }
  virtual ~HandleRegistryImpl() = default;

  std::uint32_t Create(void* object, std::uint32_t kind, Ownership ownership) {
    if (object == nullptr) return 0;
    const auto [by_object, inserted] = by_object_.try_emplace(object, nullptr);
    if (!inserted) throw HandleRegistry::InternalHandleException(0, 0, kLineObjectRegistered);
    try {
      for (;;) {
        const std::uint32_t handle = DrawHandle();
        const auto [by_handle, fresh] =
            by_handle_.try_emplace(handle, HandleEntry{handle, object, kind, ownership});
        if (fresh) {
          by_object->second = &by_handle->second;
          return handle;
        }
      }
    } catch (...) {
      by_object_.erase(by_object);
      throw;
    }
  }

  void* Lookup(std::uint32_t handle, std::uint32_t kind) const {
    if (handle == 0) return nullptr;
    const auto found = by_handle_.find(handle);
    if (found == by_handle_.end()) throw HandleRegistry::UnknownHandleException(handle);
    CheckKind(found->second, kind);
    return found->second.object;
  }

  void* LookupOwned(std::uint32_t handle, std::uint32_t kind) const {
    void* object = Lookup(handle, kind);
    if (object != nullptr && by_handle_.at(handle).ownership == Ownership::kBorrowed) {
      throw HandleRegistry::InternalHandleException(handle, 0, kLineBorrowed);
    }
    return object;
  }

  void ReleaseBorrowed(const void* object) {
    const auto by_object = by_object_.find(object);
    if (by_object == by_object_.end() || by_object->second->ownership != Ownership::kBorrowed) {
      return;
    }
    const std::uint32_t handle = by_object->second->handle;
    by_object_.erase(by_object);
    by_handle_.erase(handle);
  }

  void Release(std::uint32_t handle, std::uint32_t kind) {
    if (handle == 0) return;
    const auto found = by_handle_.find(handle);
    if (found == by_handle_.end()) {
      throw HandleRegistry::InternalHandleException(handle, 0, kLineReleaseUnknown);
    }
    CheckKind(found->second, kind);
    const auto by_object = by_object_.find(found->second.object);
    if (by_object == by_object_.end()) {
      throw HandleRegistry::InternalHandleException(handle, 0, kLineReleaseNoObject);
    }
    by_object_.erase(by_object);
    by_handle_.erase(found);
  }

  std::uint32_t GetCount() const { return static_cast<std::uint32_t>(by_handle_.size()); }

  std::vector<HandleEntry> TakeAll() {
    std::vector<HandleEntry> entries;
    entries.reserve(by_handle_.size());
    for (const auto& [handle, entry] : by_handle_) entries.push_back(entry);
    by_object_.clear();
    by_handle_.clear();
    return entries;
  }

 private:
  static void CheckKind(const HandleEntry& entry, std::uint32_t kind) {
    if (entry.kind != kind) {
      throw HandleRegistry::HandleTypeMismatchException(entry.handle, entry.kind, kind);
    }
  }

  // The entries live in the handle map; the object map points at them.
  std::map<std::uint32_t, HandleEntry> by_handle_;
  std::map<const void*, HandleEntry*> by_object_;
};

HandleRegistry::HandleRegistry() : impl_(std::make_unique<HandleRegistryImpl>()) {}

HandleRegistry::~HandleRegistry() = default;

std::uint32_t HandleRegistry::Create(void* object, std::uint32_t kind, Ownership ownership) {
  return impl_->Create(object, kind, ownership);
}

void* HandleRegistry::Lookup(std::uint32_t handle, std::uint32_t kind) const {
  return impl_->Lookup(handle, kind);
}

void* HandleRegistry::LookupOwned(std::uint32_t handle, std::uint32_t kind) const {
  return impl_->LookupOwned(handle, kind);
}

void HandleRegistry::ReleaseBorrowed(const void* object) {
  impl_->ReleaseBorrowed(object);
}

void HandleRegistry::Release(std::uint32_t handle, std::uint32_t kind) {
  impl_->Release(handle, kind);
}

std::uint32_t HandleRegistry::GetCount() const {
  return impl_->GetCount();
}

std::vector<HandleRegistry::Entry> HandleRegistry::TakeAll() {
  return impl_->TakeAll();
}

}  // namespace tzv
