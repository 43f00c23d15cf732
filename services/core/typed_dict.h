// A dictionary of string keys with string or u32 values, in insertion order (unit 35).
// Keys compare byte for byte and occur once. Strings handed out belong to the dictionary
// and stay valid until their item is changed or removed.
//
// Every Dict... operation clears the error record on entry; the DictItem... functions do
// not. A failed operation leaves the dictionary unchanged.
#pragma once

#include <cstdint>

struct ErrorRecord;
struct PtrArray;

enum DictItemType : std::uint32_t {
  kDictItemString = 1,
  kDictItemU32 = 2,
};

struct DictStringPayload {
  char* key;    // owned
  char* value;  // owned
};

struct DictU32Payload {
  char* key;  // owned
  std::uint32_t value;
};

struct DictItem {
  std::uint32_t type;  // DictItemType
  union {
    DictStringPayload* string;
    DictU32Payload* u32;
  } payload;  // owned
};

struct DictIndex;

struct TypedDict {
  PtrArray* items;   // of DictItem*, adopted and freed by the array
  DictIndex* index;  // the keys of a large dictionary by hash (typed_dict.cpp); owned, may be null
};

int DictCreate(TypedDict** out, ErrorRecord* err);
// Frees every item and the dictionary and nulls *dict.
int DictDestroy(TypedDict** dict, ErrorRecord* err);
int DictCount(const TypedDict* dict, std::uint32_t* count, ErrorRecord* err);

int DictGetU32At(const TypedDict* dict, std::uint32_t index, const char** key, std::uint32_t* value,
                 ErrorRecord* err);
int DictGetStringAt(const TypedDict* dict, std::uint32_t index, const char** key,
                    const char** value, ErrorRecord* err);
int DictTypeAt(const TypedDict* dict, std::uint32_t index, std::uint32_t* type, ErrorRecord* err);
int DictRemoveAt(TypedDict* dict, std::uint32_t index, ErrorRecord* err);

// Index of the item holding `key`; 0x70000016 when there is none.
int DictFindKey(const TypedDict* dict, const char* key, std::uint32_t* index, ErrorRecord* err);
int DictGetU32(const TypedDict* dict, const char* key, std::uint32_t* value, ErrorRecord* err);
int DictGetString(const TypedDict* dict, const char* key, const char** value, ErrorRecord* err);
// Replace the value of an existing key of the same type.
int DictSetU32(TypedDict* dict, const char* key, std::uint32_t value, ErrorRecord* err);
int DictSetString(TypedDict* dict, const char* key, const char* value, ErrorRecord* err);
int DictTypeOf(const TypedDict* dict, const char* key, std::uint32_t* type, ErrorRecord* err);
int DictRemove(TypedDict* dict, const char* key, ErrorRecord* err);
// *found is 1 or 0; a missing key is no error (the record is left empty).
int DictContains(const TypedDict* dict, const char* key, std::uint32_t* found, ErrorRecord* err);
// Append a new item; an existing key gives 0x70000015.
int DictAddU32(TypedDict* dict, const char* key, std::uint32_t value, ErrorRecord* err);
int DictAddString(TypedDict* dict, const char* key, const char* value, ErrorRecord* err);

// A new item with private copies of key (and value) in *out, null on failure.
int DictItemCreateU32(DictItem** out, const char* key, std::uint32_t value, ErrorRecord* err);
int DictItemCreateString(DictItem** out, const char* key, const char* value, ErrorRecord* err);
// Frees the item with its payload and nulls *item; a null *item is 1. An item of unknown
// type is left alone (0x72000041).
int DictItemFree(DictItem** item, ErrorRecord* err);
// Free a payload with its strings and null *payload.
int DictItemFreeU32Payload(DictU32Payload** payload, ErrorRecord* err);
int DictItemFreeStringPayload(DictStringPayload** payload, ErrorRecord* err);
