#include "api/error_handlers.h"

#include <tuple>

#include "api/handler_frame.h"
#include "services/core/error_record.h"

namespace tzv {
namespace {

using Record = Handle<ErrorRecord, kHandleErrorRecord>;

}  // namespace

void HandleErrCreate(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<U32>, Out<Ok, NewHandle<ErrorRecord, kHandleErrorRecord>>>(
      session, request, reply,
      [](std::uint32_t capacity, ErrorRecord** record) { return ErrCreate(record, capacity); });
}

void HandleErrDestroy(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Destroyed<ErrorRecord, kHandleErrorRecord>>, Out<Ok, Zero32>>(
      session, request, reply, [](ErrorRecord** record) { return ErrDestroy(record); });
}

void HandleErrGetCode(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Record>, Out<I32>>(session, request, reply, ErrGetCode);
}

void HandleErrGetClass(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Record>, Out<I32>>(session, request, reply, ErrGetClass);
}

void HandleErrGetSubCode(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Record>, Out<I32>>(session, request, reply, ErrGetSubCode);
}

void HandleErrGetLocation(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Record>, Out<I32>>(session, request, reply, ErrGetLocation);
}

void HandleErrGetData(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Record>, Out<Bytes>>(session, request, reply, [](const ErrorRecord* record) {
    const std::uint32_t length = ErrGetDataLength(record);
    return ByteView{ErrGetData(record), length};
  });
}

void HandleErrGetDataLength(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Record>, Out<U32>>(session, request, reply, ErrGetDataLength);
}

void HandleErrGetLine(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Record>, Out<U16>>(session, request, reply, ErrGetLine);
}

void HandleErrGetUnit(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Record>, Out<U16>>(session, request, reply, ErrGetUnit);
}

void HandleErrSerialize(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Record>, Out<Text>>(session, request, reply, ErrSerialize);
}

// The setters report nothing of their result.
void HandleErrSetCallout(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Record, I32, I32, U16, U16>, Out<Zero16>>(
      session, request, reply,
      [](ErrorRecord* record, std::int32_t code, std::int32_t sub_code, std::uint16_t unit,
         std::uint16_t line) {
        ErrSetCallout(record, static_cast<std::uint32_t>(code),
                      static_cast<std::uint32_t>(sub_code), unit, line);
      });
}

void HandleErrSetCalloutWithData(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Record, I32, I32, U16, U16, Bytes>, Out<Zero32>>(
      session, request, reply,
      [](ErrorRecord* record, std::int32_t code, std::int32_t sub_code, std::uint16_t unit,
         std::uint16_t line, ByteView data) {
        ErrSetCalloutWithData(record, static_cast<std::uint32_t>(code),
                              static_cast<std::uint32_t>(sub_code), unit, line, data.data,
                              data.length);
      });
}

void HandleErrSetRaw(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Record, U16, I32, U16>, Out<Zero16>>(
      session, request, reply,
      [](ErrorRecord* record, std::uint16_t code, std::int32_t sub_code, std::uint16_t location) {
        ErrSetRaw(record, code, static_cast<std::uint32_t>(sub_code), location);
      });
}

void HandleErrSetRawWithData(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Record, U16, I32, U16, Bytes>, Out<Zero32>>(
      session, request, reply,
      [](ErrorRecord* record, std::uint16_t code, std::int32_t sub_code, std::uint16_t location,
         ByteView data) {
        ErrSetRawWithData(record, code, static_cast<std::uint32_t>(sub_code), location, data.data,
                          data.length);
      });
}

void HandleErrGetSummary(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Record>, Out<I32, I32, I32, I32, U16, U16>>(
      session, request, reply, [](const ErrorRecord* record) {
        // Braced lists evaluate in order: class, code, sub-code, location, unit, line.
        return std::tuple{ErrGetClass(record),    ErrGetCode(record), ErrGetSubCode(record),
                          ErrGetLocation(record), ErrGetUnit(record), ErrGetLine(record)};
      });
}

}  // namespace tzv
