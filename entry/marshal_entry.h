// The body of the exported marshall() and the process-wide dispatcher slot.
#pragma once

#include <cstdint>

namespace tzv {

class MessageHandler;

// Results of marshall().
enum MarshalResult : std::uint32_t {
  kMarshalDone = 0,
  kMarshalNoBuffer = 1,
  kMarshalTooShort = 2,
  kMarshalNoDispatcher = 3,
  kMarshalUnknownException = 4,
  kMarshalStdException = 5,
};

inline constexpr std::uint32_t kMinimumBufferLength = 12;

// The dispatcher in the slot; on first use it is created, put into the slot at once, and
// the system's services are registered with it. Call only under the entry lock.
MessageHandler* GetMarshalDispatcher();

// One marshall() call without the lock.
std::uint32_t MarshalCall(std::uint8_t* buffer, std::uint32_t length);

}  // namespace tzv
