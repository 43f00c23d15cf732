#include "services/core/error_messages.h"

#include <algorithm>
#include <iterator>

#include "services/core/error_codes.h"
#include "services/core/error_record.h"

const char kErrTextSuccess[] = "Success";
const char kErrTextUnknown[] = "Unknown.";
const char kErrTextInternal[] = "Internal.";
const char kErrTextBackOffice[] = "Back office server error.";

namespace {

constexpr ErrMessageEntry kPublicTexts[] = {
    {0x70000001, "One of the input parameters is bad."},
    {0x70000002, "Provided buffer is not big enough to hold the data."},
    {0x70000003, "Callout failed, but didn't set error information."},
    {0x70000004, "Data corruption found."},
    {0x70000005, "Provided data exceeds maximum size allowed."},
    {0x70000006, "The size of provided data is incorrect."},
    {0x70000008, "(No longer used.)"},
    {0x7000000F, "Type of the hostid is currently unsupported."},
    {0x70000010, "Version of identity is not supported."},
    {0x70000011, "Item already exists in the collection."},
    {0x70000012, "Provided item was not found in the collection."},
    {0x70000013, "Item's value has a different type than expected."},
    {0x70000014, "Provided index is out of bounds."},
    {0x70000015, "Key already exists in the collection."},
    {0x70000016, "Provided key was not found in the collection."},
    {0x70000019, "(No longer used.)"},
    {0x7000001C, "Server was not able to process request correctly."},
    {0x7000001E, "Signature didn't pass validation."},
    {0x7000001F, "Inconsistent signature type used."},
    {0x7000002F, "Data version is not supported."},
    {0x70000031, "Object cannot be modified because it is being used by another object."},
    {0x70000032, "Version string is invalid."},
    {0x70000033,
     "A signature signed with a revision of key which was not present in identity data."},
    {0x70000039, "Input type mismatch."},
    {0x7000003A, "Failed to get a response from any of the servers."},
    {0x7000003B, "New servers sent by the configuration server are not responding."},
    {0x7000003E, "Identity is of different type than expected."},
    {0x70000040, "Requested unique identifier was not found."},
    {0x70000041, "Callout error was set using an inappropriate error code."},
    {0x70000042, "Callout error was set using an inappropriate unit identifier."},
    {0x7000004E, "Character set is invalid."},
    {0x70000050, "Requested publisher data is not set."},
    {0x70000055, "Checksum validation failed."},
};

constexpr ErrMessageEntry kCalloutTexts[] = {
    {0x73000001, "A constraint error was encountered."},
    {0x73000002, "Unexpected enumeration value."},
    {0x73000021, "Failed to allocate the requested memory."},
    {0x73000041, "Failed file open."},
    {0x73000042, "Failed file close."},
    {0x73000043, "Failed file seek."},
    {0x73000044, "Failed file tell."},
    {0x73000045, "Failed file read."},
    {0x73000046, "Failed file write."},
    {0x73000047, "Failed file flush."},
    {0x73000048, "Failed file size."},
    {0x73000049, "Failed file resize."},
    {0x7300004A, "Failed file delete."},
    {0x7300004B, "Failed file stat."},
    {0x7300004C, "Failed file truncate."},
    {0x7300004D, "Failed file rename."},
    {0x7300004E, "Failed file attribute change."},
    {0x7300004F, "Failed file sync."},
    {0x73000061, "Call to platform time API failed."},
    {0x73000062, "Overflow of storable time value limits occurred."},
    {0x73000063, "Attempt to use clock functionality on system without clock."},
    {0x73000071, "Call to path generation failed."},
    {0x73000090, "Call to platform network API failed."},
    {0x73000091, "Device IO failure."},
    {0x73000092, "Device not present."},
    {0x73000093, "Device not supported."},
    {0x730000A0, "Could not create persistent storage"},
    {0x730000A1, "Unknown persistent storage type"},
    {0x730000A2, "No such Collection in persistent storage"},
    {0x730000A3, "Could not create persistent storage collection"},
    {0x730000A4, "Could not set attribute in persistent storage"},
    {0x730000A5, "No Such Attribute."},
    {0x730000A6, "Error parsing persistent storage."},
    {0x730000A7, "Operation requested unknown."},
    {0x730000A8, "Persist storage error."},
    {0x730000A9, "Execution failure."},
    {0x730000AA, "Script condition error."},
    {0x730000C0, "External crypto create error."},
    {0x730000C1, "External crypto cipher error."},
    {0x730000C2, "External message digest error."},
    {0x730000C3, "External hmac error."},
    {0x730000C4, "External signing error."},
    {0x730000C5, "External random number generator error."},
    {0x730000C6, "External crypto state error."},
    {0x730000C7, "External crypto data not block aligned."},
};

constexpr ErrMessageEntry kCommTexts[] = {
    {0x74000001, "Failed to allocate the required memory."},
    {0x74000002, "File open failed."},
    {0x74000003, "Empty file."},
    {0x74000004, "File read error."},
    {0x74000005, "Hostid not present on platform."},
    {0x74000006, "Regular expression pattern error encountered."},
    {0x74000007, "Unable to locate ZykComm/ZykComm64 library."},
    {0x74000008, "Generic communications error."},
    {0x74000009, "Request invalid for object state."},
    {0x7400000A, "File seek error."},
    {0x7400000B, "File write error."},
    {0x7400000C, "File rename error."},
    {0x7400000D, "File delete error."},
};

constexpr ErrMessageEntry kTransferTexts[] = {
    {0x75000002, "Could not initialize a comm handle."},
    {0x75000003, "Received data could not be stored."},
    {0x75000005, "Server returned an http error code"},
    {0x75000006, "Buffer is too small for file path"},
    {0x75000007, "Unable to rename file"},
    {0x75000008, "Unable to create download directory"},
    {0x7500000C, "Download was paused"},
    {0x7500000D, "Download was cancelled"},
    {0x7500000E, "Unable to pause"},
    {0x7500000F, "Unable to resume"},
    {0x75000010, "Unable to delete file"},
    {0x75000011, "Unable to read file"},
    {0x75000012, "Overwrite not allowed and file already exists"},
    {0x75000013, "Upload was paused"},
    {0x75000014, "Upload was cancelled"},
};

constexpr ErrMessageEntry kMarshalTexts[] = {
    {0x74100002, "Internal invalid parameter."},
    {0x74100004, "Unexpected data type received."},
    {0x74100005, "Unexpected data length received."},
    {0x74100006, "Marshal failure."},
    {0x74100007, "Marshal session open failed."},
    {0x74100008, "Marshal session call failed."},
    {0x74100009, "Marshal session close failed."},
    {0x7410000A, "SWC component session invalid."},
    {0x7410000B, "SWC component session call failed."},
    {0x7410000C, "SWC component session open returned an invalid id."},
    {0x7410000D, "SWC component session open returned an invalid token."},
    {0x7410000E, "Lock creation failure."},
    {0x7410000F, "Unable to obtain lock."},
    {0x74100010, "Unable to release lock."},
    {0x74100011, "Lock destruction failure."},
};

constexpr ErrMessageEntry kServerTexts[] = {
    {0x00, "Corrupted binary message"},
    {0x01, "Message type missing from binary message"},
    {0x02, "Unexpected message type received"},
    {0x03, "Message is missing the transaction ID (host ID)"},
    {0x04, "Message is missing vendor name property"},
    {0x05, kErrTextBackOffice},
    {0x06, kErrTextBackOffice},
    {0x07, "Signature didn't pass validation."},
    {0x08, "Invalid host ID for sync message"},
    {0x09, kErrTextBackOffice},
    {0x0A, "Unexpected exception while generating response"},
    {0x0B, "Unknown publisher identity name"},
    {0x0C, "The publisher name in the message is unknown"},
    {0x0E, "Host type is not known to back-office"},
    {0x0F, "Host type in request does not match back-office records for host"},
    {0x10, "Host ID type in request is not allowed for host type"},
    {0x11, kErrTextBackOffice},
    {0x12, "Host is on hold, unable to process requests"},
    {0x13, "Request mismatched client vs. server"},
    {0x14, "Request missing expected UUID"},
    {0x15, "Request has mismatched UUID"},
    {0x16, "Host's UUID does not match expected UUID for that host ID"},
    {0x17, "Request has invalid content"},
    {0x18, "Enterprise ID in request does not match back-office records for host"},
    {0x19, "Host ID type in request is not supported"},
    {0x22, "Host type in request does not support the request host class."},
    {0x23, "Creation of this unknown host is not allowed."},
    {0x24, "Access to this host is not allowed."},
    {0x4001, "Internal QDX Server exception occurred"},
    {0x4002, "QDX Server authorization error occurred"},
    {0x4003, "QDX Server profile update error"},
    {0x4004, "QDX Server internal error occurred"},
    {0x4005, "QDX Server invalid product error"},
    {0x4006, "QDX Server Invalid product version"},
    {0x4007, "QDX Client Internal error"},
    {0x4008, "QDX Client Communcation error"},
    {0x4009, "QDX Client General installation error"},
    {0x400A, "QDX Client Installation cancelled by user"},
    {0x400B, "QDX Client Manifest file parsing error"},
    {0x400C, "QDX Client Bad signature on downloaded file"},
    {0x400D, "QDX Server Invalid language"},
    {0x400E, "QDX Server unable to process request at this time (retryable error condition)"},
};

static_assert(std::size(kPublicTexts) == 33);
static_assert(std::size(kCalloutTexts) == 45);
static_assert(std::size(kCommTexts) == 13);
static_assert(std::size(kTransferTexts) == 15);
static_assert(std::size(kMarshalTexts) == 15);
static_assert(std::size(kServerTexts) == 42);

template <std::size_t N>
constexpr bool Ascending(const ErrMessageEntry (&entries)[N]) {
  for (std::size_t i = 1; i < N; ++i) {
    if (entries[i - 1].code >= entries[i].code) return false;
  }
  return true;
}
static_assert(Ascending(kPublicTexts) && Ascending(kCalloutTexts) && Ascending(kCommTexts) &&
              Ascending(kTransferTexts) && Ascending(kMarshalTexts) && Ascending(kServerTexts));

template <std::size_t N>
constexpr ErrMessageRange Range(std::uint32_t kind, std::uint32_t first, std::uint32_t last,
                                const ErrMessageEntry (&entries)[N]) {
  return {kind, first, last, static_cast<std::uint32_t>(N), entries};
}

}  // namespace

const ErrMessageRange kErrMessageRanges[kErrMessageRangeCount] = {
    Range(kErrKindLibrary, 0x70000001, 0x70000055, kPublicTexts),
    Range(kErrKindLibrary, 0x73000001, 0x730000C7, kCalloutTexts),
    Range(kErrKindLibrary, 0x74000001, 0x7400000D, kCommTexts),
    Range(kErrKindLibrary, 0x75000002, 0x75000014, kTransferTexts),
    Range(kErrKindMarshal, 0x74100002, 0x74100011, kMarshalTexts),
    Range(kErrKindServer, 0x0000, 0x400E, kServerTexts),
};

const char* ErrMessageText(std::uint32_t code) {
  if (code == 0) return kErrTextSuccess;
  if (code >= err::kInternalFirst && code <= err::kInternalLast) return kErrTextInternal;
  for (const ErrMessageRange& range : kErrMessageRanges) {
    if (code < range.first || code > range.last) continue;
    const ErrMessageEntry* end = range.entries + range.count;
    const ErrMessageEntry* entry =
        std::lower_bound(range.entries, end, code,
                         [](const ErrMessageEntry& e, std::uint32_t c) { return e.code < c; });
    if (entry != end && entry->code == code) return entry->text;
    break;
  }
  return kErrTextUnknown;
}
