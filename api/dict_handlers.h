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

// Signed on the wire, stored as its 32 bits.
inline int AddU32(DictApi* dict, const char* key, std::int32_t value, ErrorRecord* err) {
  return DictApiAddU32(dict, key, static_cast<std::uint32_t>(value), err);
}

inline int GetU32At(const DictApi* dict, std::uint32_t index, const char** key, std::int32_t* value,
                    ErrorRecord* err) {
  std::uint32_t number = 0;
  const int done = DictApiGetU32At(dict, index, key, &number, err);
  *value = static_cast<std::int32_t>(number);
  return done;
}

inline int GetU32(const DictApi* dict, const char* key, std::int32_t* value, ErrorRecord* err) {
  std::uint32_t number = 0;
  const int done = DictApiGetU32(dict, key, &number, err);
  *value = static_cast<std::int32_t>(number);
  return done;
}

// The flag's low 8 bits.
inline int Contains(const DictApi* dict, const char* key, std::uint8_t* present, ErrorRecord* err) {
  std::uint32_t found = 0;
  const int done = DictApiContains(dict, key, &found, err);
  *present = static_cast<std::uint8_t>(found);
  return done;
}

}  // namespace dict_handlers

// clang-format off
inline constexpr HandlerRow kDictHandlers[] = {
    Row<Opcode::kDictApiCreate, In<Err>, Out<Ok, NewHandle<DictApi>>, DictApiCreate>(),
    // A borrowed handle is refused (status 8): its dictionary is still its entry's.
    Row<Opcode::kDictApiDestroy, In<Destroyed<DictApi>, Err>, Out<Ok, Zero32>, DictApiDestroy>(),
    Row<Opcode::kDictApiAddU32, In<Handle<DictApi>, Text, I32, Err>,
        Out<Ok>, dict_handlers::AddU32>(),
    Row<Opcode::kDictApiAddString, In<Handle<DictApi>, Text, Text, Err>,
        Out<Ok>, DictApiAddString>(),
    Row<Opcode::kDictApiGetU32At, In<Handle<DictApi>, U32, Err>,
        Out<Ok, Text, I32>, dict_handlers::GetU32At>(),
    Row<Opcode::kDictApiGetStringAt, In<Handle<DictApi>, U32, Err>,
        Out<Ok, Text, Text>, DictApiGetStringAt>(),
    Row<Opcode::kDictApiGetU32, In<Handle<DictApi>, Text, Err>,
        Out<Ok, I32>, dict_handlers::GetU32>(),
    Row<Opcode::kDictApiGetString, In<Handle<DictApi>, Text, Err>,
        Out<Ok, Text>, DictApiGetString>(),
    Row<Opcode::kDictApiSetU32, In<Handle<DictApi>, Text, U32, Err>, Out<Ok>, DictApiSetU32>(),
    Row<Opcode::kDictApiSetString, In<Handle<DictApi>, Text, Text, Err>,
        Out<Ok>, DictApiSetString>(),
    Row<Opcode::kDictApiGetTypeAt, In<Handle<DictApi>, U32, Err>, Out<Ok, U32>, DictApiGetTypeAt>(),
    Row<Opcode::kDictApiGetType, In<Handle<DictApi>, Text, Err>, Out<Ok, U32>, DictApiGetType>(),
    Row<Opcode::kDictApiRemoveAt, In<Handle<DictApi>, U32, Err>, Out<Ok>, DictApiRemoveAt>(),
    Row<Opcode::kDictApiRemove, In<Handle<DictApi>, Text, Err>, Out<Ok>, DictApiRemove>(),
    Row<Opcode::kDictApiGetCount, In<Handle<DictApi>, Err>, Out<Ok, U32>, DictApiGetCount>(),
    Row<Opcode::kDictApiContains, In<Handle<DictApi>, Text, Err>,
        Out<Ok, U8>, dict_handlers::Contains>(),
};
// clang-format on

}  // namespace tzv
