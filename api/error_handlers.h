// Handler rows of the error-record opcodes: create and destroy records, read their fields,
// set errors on them.
#pragma once

#include <cstdint>
#include <tuple>

#include "api/handler_frame.h"
#include "services/core/error_record.h"

namespace tzv {

namespace error_handlers {

inline int Create(std::uint32_t capacity, ErrorRecord** record) {
  return ErrCreate(record, capacity);
}

inline ByteView Data(const ErrorRecord* record) {
  const std::uint32_t length = ErrGetDataLength(record);
  return ByteView{ErrGetData(record), length};
}

// The setters report nothing of their result.
inline void SetCallout(ErrorRecord* record, std::int32_t code, std::int32_t sub_code,
                       std::uint16_t unit, std::uint16_t line) {
  ErrSetCallout(record, static_cast<std::uint32_t>(code), static_cast<std::uint32_t>(sub_code),
                unit, line);
}

inline void SetCalloutWithData(ErrorRecord* record, std::int32_t code, std::int32_t sub_code,
                               std::uint16_t unit, std::uint16_t line, const std::uint8_t* data,
                               std::uint32_t length) {
  ErrSetCalloutWithData(record, static_cast<std::uint32_t>(code),
                        static_cast<std::uint32_t>(sub_code), unit, line, data, length);
}

inline void SetRaw(ErrorRecord* record, std::uint16_t code, std::int32_t sub_code,
                   std::uint16_t location) {
  ErrSetRaw(record, code, static_cast<std::uint32_t>(sub_code), location);
}

inline void SetRawWithData(ErrorRecord* record, std::uint16_t code, std::int32_t sub_code,
                           std::uint16_t location, const std::uint8_t* data, std::uint32_t length) {
  ErrSetRawWithData(record, code, static_cast<std::uint32_t>(sub_code), location, data, length);
}

// Braced lists evaluate in order: class, code, sub-code, location, unit, line.
inline auto Summary(const ErrorRecord* record) {
  return std::tuple{ErrGetClass(record),    ErrGetCode(record), ErrGetSubCode(record),
                    ErrGetLocation(record), ErrGetUnit(record), ErrGetLine(record)};
}

}  // namespace error_handlers

// clang-format off
inline constexpr HandlerRow kErrorHandlers[] = {
    Row<Opcode::kErrCreate, In<U32>, Out<Ok, NewHandle<ErrorRecord>>, error_handlers::Create>(),
    Row<Opcode::kErrDestroy, In<Destroyed<ErrorRecord>>, Out<Ok, Zero32>, ErrDestroy>(),
    Row<Opcode::kErrGetCode, In<Handle<ErrorRecord>>, Out<I32>, ErrGetCode>(),
    Row<Opcode::kErrGetClass, In<Handle<ErrorRecord>>, Out<I32>, ErrGetClass>(),
    Row<Opcode::kErrGetSubCode, In<Handle<ErrorRecord>>, Out<I32>, ErrGetSubCode>(),
    Row<Opcode::kErrGetLocation, In<Handle<ErrorRecord>>, Out<I32>, ErrGetLocation>(),
    Row<Opcode::kErrGetData, In<Handle<ErrorRecord>>, Out<Bytes>, error_handlers::Data>(),
    Row<Opcode::kErrGetDataLength, In<Handle<ErrorRecord>>, Out<U32>, ErrGetDataLength>(),
    Row<Opcode::kErrGetLine, In<Handle<ErrorRecord>>, Out<U16>, ErrGetLine>(),
    Row<Opcode::kErrGetUnit, In<Handle<ErrorRecord>>, Out<U16>, ErrGetUnit>(),
    Row<Opcode::kErrSerialize, In<Handle<ErrorRecord>>, Out<Text>, ErrSerialize>(),
    Row<Opcode::kErrSetCallout, In<Handle<ErrorRecord>, I32, I32, U16, U16>, Out<Zero16>,
        error_handlers::SetCallout>(),
    Row<Opcode::kErrSetCalloutWithData, In<Handle<ErrorRecord>, I32, I32, U16, U16, Bytes>,
        Out<Zero32>, error_handlers::SetCalloutWithData>(),
    Row<Opcode::kErrSetRaw, In<Handle<ErrorRecord>, U16, I32, U16>, Out<Zero16>,
        error_handlers::SetRaw>(),
    Row<Opcode::kErrSetRawWithData, In<Handle<ErrorRecord>, U16, I32, U16, Bytes>, Out<Zero32>,
        error_handlers::SetRawWithData>(),
    Row<Opcode::kErrGetSummary, In<Handle<ErrorRecord>>, Out<I32, I32, I32, I32, U16, U16>,
        error_handlers::Summary>(),
};
// clang-format on

}  // namespace tzv
