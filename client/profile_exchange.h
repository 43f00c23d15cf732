// The profile's messages (unit 0x2002): the profile request (0x4002), the server's profile
// response (0x4003) that switches collecting on and names the system attributes to send, the
// attribute message (0x4005) and the status reply that accepts it. Every request is built on
// the envelope (client/envelope.h) and signed with the client's identity; a profile response
// acts only once its signature verifies. Status replies carry no signature.
//
// Public operations clear the error record and return 1 or 0; a missing argument is
// 0x70000001. Request bytes come back in a new ByteBuffer that the caller frees.
#pragma once

#include <cstdint>

#include "client/profile.h"
#include "client/records.h"

struct BinMessage;
struct ByteBuffer;
struct ErrorRecord;
struct ServerErrorList;

// Tags of the profile's message bodies.
namespace profile_tag {
inline constexpr std::uint16_t kSwitches = 0x4012;
inline constexpr std::uint16_t kCollect = 0x4013;
inline constexpr std::uint16_t kRequested = 0x4014;
inline constexpr std::uint16_t kRequestedName = 0x4015;
inline constexpr std::uint16_t kAttributes = 0x4007;
inline constexpr std::uint16_t kAttribute = 0x4008;
inline constexpr std::uint16_t kGroup = 0x4009;
inline constexpr std::uint16_t kName = 0x400A;
inline constexpr std::uint16_t kValue = 0x400B;
}  // namespace profile_tag

// The signed profile request. No identity: 0x60000008.
int ProfileBuildRequest(UpdateClient* client, Product* product, ByteBuffer** out, ErrorRecord* err);
// The signed attribute message, serialised, of every attribute (`all` non-zero) or of those
// to be sent; *out is left as it is, with result 1, when none qualifies.
int ProfileBuildAttrMessage(Product* product, UpdateClient* client, std::uint32_t all,
                            ByteBuffer** out, ErrorRecord* err);
// Reads one profile response or status reply. A profile response must verify with the
// client's identity (0x7000001E and the verifier's other codes otherwise) before anything
// changes; another type is 0x70000039 with the type as sub-code; a status other than success
// 0x7000001C. Its switches then decide the system attributes (ProfileFillSystemAttrs). The
// server's error details go to `errors` when given.
int ProfileProcessResponse(UpdateClient* client, Product* product, const std::uint8_t* bytes,
                           std::uint32_t length, ServerErrorList* errors, ErrorRecord* err);
// Reads the status reply to an attribute message; on success the attributes that message
// carried, still unchanged, are marked sent. A message of another type is 0x7000001C with the
// type as sub-code. *status is the status read (0 when none).
int ProfileProcessAttrReply(Product* product, UpdateClient* client, const std::uint8_t* bytes,
                            std::uint32_t length, std::uint32_t* status, ServerErrorList* errors,
                            ErrorRecord* err);

// For the update check and this component. Writes the system attributes the switches ask
// for (all five when no response was received), then TARGETING_PROFILE, PRODUCT_GUID and
// PRODUCT_VERSION; when Disallow is set, or a response did not switch collecting on, deletes
// the system and identifying attributes instead. Does not clear the record.
int ProfileFillSystemAttrs(UpdateClient* client, Product* product, const ProfileSwitches* switches,
                           ErrorRecord* err);
// The signed attribute message in *out, or none (result 1) when no attribute qualifies: every
// attribute or those to be sent, but never SEGMENT, the hidden-item groups, or the
// identifying attributes while Disallow is set. With `refresh`, the system attributes are
// written first. The attributes carried are remembered for ProfileMarkSent.
int BuildProfileAttrMessage(Product* product, UpdateClient* client, std::uint32_t all,
                            std::uint32_t refresh, BinMessage** out, ErrorRecord* err);
