// Status reports (unit 0x2006): the signed request (type 0x4010) that tells the server how an
// offered item fared, sent by the application like every other request.
#pragma once

#include <cstdint>

#include "client/records.h"

struct BinMessage;
struct ByteBuffer;
struct ErrorRecord;

// Tags of the report.
namespace status_report_tag {
inline constexpr std::uint16_t kReport = 0x405A;   // list
inline constexpr std::uint16_t kEvent = 0x405B;    // u32
inline constexpr std::uint16_t kItemId = 0x4030;   // string
inline constexpr std::uint16_t kItemKey = 0x4058;  // string: the item's property 31
inline constexpr std::uint16_t kStatus = 36;       // u32: 16384 + the status
}  // namespace status_report_tag

// The event of an item received with an update response.
inline constexpr std::uint32_t kStatusEventReceived = 8;

// The signed report of the item whose id (property 4) and property 31 are given, for
// `event` and `status` (0 success; 9 to 12 give the client codes 0x4009 to 0x400c), as a new
// buffer in *out: the envelope of the client and product, the list 0x405A {0x405B event,
// 0x4030 item id, 0x4058 property 31, 36: 16384 + status} and the signature. Client,
// product and out are required (0x70000001, line 105); a missing item text gives 0 with no
// error; a client without identity is 0x60000008 (line 46); the envelope's, the message's
// and the signing's errors pass through. *out is null first and stays null on failure. The
// record is not cleared.
int BuildStatusReport(UpdateClient* client, Product* product, const char* item_id,
                      const char* item_key, std::uint32_t event, std::uint32_t status,
                      ByteBuffer** out, ErrorRecord* err);

// For many reports of one client and product: the envelope of a report (RequestCreate of a
// 0x4010 message), built once, in *out (MsgFree frees it); then BuildStatusReportFrom gives
// the same bytes as BuildStatusReport on a copy of it. Errors as BuildStatusReport's.
int StatusReportEnvelope(UpdateClient* client, Product* product, BinMessage** out,
                         ErrorRecord* err);
int BuildStatusReportFrom(const BinMessage* envelope, UpdateClient* client, const char* item_id,
                          const char* item_key, std::uint32_t event, std::uint32_t status,
                          ByteBuffer** out, ErrorRecord* err);
