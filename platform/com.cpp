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

}  // namespace plat
