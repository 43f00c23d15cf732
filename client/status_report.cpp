#include "client/status_report.h"

#include <cstdint>

#include "client/envelope.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/message/bin_message.h"
#include "services/message/element_list.h"
#include "services/signing/message_signing.h"

namespace {

constexpr std::uint16_t kUnit = 0x2006;
constexpr std::uint16_t kLineNoIdentity = 46;
constexpr std::uint16_t kLineArgument = 105;

constexpr std::uint32_t kNoIdentity = 0x60000008;

int AddReport(BinMessage* message, const char* item_id, const char* item_key, std::uint32_t event,
              std::uint32_t status, ErrorRecord* err) {
  BinElementList* list = nullptr;
  if (!ElemListCreate(&list, err)) return 0;
  const int result =
      ElemListAddU32(list, status_report_tag::kEvent, event, err) &&
      ElemListAddString(list, status_report_tag::kItemId, item_id, err) &&
      ElemListAddString(list, status_report_tag::kItemKey, item_key, err) &&
      ElemListAddU32(list, status_report_tag::kStatus, kServerStatusSuccess + status, err) &&
      MsgAddList(message, status_report_tag::kReport, list, err);
  ElemListFree(&list, nullptr);
  return result;
}

}  // namespace

namespace {

// The report into `message`, an envelope of its own, then signed and serialised.
int FinishReport(BinMessage* message, const IdentityData* identity, const char* item_id,
                 const char* item_key, std::uint32_t event, std::uint32_t status, ByteBuffer** out,
                 ErrorRecord* err) {
  ByteBuffer* buffer = nullptr;
  const int result = AddReport(message, item_id, item_key, event, status, err) &&
                     SigSignMessage(message, 0, identity, err) &&
                     MsgToBuffer(message, &buffer, err);
  if (!result) {
    BufferFree(&buffer, nullptr);
    return 0;
  }
  *out = buffer;
  return 1;
}

}  // namespace

int BuildStatusReport(UpdateClient* client, Product* product, const char* item_id,
                      const char* item_key, std::uint32_t event, std::uint32_t status,
                      ByteBuffer** out, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (client == nullptr || product == nullptr || out == nullptr) {
    return ErrSet(err, err::kBadParameter, 0, kUnit, kLineArgument);
  }
  if (item_id == nullptr || item_key == nullptr) return 0;
  if (client->identity == nullptr) return ErrSet(err, kNoIdentity, 0, kUnit, kLineNoIdentity);
  BinMessage* message = nullptr;
  const int result =
      RequestCreate(&message, client, product, msg_type::kStatusReport, err) &&
      FinishReport(message, client->identity, item_id, item_key, event, status, out, err);
  MsgFree(&message);
  return result;
}

int StatusReportEnvelope(UpdateClient* client, Product* product, BinMessage** out,
                         ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (client == nullptr || product == nullptr || out == nullptr) {
    return ErrSet(err, err::kBadParameter, 0, kUnit, kLineArgument);
  }
  if (client->identity == nullptr) return ErrSet(err, kNoIdentity, 0, kUnit, kLineNoIdentity);
  return RequestCreate(out, client, product, msg_type::kStatusReport, err);
}

int BuildStatusReportFrom(const BinMessage* envelope, UpdateClient* client, const char* item_id,
                          const char* item_key, std::uint32_t event, std::uint32_t status,
                          ByteBuffer** out, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (envelope == nullptr || client == nullptr || out == nullptr) {
    return ErrSet(err, err::kBadParameter, 0, kUnit, kLineArgument);
  }
  if (item_id == nullptr || item_key == nullptr) return 0;
  if (client->identity == nullptr) return ErrSet(err, kNoIdentity, 0, kUnit, kLineNoIdentity);
  BinMessage* message = MessageClone(envelope, err);
  if (message == nullptr) return 0;
  const int result =
      FinishReport(message, client->identity, item_id, item_key, event, status, out, err);
  MsgFree(&message);
  return result;
}
