#include "client/update_check.h"

#include <cstdint>
#include <cstring>

#include "client/client.h"
#include "client/conditions.h"
#include "client/envelope.h"
#include "client/items.h"
#include "client/machine_attrs.h"
#include "client/product.h"
#include "client/profile.h"
#include "client/profile_exchange.h"
#include "client/status_report.h"
#include "client/update_list.h"
#include "services/core/big_endian.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/message/bin_message.h"
#include "services/message/message_check.h"
#include "services/message/tlv_walk.h"
#include "services/signing/message_signing.h"

namespace {

constexpr std::uint16_t kUnit = 0x2005;

constexpr std::uint32_t kNoIdentity = 0x60000008;
constexpr std::uint32_t kListExists = 0x60000010;
constexpr std::uint32_t kStatusFailed = 0x7000001C;
constexpr std::uint32_t kUnexpectedType = 0x70000039;

constexpr std::uint16_t kLineItemListEmpty = 1696;
constexpr std::uint16_t kLineMessageType = 2007;
constexpr std::uint16_t kLineStatus = 2032;
constexpr std::uint16_t kLineNoTypeElement = 2044;
constexpr std::uint16_t kLineBuildIdentity = 2074;
constexpr std::uint16_t kLineProcessIdentity = 2137;
constexpr std::uint16_t kLineMessageLength = 2140;
constexpr std::uint16_t kLineBuildArguments = 2200;
constexpr std::uint16_t kLineProcessArguments = 2230;
constexpr std::uint16_t kLineListExists = 2236;

constexpr std::uint16_t kTagType = 1;

const IdentityData* IdentityOf(const UpdateClient* client) {
  IdentityData* identity = nullptr;
  ClientGetIdentity(client, &identity, nullptr);
  return identity;
}

// ---------------------------------------------------------------------------------------
// What the conditions of one response read of the product and the machine: its platform,
// code and segment and the system locale once, its profile attributes as each condition asks.

struct ResponseFacts {
  CondFacts facts;
  Product* product;
  UpdateClient* client;
  char* platform;
  char* code;
  char* segment;
  char* locale;
};

// An attribute that is not there is a non-match to the condition, never an error of the
// response.
int ReadProfile(void* context, const char* group, const char* name, char** out) {
  const auto* facts = static_cast<const ResponseFacts*>(context);
  return ProfileGetAttribute(facts->product, facts->client, group, name, out, nullptr);
}

void FactsRead(ResponseFacts* facts, Product* product, UpdateClient* client) {
  ErrorRecord scratch{};
  facts->product = product;
  facts->client = client;
  ProductGetPlatform(product, &facts->platform, &scratch);
  ProductGetCode(product, &facts->code, &scratch);
  ProfileGetAttribute(product, client, kProfileDefaultGroup, kProfileSegment, &facts->segment,
                      &scratch);
  ErrClear(&scratch);
  // Left null when it cannot be read: each LOCALE condition then tries for itself.
  MachineAttrGet(kMachineAttrLocale, &facts->locale, nullptr);
  facts->facts = {facts->platform, facts->code, facts->segment, ReadProfile, facts, facts->locale};
}

void FactsFree(ResponseFacts* facts) {
  TrackedFree(facts->platform);
  TrackedFree(facts->code);
  TrackedFree(facts->segment);
  TrackedFree(facts->locale);
}

// ---------------------------------------------------------------------------------------
// The reports of the new items, gathered back to back.

struct ReportBytes {
  std::uint8_t* data;
  std::uint32_t length;
  std::uint32_t capacity;
};

// A report that finds no room is dropped, as a report that could not be built is.
void ReportAppend(ReportBytes* reports, const ByteBuffer* report) {
  const std::uint32_t length = BufferGetLength(report);
  const std::uint64_t needed = static_cast<std::uint64_t>(reports->length) + length;
  if (needed > reports->capacity) {
    const std::uint64_t doubled = reports->capacity < 1024 ? 1024 : reports->capacity * 2ull;
    std::uint32_t error_number = 0;
    void* data = GrowByteBlock(reports->data, &reports->capacity, reports->length, needed, doubled,
                               ByteHeap::kTracked, &error_number);
    if (data == nullptr) return;
    reports->data = static_cast<std::uint8_t*>(data);
  }
  std::memcpy(reports->data + reports->length, BufferGetData(report), length);
  reports->length += length;
}

// ---------------------------------------------------------------------------------------
// Response processing.

struct Processing {
  UpdateList* list;
  Product* product;
  UpdateClient* client;
  const ResponseFacts* facts;
  const ItemHiddenFlags* hidden;
  ReportBytes* reports;
  std::uint32_t position;  // of the next item in the response
  BinMessage* envelope;    // of the reports, built for the first one
};

int NewItem(void* context, const BinElementView* child, std::uint32_t*, ErrorRecord* err) {
  auto* run = static_cast<Processing*>(context);
  UpdateItem* item = nullptr;
  if (!ItemParseFromWire(&item, child, err)) return 0;
  const std::uint32_t position = run->position++;
  if (!ItemEvaluateConditions(item, position, run->product, run->client, &run->facts->facts, err)) {
    ItemFree(&item);
    return 1;
  }
  if (!ItemApplyHidden(run->hidden, item, err) || !UpdateListAppendItem(run->list, item, err)) {
    ItemFree(&item);
    return 0;
  }
  if (item->status_reported == 0) {
    ErrorRecord scratch{};
    ByteBuffer* report = nullptr;
    const char* id = ItemText(item, item_prop::kItemId);
    const char* key = ItemText(item, item_prop::kReportValue);
    // Every report of a response has the same envelope: it is built once.
    if (run->envelope == nullptr) {
      StatusReportEnvelope(run->client, run->product, &run->envelope, &scratch);
      ErrClear(&scratch);
    }
    const int built = run->envelope != nullptr
                          ? BuildStatusReportFrom(run->envelope, run->client, id, key,
                                                  kStatusEventReceived, 0, &report, &scratch)
                          : BuildStatusReport(run->client, run->product, id, key,
                                              kStatusEventReceived, 0, &report, &scratch);
    if (built) ReportAppend(run->reports, report);
    if (report != nullptr) BufferFree(&report, nullptr);
    ErrClear(&scratch);
    item->status_reported = 1;
  }
  return 1;
}

int ParseUpdateItems(Processing* run, const BinElementView* item_list, ErrorRecord* err) {
  if (item_list->type != kElemList || item_list->value_length == 0) {
    return ErrSet(err, err::kDataCorrupt, 0, kUnit, kLineItemListEmpty);
  }
  return TlvWalk(item_list->value, item_list->value_length, run, NewItem, err);
}

struct UpdateScan {
  std::uint32_t* status;
  bool typed;
  bool has_items;
  BinElementView items;
};

int ScanUpdateElement(void* context, const BinElementView* view, std::uint32_t*, ErrorRecord* err) {
  auto* scan = static_cast<UpdateScan*>(context);
  std::uint32_t value = 0;
  switch (view->tag) {
    case kTagType:
      if (TlvGetU32(view, &value, nullptr) && value == msg_type::kUpdateResponse) {
        scan->typed = true;
      }
      return 1;
    case envelope_tag::kStatus:
      if (!TlvGetU32(view, &value, nullptr)) value = 0;
      *scan->status = value;
      if (value != kServerStatusSuccess)
        return ErrSet(err, kStatusFailed, value, kUnit, kLineStatus);
      return 1;
    case kTagItemList:
      scan->has_items = true;
      scan->items = *view;
      return 1;
    default:
      return 1;
  }
}

// The value of the first tag-1 element, as the message model reads a message's type.
struct TypeScan {
  std::uint32_t type;
};
int FindType(void* context, const BinElementView* view, std::uint32_t* stop, ErrorRecord*) {
  if (view->tag != kTagType) return 1;
  auto* scan = static_cast<TypeScan*>(context);
  if (!TlvGetU32(view, &scan->type, nullptr)) scan->type = 0;
  *stop = 1;
  return 1;
}

// `reply` is the parsed message when it is a status reply.
int ProcessUpdateMessage(Processing* run, BinRange body, const BinMessage* reply,
                         std::uint32_t type, std::uint32_t* status, ServerErrorList* errors,
                         ErrorRecord* err) {
  *status = 0;
  if (type == msg_type::kStatusReply) return ResponseStatus(reply, status, errors, err);
  if (type != msg_type::kUpdateResponse) {
    return ErrSet(err, kUnexpectedType, type, kUnit, kLineMessageType);
  }
  UpdateScan scan{status, false, false, {}};
  if (!TlvWalkByTag(body.bytes, body.count, &scan, ScanUpdateElement, err)) return 0;
  if (!scan.typed) return ErrSet(err, kStatusFailed, 0, kUnit, kLineNoTypeElement);
  if (!scan.has_items) return 1;
  return ParseUpdateItems(run, &scan.items, err);
}

// The length of the message at `bytes`, checked against what is left.
int NextMessage(const std::uint8_t* bytes, std::uint32_t left, std::uint32_t* length,
                ErrorRecord* err) {
  if (left < 4) return ErrSet(err, err::kDataCorrupt, left, kUnit, kLineMessageLength);
  *length = LoadU32BE(bytes);
  if (*length > left || *length < kMessageHeaderSize) {
    return ErrSet(err, err::kDataCorrupt, *length, kUnit, kLineMessageLength);
  }
  return 1;
}

int ProcessUpdateResponseList(Processing* run, const std::uint8_t* bytes, std::uint32_t length,
                              std::uint32_t* status, ServerErrorList* errors, ErrorRecord* err) {
  const IdentityData* identity = IdentityOf(run->client);
  if (identity == nullptr) return ErrSet(err, kNoIdentity, 0, kUnit, kLineProcessIdentity);
  // Every message must be whole before any is acted on.
  for (std::uint32_t offset = 0, size = 0; offset < length; offset += size) {
    if (!NextMessage(bytes + offset, length - offset, &size, err)) return 0;
    if (!MessageCheck(bytes + offset, size, nullptr, err)) return 0;
  }
  // The last message decides: its result, status and error are the call's. Only a message
  // that cannot be read or does not verify ends the processing early.
  int result = 1;
  for (std::uint32_t offset = 0, size = 0; offset < length; offset += size) {
    size = LoadU32BE(bytes + offset);  // checked above
    const std::uint8_t* message = bytes + offset;
    const BinRange body{message + kMessageHeaderSize, size - kMessageHeaderSize};
    // What an earlier message failed with is not this one's error.
    ErrClear(err);
    TypeScan type{kMessageTypeMissing};
    if (!TlvWalk(body.bytes, body.count, &type, FindType, err)) return 0;
    BinMessage* reply = nullptr;
    if (type.type == msg_type::kStatusReply) {
      if (!MsgParse(&reply, message, size, err)) return 0;
    } else if (!SigVerifyMessage(identity, message, size, nullptr, err)) {
      // Each message is verified over its own bytes: a signature covers one message.
      return 0;
    }
    result = ProcessUpdateMessage(run, body, reply, type.type, status, errors, err);
    MsgFree(&reply);
    if (result && *status == kServerStatusSuccess) {
      result = ProfileMarkSent(run->product, run->client, err);
    }
  }
  return result;
}

}  // namespace

int UpdateBuildCheckRequest(Product* product, UpdateClient* client, ByteBuffer** out,
                            ErrorRecord* err) {
  ErrClear(err);
  if (product == nullptr || client == nullptr || out == nullptr) {
    return ErrSet(err, err::kBadParameter, 0, kUnit, kLineBuildArguments);
  }
  const IdentityData* identity = IdentityOf(client);
  if (identity == nullptr) return ErrSet(err, kNoIdentity, 0, kUnit, kLineBuildIdentity);
  BinMessage* check = nullptr;
  BinMessage* attributes = nullptr;
  std::uint8_t* data = nullptr;
  int ok = RequestCreate(&check, client, product, msg_type::kUpdateCheck, err) &&
           SigSignMessage(check, 0, identity, err) &&
           BuildProfileAttrMessage(product, client, 0, 1, &attributes, err);
  std::uint32_t attributes_size = 0;
  std::uint32_t check_size = 0;
  ok = ok && (attributes == nullptr || MsgSerialize(attributes, nullptr, &attributes_size, err)) &&
       MsgSerialize(check, nullptr, &check_size, err);
  const std::uint64_t total = static_cast<std::uint64_t>(attributes_size) + check_size;
  if (ok && total > UINT32_MAX)
    ok = ErrSet(err, err::kBufferTooSmall, 0, kUnit, kLineBuildArguments);
  if (ok) {
    data = static_cast<std::uint8_t*>(TrackedAllocZero(static_cast<std::uint32_t>(total), err));
    ok = data != nullptr &&
         (attributes == nullptr || MsgSerialize(attributes, data, &attributes_size, err)) &&
         MsgSerialize(check, data + attributes_size, &check_size, err) &&
         BufferSet(out, data, static_cast<std::uint32_t>(total), static_cast<std::uint32_t>(total),
                   err);
  }
  if (!ok) TrackedFree(data);
  MsgFree(&attributes);
  MsgFree(&check);
  return ok ? 1 : 0;
}

int UpdateProcessResponse(Product* product, UpdateClient* client, const std::uint8_t* bytes,
                          std::uint32_t length, std::uint32_t replace, std::uint32_t* status,
                          ByteBuffer** reports, ServerErrorList* errors, ErrorRecord* err) {
  ErrClear(err);
  if (product == nullptr || client == nullptr || bytes == nullptr || length == 0 ||
      status == nullptr || reports == nullptr) {
    return ErrSet(err, err::kBadParameter, 0, kUnit, kLineProcessArguments);
  }
  *status = 0;
  UpdateList* list = nullptr;
  ProductGetUpdateList(&list, product, nullptr);
  if (list != nullptr) {
    if (replace == 0) return ErrSet(err, kListExists, 0, kUnit, kLineListExists);
    if (!UpdateListFree(client, product, err)) return 0;
    list = nullptr;
  }
  if (!UpdateListCreate(&list, err)) return 0;
  ResponseFacts facts{};
  FactsRead(&facts, product, client);
  ItemHiddenFlags hidden{};
  ItemHiddenFlagsRead(product, client, &hidden);
  ReportBytes collected{};
  Processing run{list, product, client, &facts, &hidden, &collected, 0, nullptr};
  int ok = ProcessUpdateResponseList(&run, bytes, length, status, errors, err);
  MsgFree(&run.envelope);
  ItemHiddenFlagsFree(&hidden);
  FactsFree(&facts);
  ProductAttachUpdateList(list, product, nullptr);
  if (!ok) {
    TrackedFree(collected.data);
    ProductDetachUpdateList(product, nullptr);
    UpdateListDestroy(&list);
    return 0;
  }
  // Reports that cannot be handed over are dropped; the items stay.
  if (collected.length == 0 ||
      !BufferSet(reports, collected.data, collected.length, collected.length, nullptr)) {
    TrackedFree(collected.data);
  }
  return 1;
}
