// The machine attributes sent to the update server: the list of named attributes a product's
// profile starts from, the attributes by index, and the platform text.
//
// Every text handed out is UTF-8, NUL-terminated, from the tracked heap and owned by the
// caller (or by the list holding it). Nothing is cached: every call reads the system again.
// The functions return 1 or 0; they neither clear the error record nor set codes of their
// own: only the tracked allocator records a failed allocation.
#pragma once

#include <cstdint>

struct ErrorRecord;

struct MachineAttrPair {
  char* name;
  char* value;
};

inline constexpr std::uint32_t kMachineAttrListSize = 7;

// Pairs in the fixed order MACHINE_NAME, MACHINE_IP, OS_NAME, OS, OS_VERSION, LANGUAGE,
// SEGMENT, from the first pair on without gaps: an attribute that cannot be read is left
// out and the next one takes its place.
struct MachineAttrList {
  std::uint32_t count;
  MachineAttrPair pairs[kMachineAttrListSize];
};

// Indexes of MachineAttrGet.
inline constexpr std::uint32_t kMachineAttrTimeZone = 0;   // "India Standard Time;GMT+5:30"
inline constexpr std::uint32_t kMachineAttrLocale = 1;     // "ENU_USA"
inline constexpr std::uint32_t kMachineAttrOsVersion = 2;  // "Windows {w.10.0.19045}"
inline constexpr std::uint32_t kMachineAttrOsDetails = 3;  // "{Windows;10.0.19045;0.0;...}"
inline constexpr std::uint32_t kMachineAttrBrowser = 4;

// Builds the list into *out and its count into *count. `language` is the product's language
// text, which the caller fetched from the product (this layer lies below the product); null
// when that lookup failed, and the list then has no LANGUAGE. 0 only when the list block
// cannot be allocated (nothing recorded) or an out slot is missing; 1 even when attributes
// were left out.
int MachineAttrListBuild(const char* language, MachineAttrList** out, std::uint32_t* count,
                         ErrorRecord* err);
// Frees every pair and the list and clears *list; 1.
int FreeAttributeList(MachineAttrList** list);
// The pair at `index` < count as pointers into the list; 0 and nothing stored otherwise.
int GetAttributePair(const MachineAttrList* list, std::uint32_t index, const char** name,
                     const char** value);

// The attribute of index 0 to 4 as a new text: the time zone, the locale, the OS version,
// the OS details, the default browser. The fallback texts ("Unknown", "Unknown Locale",
// "Windows {0.0.0}", "{Windows;0.0.0;0.0;00000000;0;Unknown}", "Undetermined") are successes.
// 0 with *out null for any other index, when a text cannot be converted or allocated, and
// for the browser when its key opens under neither HKEY_CURRENT_USER nor HKEY_LOCAL_MACHINE.
int MachineAttrGet(std::uint32_t index, char** out, ErrorRecord* err);
// A new copy of "WIN64".
int MachineAttrGetPlatform(char** out, ErrorRecord* err);

// A new zero-filled copy of `text` (length + 1 bytes). *out is set to null first; no text or
// no out slot gives 0.
int DupString(const char* text, char** out, ErrorRecord* err);
// A new UTF-8 copy of a NUL-terminated UTF-16 text. *out is set to null first; no text gives 1
// with nothing stored; text that is not valid UTF-16 gives 0.
int WideToUtf8Dup(const char16_t* text, char** out, ErrorRecord* err);

// The attribute builders, one per system fact, each a new text in *out.
// Host name bytes read as ISO 8859-1; 0 when it cannot be read or is empty.
int GetHostNameAttribute(char** out, ErrorRecord* err);
// The first IPv4 address of the host, else its first IPv6 address, else "127.0.0.1".
int GetMachineIpAttribute(char** out, ErrorRecord* err);
// "{major.minor.build}", "{0.0.0}" without the version call.
int GetOsVersionShort(char** out, ErrorRecord* err);
int GetTimeZoneAttribute(char** out, ErrorRecord* err);
// A random number "0" to "9999", drawn anew on every call.
int MakeSegmentValue(char** out, ErrorRecord* err);
