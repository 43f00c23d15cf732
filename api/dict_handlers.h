// Handler rows of the application's typed dictionaries, which carry the attributes of upload
// entries. A dictionary handle may name an upload entry's own dictionary (a borrowed handle,
// api/upload_handlers.h): every request reads and changes it in place, but none destroys it.
#pragma once

#include <cstdint>

#include "api/handler_frame.h"
#include "services/core/dict_api.h"
#include "services/core/error_record.h"

namespace tzv {

namespace dict_handlers {

inline int Create(ErrorRecord* err, DictApi** dict) {
  return DictApiCreate(dict, err);
}

// Signed on the wire, stored as its 32 bits.
inline int AddU32(DictApi* dict, const char* key, std::int32_t value, ErrorRecord* err) {
  return DictApiAddU32(dict, key, static_cast<std::uint32_t>(value), err);
}

inline int GetU32At(const DictApi* dict, std::uint32_t index, ErrorRecord* err, const char** key,
                    std::int32_t* value) {
  std::uint32_t number = 0;
  const int done = DictApiGetU32At(dict, index, key, &number, err);
  *value = static_cast<std::int32_t>(number);
  return done;
}

inline int GetStringAt(const DictApi* dict, std::uint32_t index, ErrorRecord* err, const char** key,
                       const char** value) {
  return DictApiGetStringAt(dict, index, key, value, err);
}

inline int GetU32(const DictApi* dict, const char* key, ErrorRecord* err, std::int32_t* value) {
  std::uint32_t number = 0;
  const int done = DictApiGetU32(dict, key, &number, err);
  *value = static_cast<std::int32_t>(number);
  return done;
}

inline int GetString(const DictApi* dict, const char* key, ErrorRecord* err, const char** value) {
  return DictApiGetString(dict, key, value, err);
}

inline int GetTypeAt(const DictApi* dict, std::uint32_t index, ErrorRecord* err,
                     std::uint32_t* type) {
  return DictApiGetTypeAt(dict, index, type, err);
}

inline int GetType(const DictApi* dict, const char* key, ErrorRecord* err, std::uint32_t* type) {
  return DictApiGetType(dict, key, type, err);
}

inline int GetCount(const DictApi* dict, ErrorRecord* err, std::uint32_t* count) {
  return DictApiGetCount(dict, count, err);
}

// The flag's low 8 bits.
inline int Contains(const DictApi* dict, const char* key, ErrorRecord* err, std::uint8_t* present) {
  std::uint32_t found = 0;
  const int done = DictApiContains(dict, key, &found, err);
  *present = static_cast<std::uint8_t>(found);
  return done;
}

}  // namespace dict_handlers

// clang-format off
inline constexpr HandlerRow kDictHandlers[] = {
    Row<Opcode::kDictApiCreate, In<Handle<ErrorRecord>>, Out<Ok, NewHandle<DictApi>>,
        dict_handlers::Create>(),
    // A borrowed handle is refused (status 8): its dictionary is still its entry's.
    Row<Opcode::kDictApiDestroy, In<Destroyed<DictApi>, Handle<ErrorRecord>>, Out<Ok, Zero32>,
        DictApiDestroy>(),
    Row<Opcode::kDictApiAddU32, In<Handle<DictApi>, Text, I32, Handle<ErrorRecord>>, Out<Ok>,
        dict_handlers::AddU32>(),
    Row<Opcode::kDictApiAddString, In<Handle<DictApi>, Text, Text, Handle<ErrorRecord>>,
        Out<Ok>, DictApiAddString>(),
    Row<Opcode::kDictApiGetU32At, In<Handle<DictApi>, U32, Handle<ErrorRecord>>,
        Out<Ok, Text, I32>, dict_handlers::GetU32At>(),
    Row<Opcode::kDictApiGetStringAt, In<Handle<DictApi>, U32, Handle<ErrorRecord>>,
        Out<Ok, Text, Text>, dict_handlers::GetStringAt>(),
    Row<Opcode::kDictApiGetU32, In<Handle<DictApi>, Text, Handle<ErrorRecord>>, Out<Ok, I32>,
        dict_handlers::GetU32>(),
    Row<Opcode::kDictApiGetString, In<Handle<DictApi>, Text, Handle<ErrorRecord>>,
        Out<Ok, Text>, dict_handlers::GetString>(),
    Row<Opcode::kDictApiSetU32, In<Handle<DictApi>, Text, U32, Handle<ErrorRecord>>, Out<Ok>,
        DictApiSetU32>(),
    Row<Opcode::kDictApiSetString, In<Handle<DictApi>, Text, Text, Handle<ErrorRecord>>,
        Out<Ok>, DictApiSetString>(),
    Row<Opcode::kDictApiGetTypeAt, In<Handle<DictApi>, U32, Handle<ErrorRecord>>,
        Out<Ok, U32>, dict_handlers::GetTypeAt>(),
    Row<Opcode::kDictApiGetType, In<Handle<DictApi>, Text, Handle<ErrorRecord>>, Out<Ok, U32>,
        dict_handlers::GetType>(),
    Row<Opcode::kDictApiRemoveAt, In<Handle<DictApi>, U32, Handle<ErrorRecord>>, Out<Ok>,
        DictApiRemoveAt>(),
    Row<Opcode::kDictApiRemove, In<Handle<DictApi>, Text, Handle<ErrorRecord>>, Out<Ok>,
        DictApiRemove>(),
    Row<Opcode::kDictApiGetCount, In<Handle<DictApi>, Handle<ErrorRecord>>, Out<Ok, U32>,
        dict_handlers::GetCount>(),
    Row<Opcode::kDictApiContains, In<Handle<DictApi>, Text, Handle<ErrorRecord>>, Out<Ok, U8>,
        dict_handlers::Contains>(),
};
// clang-format on

}  // namespace tzv
