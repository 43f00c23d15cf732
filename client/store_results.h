// The result lists of the store readers (unit 0x400A): one group's attributes
// (XmlStoreResultList) and every group of a collection (XmlStoreGroupList), their accessors
// and frees. Texts handed out by the accessors belong to the list.
#pragma once

#include <cstdint>

#include "client/records.h"

struct ErrorRecord;

// Makers for the readers. A new list owns a copy of `group_name` (may be null); on failure
// *out is null with 0x73000021.
int CreateResultList(const char* group_name, XmlStoreResultList** out, ErrorRecord* err);
int CreateGroupList(XmlStoreGroupList** out, ErrorRecord* err);
// Append, growing the array by 5 slots first and then by doubling; the list takes the item
// only on success.
int PushAttributeResult(XmlStoreResultList* list, XmlStoreResult* result, ErrorRecord* err);
int PushGroupResult(XmlStoreGroupList* list, XmlStoreResultList* group, ErrorRecord* err);
// Frees a result that no list holds; null is ignored.
void FreeAttributeResult(XmlStoreResult* result);

// The accessors fail with 0x73000001 when an argument is missing; GetGroupItem also when the
// index is not below the count, GetGroupItemFields when the list holds no array (its index
// must be below the count, which the caller ensures; each of its outputs may be null).
int GetGroupCount(const XmlStoreGroupList* list, std::uint32_t* count, ErrorRecord* err);
int GetGroupItem(const XmlStoreGroupList* list, std::uint32_t index, XmlStoreResultList** group,
                 ErrorRecord* err);
int GetListField(const XmlStoreResultList* group, std::uint32_t* count, ErrorRecord* err);
int GetListHead(const XmlStoreResultList* group, const char** group_name, ErrorRecord* err);
int GetGroupItemFields(const XmlStoreResultList* group, std::uint32_t index,
                       const char** group_name, const char** name, const char** value,
                       std::uint32_t* status, ErrorRecord* err);

// Free the list and everything in it and empty the holder; an empty holder is 0x73000001.
int FreeGroupResult(XmlStoreResultList** group, ErrorRecord* err);
int FreeGroupList(XmlStoreGroupList** list, ErrorRecord* err);
