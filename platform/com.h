// COM as a stand-in: each thread's apartment and the process's security setting are kept
// with the results the Windows calls give, so callers run their initialise/uninitialise pairs
// as written; objects come from the table of in-process classes that the classes' own code
// fills.
#pragma once

#include <cstdint>
#include <span>

namespace plat {

using HResult = std::int32_t;

inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;
inline constexpr HResult kRpcEChangedMode = static_cast<HResult>(0x80010106);
inline constexpr HResult kRpcETooLate = static_cast<HResult>(0x80010119);
inline constexpr HResult kCoENotInitialized = static_cast<HResult>(0x800401F0);
inline constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057);
inline constexpr HResult kWbemEFailed = static_cast<HResult>(0x80041001);
inline constexpr HResult kENotImpl = static_cast<HResult>(0x80004001);
inline constexpr HResult kENoInterface = static_cast<HResult>(0x80004002);
inline constexpr HResult kEPointer = static_cast<HResult>(0x80004003);
inline constexpr HResult kEAbort = static_cast<HResult>(0x80004004);
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005);
inline constexpr HResult kEUnexpected = static_cast<HResult>(0x8000FFFF);
inline constexpr HResult kEOutOfMemory = static_cast<HResult>(0x8007000E);
inline constexpr HResult kClassENoAggregation = static_cast<HResult>(0x80040110);
inline constexpr HResult kRegdbEClassNotReg = static_cast<HResult>(0x80040154);
inline constexpr HResult kCoEClassString = static_cast<HResult>(0x800401F3);

inline constexpr bool Succeeded(HResult result) {
  return result >= 0;
}

inline constexpr bool Failed(HResult result) {
  return result < 0;
}

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
  friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

inline constexpr Guid kIidNull{};
inline constexpr Guid kIidIUnknown{
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Every object's first interface. Objects are freed by their last Release, never deleted
// through an interface. Each interface names its id as kIid.
class IUnknown {
 public:
  static constexpr const Guid& kIid = kIidIUnknown;

  // S_OK with a new reference in *out, or E_NOINTERFACE with *out null.
  virtual HResult QueryInterface(const Guid& iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

namespace com_detail {

template <class Interface, class Object>
bool Offer(Object* object, const Guid& iid, void** out) {
  if (iid != Interface::kIid) return false;
  Interface* offered = static_cast<Interface*>(object);
  offered->AddRef();
  *out = offered;
  return true;
}

}  // namespace com_detail

// QueryInterface of an object that offers the interfaces First, Rest...; IUnknown is answered
// with First.
template <class First, class... Rest, class Object>
HResult QueryInterfaceOf(Object* object, const Guid& iid, void** out) {
  if (out == nullptr) return kEPointer;
  *out = nullptr;
  const Guid& asked = iid == kIidIUnknown ? First::kIid : iid;
  const bool offered = com_detail::Offer<First>(object, asked, out) ||
                       (com_detail::Offer<Rest>(object, asked, out) || ...);
  return offered ? kSOk : kENoInterface;
}

// The IUnknown of a class that offers `Interfaces`: QueryInterfaceOf them, and a reference
// count that starts with the creator's reference and deletes the object at its last Release
// (the class befriends its ComObject base when its destructor is private).
template <class Object, class... Interfaces>
class ComObject : public Interfaces... {
 public:
  HResult QueryInterface(const Guid& iid, void** out) override {
    return QueryInterfaceOf<Interfaces...>(this, iid, out);
  }
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override {
    const std::uint32_t refs = --refs_;
    if (refs == 0) delete static_cast<Object*>(this);
    return refs;
  }

 protected:
  ComObject() = default;
  ~ComObject() = default;

 private:
  std::uint32_t refs_ = 1;
};

// Class contexts of CoCreateInstance.
inline constexpr std::uint32_t kClsctxInprocServer = 0x1;
inline constexpr std::uint32_t kClsctxAll = 0x17;

enum class ComApartment { kNone, kApartmentThreaded, kMultithreaded };

// S_OK on the thread's first call, S_FALSE for a further call in the same model,
// RPC_E_CHANGED_MODE (nothing counted) for another model.
HResult CoInitializeEx(ComApartment model);
// Undoes one successful CoInitializeEx of the calling thread.
void CoUninitialize();
// S_OK once per process, RPC_E_TOO_LATE afterwards; CO_E_NOTINITIALIZED on a thread without
// COM.
HResult CoInitializeSecurity();

// The calling thread's model (kNone when COM is not initialised on it).
ComApartment CurrentComApartment();

// A class that CoCreateInstance can make: its ProgID, its class id and its factory (a new
// object asked for `iid`, or E_NOINTERFACE or E_OUTOFMEMORY with *out null).
struct ComClass {
  const char16_t* prog_id;
  Guid clsid;
  HResult (*create)(const Guid& iid, void** out);
};

// The library's in-process classes. COM does not define them: the classes' own code does,
// once, so that a program linking COM links them too (a static archive would drop a class
// that only registered itself, and the program would find no class at run time).
std::span<const ComClass> InProcessClasses();

// The class of a ProgID (compared without regard to case): S_OK; CO_E_CLASSSTRING for a
// name no class has; E_INVALIDARG for a null name or result. Needs no initialised COM.
HResult CLSIDFromProgID(const char16_t* prog_id, Guid* clsid);
// A new object of the class, asked for `iid`: S_OK; E_POINTER without `out`;
// CO_E_NOTINITIALIZED on a thread without COM; CLASS_E_NOAGGREGATION with an outer object;
// REGDB_E_CLASSNOTREG for an unknown class or a context without in-process servers;
// E_NOINTERFACE when the object lacks `iid`; E_OUTOFMEMORY. *out is null on failure.
HResult CoCreateInstance(const Guid& clsid, IUnknown* outer, std::uint32_t context, const Guid& iid,
                         void** out);

// The lock count of the library's own COM module: its objects hold it while they live.
void ComModuleLock();
void ComModuleUnlock();
std::uint32_t ComModuleLockCount();

// The class library's exception for a failed COM call of its own (an out-of-memory copy of
// a text, for example). It derives from no standard exception.
struct ComException {
  HResult result;
};

}  // namespace plat
