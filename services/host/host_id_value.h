// One identifier of the machine or installation as sent to the update server: a host-id
// type and its text (unit 17). Create and Free clear the error record on entry; the other
// operations only add to it.
#pragma once

#include <cstdint>

struct ErrorRecord;

struct HostIdValue {
  std::uint32_t type;
  char* text;  // owned
};

// A new value holding a copy of `text` in *out (null on failure).
int HostIdValueCreate(HostIdValue** out, std::uint32_t type, const char* text, ErrorRecord* err);
// Frees the value and its text and nulls *value.
int HostIdValueFree(HostIdValue** value, ErrorRecord* err);
// Replaces the text with a copy of `text`; no text changes nothing. On failure the old
// text stays.
int HostIdValueSetValue(HostIdValue* value, const char* text, ErrorRecord* err);

const char* HostIdValueGetText(const HostIdValue* value);    // the value's own; null for null
std::uint32_t HostIdValueGetType(const HostIdValue* value);  // 0 for null
