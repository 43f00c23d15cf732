// The update check (unit 0x2005): the signed request bytes the application sends to its
// server, and the processing of the server's response into the product's update list, with
// the status reports that tell the server which items arrived.
//
// Request bytes: the signed profile-attribute message 0x4005 when attributes are to be sent,
// then the signed update-check message 0x4000 (the envelope with its test-update text).
//
// Response: messages back to back. An update response (0x4001) carries 36 status (16384 =
// success), 0x401C the item list and 106 its signature; a status reply (type 0) may stand in
// its place. Each message other than a status reply is verified over its own bytes with the
// client's identity before anything in it is used.
#pragma once

#include <cstdint>

#include "client/records.h"

struct ByteBuffer;
struct ErrorRecord;
struct ServerErrorList;

// The request bytes in *out (a new buffer, or the one given refilled). Product, client and
// out are required (0x70000001, line 2200); a client without identity is 0x60000008 (line
// 2074). Clears the record.
int UpdateBuildCheckRequest(Product* product, UpdateClient* client, ByteBuffer** out,
                            ErrorRecord* err);

// Replaces the product's update list with the offered items whose conditions this machine
// meets. A product that still has a list fails with 0x60000010 (line 2236) unless `replace`
// is given, when the old list is freed first. *status receives the status of the last
// message processed (0 when it carried none); *reports a new buffer with the signed 0x4010
// reports of the new items, back to back in item order, only when there are any. `errors`
// (may be null) receives the server's error details of every status reply. The messages are
// taken in order and the last one decides the result and what the record holds; the items of
// all of them are kept. A message that cannot be read or does not verify ends the processing
// with its error. On failure the product is left without a list. Product, client, bytes, a
// non-zero length, status and reports are required (0x70000001, line 2230). Clears the
// record.
int UpdateProcessResponse(Product* product, UpdateClient* client, const std::uint8_t* bytes,
                          std::uint32_t length, std::uint32_t replace, std::uint32_t* status,
                          ByteBuffer** reports, ServerErrorList* errors, ErrorRecord* err);
