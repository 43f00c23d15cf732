#include "platform/com.h"

#include <atomic>

namespace plat {
namespace {

struct ThreadCom {
  ComApartment model = ComApartment::kNone;
  std::uint32_t count = 0;
};

thread_local ThreadCom thread_com;
std::atomic<bool> security_set{false};
std::atomic<std::uint32_t> module_locks{0};

char16_t FoldAscii(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool SameProgId(const char16_t* a, const char16_t* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
  }
  return *a == *b;
}

}  // namespace

HResult CoInitializeEx(ComApartment model) {
  if (model == ComApartment::kNone) return kEInvalidArg;
  if (thread_com.count == 0) {
    thread_com = {model, 1};
    return kSOk;
  }
  if (thread_com.model != model) return kRpcEChangedMode;
  ++thread_com.count;
  return kSFalse;
}

void CoUninitialize() {
  if (thread_com.count == 0) return;
  if (--thread_com.count == 0) thread_com.model = ComApartment::kNone;
}

HResult CoInitializeSecurity() {
  if (thread_com.count == 0) return kCoENotInitialized;
  return security_set.exchange(true) ? kRpcETooLate : kSOk;
}

ComApartment CurrentComApartment() {
  return thread_com.model;
}

HResult CLSIDFromProgID(const char16_t* prog_id, Guid* clsid) {
  if (prog_id == nullptr || clsid == nullptr) return kEInvalidArg;
  for (const ComClass& c : InProcessClasses()) {
    if (SameProgId(prog_id, c.prog_id)) {
      *clsid = c.clsid;
      return kSOk;
    }
  }
  *clsid = kIidNull;
  return kCoEClassString;
}

HResult CoCreateInstance(const Guid& clsid, IUnknown* outer, std::uint32_t context, const Guid& iid,
                         void** out) {
  if (out == nullptr) return kEPointer;
  *out = nullptr;
  if (thread_com.count == 0) return kCoENotInitialized;
  if (outer != nullptr) return kClassENoAggregation;
  if ((context & kClsctxInprocServer) == 0) return kRegdbEClassNotReg;
  for (const ComClass& c : InProcessClasses()) {
    if (c.clsid == clsid) return c.create(iid, out);
  }
  return kRegdbEClassNotReg;
}

void ComModuleLock() {
  ++module_locks;
}

void ComModuleUnlock() {
  --module_locks;
}

std::uint32_t ComModuleLockCount() {
  return module_locks;
}

}  // namespace plat
