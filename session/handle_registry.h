// The handles a session hands out for the objects the application creates through it. An
// object never crosses the marshal boundary as an address: it is registered under a random
// 32-bit handle that remembers the object's kind, and every look-up names the kind it
// expects. The registry never creates or destroys the objects themselves; the session hands
// back what is left registered when it ends.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace tzv {

// The kind stored with each handle: which sort of object it stands for.
enum HandleKind : std::uint32_t {
  kHandleErrorRecord = 1,
  kHandleIdentity = 2,
  kHandleUpdateClient = 5,
  kHandleProduct = 6,
  kHandleUsageRecord = 7,
  kHandleServerErrorList = 11,
  kHandleUploadSet = 12,
  kHandleDictionary = 13,
};

// Owned: the handle's object is the application's until its destroy operation. Borrowed:
// the object belongs to another object (an upload entry's dictionary); the handle only names
// it, is never used to destroy it, and is released when its owner lets the object go.
enum class Ownership : std::uint8_t { kOwned, kBorrowed };

class HandleRegistryImpl;

class HandleRegistry {
 public:
  // A handle that is not registered. The exceptions carry no text: the dispatcher turns
  // their fields into the reply.
  class UnknownHandleException : public std::exception {
   public:
    explicit UnknownHandleException(std::uint32_t handle) : handle_(handle) {}
    const char* what() const noexcept override { return ""; }
    std::uint32_t handle() const { return handle_; }

   private:
    std::uint32_t handle_;
  };

  // A handle used as another kind than the one it was registered with.
  class HandleTypeMismatchException : public std::exception {
   public:
    HandleTypeMismatchException(std::uint32_t handle, std::uint32_t registered_kind,
                                std::uint32_t asked_kind)
        : handle_(handle), registered_kind_(registered_kind), asked_kind_(asked_kind) {}
    const char* what() const noexcept override { return ""; }
    std::uint32_t handle() const { return handle_; }
    std::uint32_t registered_kind() const { return registered_kind_; }
    std::uint32_t asked_kind() const { return asked_kind_; }

   private:
    std::uint32_t handle_;
    std::uint32_t registered_kind_;
    std::uint32_t asked_kind_;
  };

  // A misuse or an inconsistency inside the registry; `line` tells which check found it.
  class InternalHandleException : public std::exception {
   public:
    InternalHandleException(std::uint32_t handle, std::uint32_t second_handle, std::uint16_t line)
        : handle_(handle), second_handle_(second_handle), line_(line) {}
    const char* what() const noexcept override { return ""; }
    std::uint32_t handle() const { return handle_; }
    std::uint32_t second_handle() const { return second_handle_; }
    std::uint16_t line() const { return line_; }

   private:
    std::uint32_t handle_;
    std::uint32_t second_handle_;
    std::uint16_t line_;
  };

  // An empty registry. The first one in the process seeds the C runtime's generator from
  // the clock; later ones leave it alone.
  HandleRegistry();
  // Frees the entries only: objects still registered are not destroyed (see TakeAll).
  ~HandleRegistry();
  HandleRegistry(const HandleRegistry&) = delete;
  HandleRegistry& operator=(const HandleRegistry&) = delete;

  // Registers `object` under a new handle, never 0, with bits 15 and 31 clear. A null object
  // registers nothing and returns 0. An object already registered throws
  // InternalHandleException (0, 0, 133) and keeps its earlier handle. On any exception
  // nothing is registered.
  std::uint32_t Create(void* object, std::uint32_t kind, Ownership ownership = Ownership::kOwned);

  // The object behind `handle`; null for handle 0. Throws UnknownHandleException for a
  // handle that is not registered and HandleTypeMismatchException for another kind.
  void* Lookup(std::uint32_t handle, std::uint32_t kind) const;
  // Lookup for a destroy operation: a borrowed handle also throws InternalHandleException
  // (handle, 0, 240), since its object is not the caller's to destroy.
  void* LookupOwned(std::uint32_t handle, std::uint32_t kind) const;

  // Forgets `handle`; the object is not touched. Handle 0 does nothing. A handle that is not
  // registered throws InternalHandleException (handle, 0, 224), another kind
  // HandleTypeMismatchException; either way nothing is removed.
  void Release(std::uint32_t handle, std::uint32_t kind);

  // Forgets the borrowed handle that names `object`, if there is one; for the owner of an
  // object that frees or replaces it. An owned handle of the object stays.
  void ReleaseBorrowed(const void* object);

  // The number of registered handles.
  std::uint32_t GetCount() const;

  struct Entry {
    std::uint32_t handle;
    void* object;
    std::uint32_t kind;
    Ownership ownership;
  };
  // Forgets every handle and returns what they named, in handle order.
  std::vector<Entry> TakeAll();

 private:
  std::unique_ptr<HandleRegistryImpl> impl_;
};

}  // namespace tzv
