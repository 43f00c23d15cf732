// Handlers of the error-record opcodes: create and destroy records, read their fields,
// set errors on them.
#pragma once

#include "api/opcode_table.h"

namespace tzv {

void HandleErrCreate(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleErrDestroy(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleErrGetCode(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleErrGetClass(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleErrGetSubCode(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleErrGetLocation(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleErrGetData(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleErrGetDataLength(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleErrGetLine(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleErrGetUnit(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleErrSerialize(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleErrSetCallout(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleErrSetCalloutWithData(ApiMarshalSession& session, TLVReader& request,
                                 TLVWriter& reply);
void HandleErrSetRaw(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleErrSetRawWithData(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleErrGetSummary(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);

}  // namespace tzv
