#include "entry/marshal_entry.h"

#include <exception>
#include <memory>
#include <mutex>

#include "api/api_marshal_service.h"
#include "entry/marshal_dispatcher.h"
#include "include/zykorin64.h"

namespace tzv {
namespace {

// Made at load time, before any call: the lock, then the empty slot. Members are destroyed
// in reverse order at unload, so the dispatcher goes before the lock; unload takes no lock.
struct EntryState {
  std::mutex lock;
  std::unique_ptr<MessageHandler> dispatcher;
};
constinit EntryState entry_state;

// The services this library offers; each one registers under its 4-byte name.
void RegisterSystemServices(MessageHandler& dispatcher) {
  dispatcher.RegisterService("QDX1", CreateApiMarshalService());
}

// Apart from GetMarshalDispatcher, so that finding the dispatcher stays a load and a test.
[[gnu::noinline]] void CreateMarshalDispatcher() {
  entry_state.dispatcher = std::make_unique<MarshalDispatcher>();
  // A failed registration leaves the dispatcher in place without that service.
  RegisterSystemServices(*entry_state.dispatcher);
}

}  // namespace

MessageHandler* GetMarshalDispatcher() {
  if (!entry_state.dispatcher) [[unlikely]] {
    CreateMarshalDispatcher();
  }
  return entry_state.dispatcher.get();
}

std::uint32_t MarshalCall(std::uint8_t* buffer, std::uint32_t length) {
  if (buffer == nullptr) {
    if (length != 0) return kMarshalNoBuffer;
    std::unique_ptr<MessageHandler> released = std::move(entry_state.dispatcher);
    return kMarshalDone;
  }
  if (length < kMinimumBufferLength) return kMarshalTooShort;

  MessageHandler* dispatcher = nullptr;
  try {
    dispatcher = GetMarshalDispatcher();
  } catch (const std::exception&) {
    return kMarshalStdException;
  } catch (...) {
    return kMarshalUnknownException;
  }
  if (dispatcher == nullptr) return kMarshalNoDispatcher;

  try {
    dispatcher->HandleMessage(buffer, length);
  } catch (const std::exception&) {
    return kMarshalStdException;
  } catch (...) {
    return kMarshalUnknownException;
  }
  return kMarshalDone;
}

}  // namespace tzv

extern "C" ZYK_EXPORT std::uint32_t marshall(std::uint8_t* buffer, std::uint32_t length) {
  std::lock_guard guard(tzv::entry_state.lock);
  return tzv::MarshalCall(buffer, length);
}
