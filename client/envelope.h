// The request envelope (units 0x2003 and 0x2001): every request the update client builds
// starts from the same message, the type, a client element naming the machine and the
// publisher and a product element; update checks add the test-update text. ResponseStatus
// reads a response's status and the server's error details.
//
// Request builders add their body and sign the message themselves (SigSignMessage).
#pragma once

#include <cstdint>

#include "client/records.h"

struct BinMessage;
struct ErrorRecord;
struct IdentityData;
struct ServerErrorList;

// Message types of the update client: the value of tag 1.
namespace msg_type {
inline constexpr std::uint32_t kStatusReply = 0;  // any response that only reports a status
inline constexpr std::uint32_t kUpdateCheck = 0x4000;
inline constexpr std::uint32_t kUpdateResponse = 0x4001;
inline constexpr std::uint32_t kProfileRequest = 0x4002;
inline constexpr std::uint32_t kProfileResponse = 0x4003;
inline constexpr std::uint32_t kUsageData = 0x4004;
inline constexpr std::uint32_t kProfileAttributes = 0x4005;
inline constexpr std::uint32_t kStatusReport = 0x4010;
inline constexpr std::uint32_t kUpload = 0x4011;
inline constexpr std::uint32_t kUploadResponse = 0x4012;
}  // namespace msg_type

// Tags of the envelope.
namespace envelope_tag {
inline constexpr std::uint16_t kType = 1;
inline constexpr std::uint16_t kClient = 0x4000;
inline constexpr std::uint16_t kPublisher = 7;
inline constexpr std::uint16_t kHostId = 69;
inline constexpr std::uint16_t kIdentityText = 128;
inline constexpr std::uint16_t kOsVersion = 0x4001;
inline constexpr std::uint16_t kProduct = 0x4002;
inline constexpr std::uint16_t kProductCode = 0x4003;
inline constexpr std::uint16_t kProductVersion = 0x4004;
inline constexpr std::uint16_t kProductLanguage = 0x4005;
inline constexpr std::uint16_t kProductPlatform = 0x4019;
inline constexpr std::uint16_t kTestUpdate = 0x4069;
// Status elements of responses.
inline constexpr std::uint16_t kStatus = 36;
inline constexpr std::uint16_t kStatusAlt = 154;
}  // namespace envelope_tag

// The status that means success.
inline constexpr std::uint32_t kServerStatusSuccess = 16384;

// The file whose text update checks carry, and how much of it is read.
inline constexpr char kTestUpdateFileName[] = "TestUpdate.pin";
inline constexpr std::uint32_t kTestUpdateMaxBytes = 518;

// A new unsigned request of `type` in *out: tag 1, the library's version elements, the
// client element {7 publisher, 69 host id, 128 identity text, 0x4001 OS version} and the
// product element {0x4003 code, 0x4004 version, 0x4005 language, 0x4019 platform}; update
// checks (0x4000) add the test-update text as 0x4069 when a file was read. Out, client and
// product are required (0x70000001); a client without identity is 0x60000008, the product's
// getters report their own errors. The record is not cleared on entry. On failure *out is
// null.
int RequestCreate(BinMessage** out, UpdateClient* client, Product* product, std::uint32_t type,
                  ErrorRecord* err);

// The client and product elements, each added to `message` as one list.
int EnvelopeClientElem(BinMessage* message, const char* host_id, const char* os_version,
                       const IdentityData* identity, ErrorRecord* err);
int EnvelopeProductElem(BinMessage* message, const char* code, const char* version,
                        const char* language, const char* platform, ErrorRecord* err);

// Looks for "TestUpdate.pin" in the parent of the Windows folder (unset on this system, so
// skipped), the documents folder and the executable's folder, in that order; the first file
// that opens (read-only, a regular file, never through a link) ends the search. Its text is
// the bytes up to the first zero byte among at most the first 518, as a new text (tracked
// heap) in *out. 1 when a file opened, with *out null when it could not be read; 0 with *out
// null when none did. Product and client are not used.
int ReadTestUpdatePin(const Product* product, const UpdateClient* client, char** out);

// Reads a response's status: its elements in tag order, tag 124 appended to `errors` (when
// given), the first tag 36 or 154 equal to 16384 ends the scan with 1. A status other than
// that is 0x7000001C with the status as sub-code (a later success still wins); no status
// element is 0x7000001C with sub-code 0. *status (when given) holds the last status read.
int ResponseStatus(const BinMessage* message, std::uint32_t* status, ServerErrorList* errors,
                   ErrorRecord* err);
