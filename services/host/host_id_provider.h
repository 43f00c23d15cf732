// The provider of host-id values: the custom text that the application set for the current
// session (type 8), or the address of a physical network adapter (type 3); every other type
// is refused with 0x73000093. These operations only add to the error record, never clear it.
#pragma once

#include <cstdint>

struct ErrorRecord;
struct HostIdValue;

inline constexpr std::uint32_t kHostIdTypeAdapterAddress = 3;
inline constexpr std::uint32_t kHostIdTypeCustom = 8;

// A new value of `type` holding its first identifier in *out (null on failure).
int HostIdValueFromType(HostIdValue** out, std::uint32_t type, ErrorRecord* err);

// One lookup: a single slot owning the value last produced through it.
struct HostIdProvider {
  HostIdValue* value;
};

int HostIdProviderOpen(HostIdProvider** out, ErrorRecord* err);
// Frees the slot's value and the handle; nulls *handle.
int HostIdProviderClose(HostIdProvider** handle, ErrorRecord* err);
// Produces the value of `type` in the handle's slot; *text is its text (owned by the slot,
// valid until the handle is closed) and *length the text's length + 1.
int GetHostIds(HostIdProvider* handle, std::uint32_t type, const char** text, std::uint32_t* length,
               ErrorRecord* err);
// The text of `type` with its NUL in a new tracked block (*bytes) of *length bytes.
int HostIdFetchRaw(std::uint32_t type, char** bytes, std::uint32_t* length, ErrorRecord* err);
