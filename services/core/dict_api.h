// The public dictionary interface that the handlers and uploads call (unit 0x200A): each
// operation clears the record, checks the holder and passes the call on to the typed
// dictionary with the same arguments and result.
#pragma once

#include <cstdint>

struct ErrorRecord;
struct TypedDict;

struct DictApi {
  TypedDict* dict;  // owned
};

int DictApiCreate(DictApi** out, ErrorRecord* err);
// Frees the dictionary (a failure to do so is ignored) and the holder, nulls *holder.
int DictApiDestroy(DictApi** holder, ErrorRecord* err);

int DictApiAddU32(DictApi* holder, const char* key, std::uint32_t value, ErrorRecord* err);
int DictApiAddString(DictApi* holder, const char* key, const char* value, ErrorRecord* err);
int DictApiGetU32At(const DictApi* holder, std::uint32_t index, const char** key,
                    std::uint32_t* value, ErrorRecord* err);
int DictApiGetStringAt(const DictApi* holder, std::uint32_t index, const char** key,
                       const char** value, ErrorRecord* err);
int DictApiGetU32(const DictApi* holder, const char* key, std::uint32_t* value, ErrorRecord* err);
int DictApiGetString(const DictApi* holder, const char* key, const char** value, ErrorRecord* err);
int DictApiSetU32(DictApi* holder, const char* key, std::uint32_t value, ErrorRecord* err);
int DictApiSetString(DictApi* holder, const char* key, const char* value, ErrorRecord* err);
int DictApiGetTypeAt(const DictApi* holder, std::uint32_t index, std::uint32_t* type,
                     ErrorRecord* err);
int DictApiGetType(const DictApi* holder, const char* key, std::uint32_t* type, ErrorRecord* err);
int DictApiRemoveAt(DictApi* holder, std::uint32_t index, ErrorRecord* err);
int DictApiRemove(DictApi* holder, const char* key, ErrorRecord* err);
int DictApiGetCount(const DictApi* holder, std::uint32_t* count, ErrorRecord* err);
int DictApiContains(const DictApi* holder, const char* key, std::uint32_t* found, ErrorRecord* err);
