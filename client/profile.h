// A product's targeting profile (unit 0x2002): named attributes in groups, kept in the
// product's profile store (Collection "ProductProfile", id = the product code), each with a
// status: 0 sent, 1 changed and to be sent, 2 deleted (reads as absent, the value a single
// blank). Group "Default" holds the Disallow switch, the machine attributes, the system
// attributes the server asks for and the attributes the application sets; groups
// "HIDDENUPDATES" and "HIDDENMESSAGES" hold the hidden flags of items.
//
// The profile hangs off its product, which frees it; every operation that needs it takes
// the product's profile or creates it. Public operations clear the error record on entry and
// return 1 or 0; a missing or empty argument is 0x70000001. Out pointers are set to none
// first. Building and reading the server's messages is client/profile_exchange.h.
#pragma once

#include <cstdint>

#include "client/records.h"

struct ErrorRecord;

// The system attributes the server may ask for, by MachineAttrGet index.
inline constexpr std::uint32_t kProfileSystemAttrCount = 5;
inline constexpr const char* kProfileSystemAttrs[kProfileSystemAttrCount] = {
    "QDX:TIMEZONE", "QDX:LOCALE", "QDX:OS", "QDX:OS_DETAILS", "QDX:BROWSER"};
// The attributes of group "Default" that identify the machine; Disallow keeps them out.
inline constexpr std::uint32_t kProfileIdentifyingCount = 5;
inline constexpr const char* kProfileIdentifying[kProfileIdentifyingCount] = {
    "MACHINE_NAME", "MACHINE_IP", "OS_NAME", "OS_VERSION", "OS"};

inline constexpr char kProfileDefaultGroup[] = "Default";
inline constexpr char kProfileDisallow[] = "Disallow";
inline constexpr char kProfileSegment[] = "SEGMENT";
inline constexpr char kProfileHiddenUpdates[] = "HIDDENUPDATES";
inline constexpr char kProfileHiddenMessages[] = "HIDDENMESSAGES";

// Attribute statuses.
inline constexpr std::uint32_t kProfileSent = 0;
inline constexpr std::uint32_t kProfileToSend = 1;
inline constexpr std::uint32_t kProfileDeleted = 2;

// What the last profile response asked for; cleared at the start of each one acted on.
struct ProfileSwitches {
  std::uint32_t response_received;                   // 1 once a response carried a 0x4012 element
  std::uint32_t collect;                             // 1 when its 0x4013 was "true"
  std::uint32_t requested[kProfileSystemAttrCount];  // by kProfileSystemAttrs index
};

// One attribute as an attribute message carried it.
struct ProfileSentAttr {
  char* group;  // owned; entries side by side may share one group's text
  char* name;   // owned
  char* value;  // owned
};

struct ProductProfile {
  char* code;              // owned: the product code
  char* version;           // owned: the product version
  std::uint32_t disallow;  // 1 when Default/Disallow is "true"
  ProfileSwitches switches;
  XmlStore* store;  // owned: the profile store named after the code
  // The attributes of the last attribute message built, until its reply marks them sent.
  std::uint32_t sent_count;
  ProfileSentAttr* sent;  // owned
};

// The product's profile, created when it has none: the store opened with its Collection,
// Disallow read, then the defaults written (ProfileFillDefaults). A product without code or
// version is 0x60000004 / 0x60000005. A profile the product has already is kept and its
// defaults written again. On failure the product has no profile.
int ProfileCreate(Product* product, UpdateClient* client, std::uint32_t restricted,
                  ErrorRecord* err);
// Frees the texts and closes the store; nulls *profile.
int ProfileDestroy(ProductProfile** profile, ErrorRecord* err);

// The machine attributes into "Default" (ProfileSetAttribute): SEGMENT only while there is no
// readable one, so that its first value stays; the others unless `restricted` or Disallow,
// when only those that do not identify the machine are written. Does not clear the record.
int ProfileFillDefaults(Product* product, UpdateClient* client, std::uint32_t restricted,
                        ErrorRecord* err);

// A copy of the value in *out. A deleted attribute is 0 with *out null and nothing recorded;
// a missing one is the store's error.
int ProfileGetAttribute(Product* product, UpdateClient* client, const char* group, const char* name,
                        char** out, ErrorRecord* err);
// Writes the value with status 1, unless the store holds that value already (not deleted).
int ProfileSetAttribute(Product* product, UpdateClient* client, const char* group, const char* name,
                        const char* value, ErrorRecord* err);
// Rewrites a readable attribute as a single blank with status 2; otherwise the read's result.
int ProfileDeleteAttribute(Product* product, UpdateClient* client, const char* group,
                           const char* name, ErrorRecord* err);
// Every attribute of the group rewritten as a single blank with status 2.
int ProfileDeleteGroup(Product* product, UpdateClient* client, const char* group, ErrorRecord* err);
// 1 in *out when Default/Disallow is "true", else 0 (also when it is absent).
int ProfileGetDisallow(Product* product, UpdateClient* client, std::uint32_t* out,
                       ErrorRecord* err);
// Writes Default/Disallow "true" or "false" when `value` differs from the profile's switch.
// A profile made here gets only the defaults `value` allows.
int ProfileSetDisallow(Product* product, UpdateClient* client, std::uint32_t value,
                       ErrorRecord* err);

// Internal operations of the profile's components; they do not clear the record.
// Writes group/name = value (all non-empty) with `status`.
int ProfileWriteAttr(Product* product, UpdateClient* client, const char* group, const char* name,
                     const char* value, std::uint32_t status, ErrorRecord* err);
// Reads Default/Disallow into the profile's switch; the result of the read (1 when absent).
int ProfileReadDisallow(ProductProfile* profile, ErrorRecord* err);
// Selects the profile's Collection and, when given, the group and attribute.
int ProfileSelectPath(ProductProfile* profile, const char* group, const char* name,
                      ErrorRecord* err);
// Remembers the attributes an attribute message carries (taking over `sent`, `count`
// entries), dropping the ones remembered before.
void ProfileRememberSent(ProductProfile* profile, ProfileSentAttr* sent, std::uint32_t count);
void ProfileFreeSent(ProfileSentAttr** sent, std::uint32_t* count);
// After the server accepted the last attribute message: each attribute it carried that still
// has status 1 and the value sent gets status 0. An attribute changed since stays to be sent.
// The result is that of the last write (1 when nothing was to be written).
int ProfileMarkSent(Product* product, UpdateClient* client, ErrorRecord* err);
