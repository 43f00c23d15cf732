// COM initialisation as a stand-in: no objects exist, but each thread's apartment and the
// process's security setting are kept with the results the Windows calls give, so callers
// run their initialise/uninitialise pairs as written.
#pragma once

#include <cstdint>

namespace plat {

using HResult = std::int32_t;

inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;
inline constexpr HResult kRpcEChangedMode = static_cast<HResult>(0x80010106);
inline constexpr HResult kRpcETooLate = static_cast<HResult>(0x80010119);
inline constexpr HResult kCoENotInitialized = static_cast<HResult>(0x800401F0);
inline constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057);
inline constexpr HResult kWbemEFailed = static_cast<HResult>(0x80041001);

inline constexpr bool Succeeded(HResult result) {
  return result >= 0;
}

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

}  // namespace plat
