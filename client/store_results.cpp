#include "client/store_results.h"

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"

namespace {

constexpr std::uint32_t kConstraint = 0x73000001;
constexpr std::uint32_t kGrowBy = 5;

constexpr ErrorSite kSite{unit::kXmlStorage};

constexpr std::uint16_t kLineGroupCount = 10035;
constexpr std::uint16_t kLineGroupItem = 10040;
constexpr std::uint16_t kLineFreeGroupList = 10045;
constexpr std::uint16_t kLineListField = 10055;
constexpr std::uint16_t kLineListHead = 10060;
constexpr std::uint16_t kLineItemFields = 10065;
constexpr std::uint16_t kLineFreeGroupResult = 10070;
constexpr std::uint16_t kLinePush = 10071;

// Appends `item` to the pointer array, growing it when it is full: by kGrowBy slots first,
// then by its size, so that a group of many attributes is not copied over and over.
template <typename T>
int Push(T*** items, std::uint32_t* count, std::uint32_t* capacity, T* item, ErrorRecord* err) {
  if (*count == *capacity) {
    const std::uint64_t grown =
        *capacity + std::uint64_t{*capacity > kGrowBy ? *capacity : kGrowBy};
    if (grown * sizeof(T*) > UINT32_MAX) return kSite.Callout(err::kOutOfMemory, kLinePush, err);
    auto** bigger =
        static_cast<T**>(TrackedAllocZero(static_cast<std::uint32_t>(grown * sizeof(T*)), err));
    if (bigger == nullptr) return 0;
    for (std::uint32_t i = 0; i < *count; ++i) bigger[i] = (*items)[i];
    TrackedFree(*items);
    *items = bigger;
    *capacity = static_cast<std::uint32_t>(grown);
  }
  (*items)[(*count)++] = item;
  return 1;
}

}  // namespace

int CreateResultList(const char* group_name, XmlStoreResultList** out, ErrorRecord* err) {
  *out = nullptr;
  auto* list = static_cast<XmlStoreResultList*>(TrackedAllocZero(sizeof(XmlStoreResultList), err));
  if (list == nullptr) return 0;
  if (group_name != nullptr && !PlatStrDup(group_name, &list->group_name, err)) {
    TrackedFree(list);
    return 0;
  }
  *out = list;
  return 1;
}

int CreateGroupList(XmlStoreGroupList** out, ErrorRecord* err) {
  *out = static_cast<XmlStoreGroupList*>(TrackedAllocZero(sizeof(XmlStoreGroupList), err));
  return *out != nullptr ? 1 : 0;
}

int PushAttributeResult(XmlStoreResultList* list, XmlStoreResult* result, ErrorRecord* err) {
  return Push(&list->items, &list->count, &list->capacity, result, err);
}

int PushGroupResult(XmlStoreGroupList* list, XmlStoreResultList* group, ErrorRecord* err) {
  return Push(&list->groups, &list->count, &list->capacity, group, err);
}

void FreeAttributeResult(XmlStoreResult* result) {
  if (result == nullptr) return;
  TrackedFree(result->name);
  TrackedFree(result->value);
  TrackedFree(result);
}

int GetGroupCount(const XmlStoreGroupList* list, std::uint32_t* count, ErrorRecord* err) {
  if (list == nullptr || count == nullptr) return kSite.Callout(kConstraint, kLineGroupCount, err);
  *count = list->count;
  return 1;
}

int GetGroupItem(const XmlStoreGroupList* list, std::uint32_t index, XmlStoreResultList** group,
                 ErrorRecord* err) {
  if (group != nullptr) *group = nullptr;
  if (list == nullptr || group == nullptr || index >= list->count) {
    return kSite.Callout(kConstraint, kLineGroupItem, err);
  }
  *group = list->groups[index];
  return 1;
}

int GetListField(const XmlStoreResultList* group, std::uint32_t* count, ErrorRecord* err) {
  if (group == nullptr || count == nullptr) return kSite.Callout(kConstraint, kLineListField, err);
  *count = group->count;
  return 1;
}

int GetListHead(const XmlStoreResultList* group, const char** group_name, ErrorRecord* err) {
  if (group == nullptr || group_name == nullptr) {
    return kSite.Callout(kConstraint, kLineListHead, err);
  }
  *group_name = group->group_name;
  return 1;
}

int GetGroupItemFields(const XmlStoreResultList* group, std::uint32_t index,
                       const char** group_name, const char** name, const char** value,
                       std::uint32_t* status, ErrorRecord* err) {
  if (group == nullptr || group->items == nullptr) {
    return kSite.Callout(kConstraint, kLineItemFields, err);
  }
  const XmlStoreResult* item = group->items[index];
  if (group_name != nullptr) *group_name = group->group_name;
  if (name != nullptr) *name = item->name;
  if (value != nullptr) *value = item->value;
  if (status != nullptr) *status = item->status;
  return 1;
}

int FreeGroupResult(XmlStoreResultList** group, ErrorRecord* err) {
  if (group == nullptr || *group == nullptr) {
    return kSite.Callout(kConstraint, kLineFreeGroupResult, err);
  }
  XmlStoreResultList* list = *group;
  *group = nullptr;
  // A record count has a count but never grew an array.
  if (list->items != nullptr) {
    for (std::uint32_t i = 0; i < list->count; ++i) FreeAttributeResult(list->items[i]);
  }
  TrackedFree(list->items);
  TrackedFree(list->group_name);
  TrackedFree(list);
  return 1;
}

int FreeGroupList(XmlStoreGroupList** list, ErrorRecord* err) {
  if (list == nullptr || *list == nullptr) {
    return kSite.Callout(kConstraint, kLineFreeGroupList, err);
  }
  XmlStoreGroupList* groups = *list;
  *list = nullptr;
  for (std::uint32_t i = 0; i < groups->count; ++i) FreeGroupResult(&groups->groups[i], err);
  TrackedFree(groups->groups);
  TrackedFree(groups);
  return 1;
}
