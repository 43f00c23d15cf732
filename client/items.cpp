#include "client/items.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "client/conditions.h"
#include "client/file_checks.h"
#include "client/product.h"
#include "client/profile.h"
#include "client/status_report.h"
#include "client/store_results.h"
#include "client/sync_manifest.h"
#include "client/update_list.h"
#include "client/xml_store.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"

namespace {

constexpr ErrorSite kListSite{0x2005};
constexpr ErrorSite kItemSite{0x2006};

constexpr std::uint16_t kLineStatusReport = 105;
constexpr std::uint16_t kLineGetKind = 335;
constexpr std::uint16_t kLineSetFieldValue = 419;
constexpr std::uint16_t kLineSetFieldIndex = 443;
constexpr std::uint16_t kLineGetFieldIndex = 599;
constexpr std::uint16_t kLineLoadManifest = 649;
constexpr std::uint16_t kLineEntryPath = 703;
constexpr std::uint16_t kLineEntryDigest = 751;
constexpr std::uint16_t kLineEntryExtra = 801;
constexpr std::uint16_t kLineVerifyFile = 908;
constexpr std::uint16_t kLineGetField = 622;
constexpr std::uint16_t kLineGetType = 1012;
constexpr std::uint16_t kLineExpandedPath = 1055;
constexpr std::uint16_t kLineRunInstaller = 1101;
constexpr std::uint16_t kLineListFree = 2293;
constexpr std::uint16_t kLineListCount = 2333;
constexpr std::uint16_t kLineScriptCount = 2381;
constexpr std::uint16_t kLineScriptCond = 2421;
constexpr std::uint16_t kLineScriptCondIndex = 2435;
constexpr std::uint16_t kLineScriptCondTexts = 2440;
constexpr std::uint16_t kLineScriptResult = 2473;
constexpr std::uint16_t kLineScriptResultIndex = 2483;
constexpr std::uint16_t kLineCondResult = 2510;

constexpr const char* kGroupHiddenMessages = kProfileHiddenMessages;
constexpr const char* kGroupHiddenUpdates = kProfileHiddenUpdates;

constexpr std::uint32_t kKindUpdate = 0;
constexpr std::uint32_t kKindMessage = 1;
constexpr std::uint32_t kKindOther = 2;

// The item, or 0 with the lookup's error; client and product checked first.
int Find(UpdateClient* client, Product* product, std::uint32_t index, UpdateItem** item,
         ErrorSite site, std::uint16_t line, ErrorRecord* err) {
  *item = nullptr;
  if (client == nullptr || product == nullptr) return site.Missing(line, err);
  return ItemFind(client, product, index, item, err);
}

std::uint32_t KindOf(const UpdateItem* item) {
  const char* kind = ItemText(item, item_prop::kKind);
  if (kind == nullptr) return kKindOther;
  if (kind[0] == 'M') return kKindMessage;
  if (kind[0] == 'U') return kKindUpdate;
  return kKindOther;
}

int CopyOut(const char* text, char** out, ErrorRecord* err) {
  if (text == nullptr) return 0;
  return PlatStrDup(text, out, err);
}

// Every condition is asked both; the first letter answers most without a call.
bool IsScriptKeyword(const char* keyword) {
  return (keyword[0] == 'W' && std::strcmp(keyword, "WIN-VBSCRIPT") == 0) ||
         (keyword[0] == 'L' && std::strcmp(keyword, "LUA-SCRIPT") == 0);
}

bool IsFileSyncKeyword(const char* keyword) {
  return (keyword[0] == 'A' && std::strcmp(keyword, "ACCEPT-FILE-SYNC") == 0) ||
         (keyword[0] == 'C' && std::strcmp(keyword, "CHECK-FILES-ARE-SYNCED") == 0);
}

ItemCondition* ScriptCondition(const UpdateItem* item, std::uint32_t j) {
  const ItemConditionSet* set = item->conditions;
  if (set == nullptr || j >= set->script_count) return nullptr;
  return set->script_conditions[j];
}

}  // namespace

int ItemFind(UpdateClient*, Product* product, std::uint32_t index, UpdateItem** out,
             ErrorRecord* err) {
  *out = nullptr;
  UpdateList* list = nullptr;
  if (!ProductGetUpdateList(&list, product, err) || list == nullptr) return 0;
  return UpdateListGetItem(list, index, out, err);
}

int UpdateListGetCount(UpdateClient* client, Product* product, std::uint32_t* out,
                       ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = 0;
  if (client == nullptr || product == nullptr || out == nullptr) {
    return kListSite.Missing(kLineListCount, err);
  }
  UpdateList* list = nullptr;
  if (!ProductGetUpdateList(&list, product, err) || list == nullptr) return 0;
  *out = list->count;
  return 1;
}

int UpdateListFree(UpdateClient* client, Product* product, ErrorRecord* err) {
  ErrClear(err);
  if (client == nullptr || product == nullptr) return kListSite.Missing(kLineListFree, err);
  UpdateList* list = nullptr;
  if (!ProductGetUpdateList(&list, product, err) || list == nullptr) return 1;
  if (!ProductDetachUpdateList(product, err)) return 0;
  UpdateListDestroy(&list);
  return 1;
}

int UpdateItemGetField(UpdateClient* client, Product* product, std::uint32_t index,
                       std::uint32_t field, char** out, ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return kItemSite.Missing(kLineGetField, err);
  if (field >= kItemReadableCount) return kItemSite.Missing(kLineGetFieldIndex, err);
  UpdateItem* item = nullptr;
  if (!Find(client, product, index, &item, kItemSite, kLineGetField, err)) return 0;
  return CopyOut(ItemText(item, field), out, err);
}

int UpdateItemSetField(UpdateClient* client, Product* product, std::uint32_t index,
                       std::uint32_t field, const char* value, ErrorRecord* err) {
  ErrClear(err);
  if (value == nullptr) return kItemSite.Missing(kLineSetFieldValue, err);
  if (field != item_prop::kTitle && field != item_prop::kHidden) {
    return kItemSite.Missing(kLineSetFieldIndex, err);
  }
  UpdateItem* item = nullptr;
  if (!Find(client, product, index, &item, kItemSite, kLineSetFieldValue, err)) return 0;
  if (!ItemSetText(item, field, value, PlatStrLen(value), err)) return 0;
  if (field != item_prop::kHidden) return 1;
  const std::uint32_t kind = KindOf(item);
  if (kind == kKindOther) return 0;
  ErrorRecord scratch{};
  ProfileSetAttribute(product, client,
                      kind == kKindMessage ? kGroupHiddenMessages : kGroupHiddenUpdates,
                      ItemText(item, item_prop::kItemId), value, &scratch);
  ErrClear(&scratch);
  return 1;
}

int UpdateItemGetKind(UpdateClient* client, Product* product, std::uint32_t index,
                      std::uint32_t* out, ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = 0;
  if (out == nullptr) return kItemSite.Missing(kLineGetKind, err);
  UpdateItem* item = nullptr;
  if (!Find(client, product, index, &item, kItemSite, kLineGetKind, err)) return 0;
  *out = KindOf(item);
  return 1;
}

int UpdateItemGetType(UpdateClient* client, Product* product, std::uint32_t index,
                      std::uint32_t* out, ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = 0;
  if (out == nullptr) return kItemSite.Missing(kLineGetType, err);
  UpdateItem* item = nullptr;
  if (!Find(client, product, index, &item, kItemSite, kLineGetType, err)) return 0;
  const char* text = ItemText(item, item_prop::kType);
  if (text == nullptr) return 0;
  const std::int32_t type = PlatStrToInt(text, 10);
  *out = type >= 1 && type <= static_cast<std::int32_t>(kItemTypeFileSync)
             ? static_cast<std::uint32_t>(type)
             : 0;
  return 1;
}

int UpdateItemGetExpandedPath(UpdateClient* client, Product* product, std::uint32_t index,
                              char** out, ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return kItemSite.Missing(kLineExpandedPath, err);
  UpdateItem* item = nullptr;
  if (!Find(client, product, index, &item, kItemSite, kLineExpandedPath, err)) return 0;
  const char* path = ItemText(item, item_prop::kPath);
  if (path == nullptr) return 0;
  char* platform = nullptr;
  if (!ProductGetPlatform(product, &platform, err)) return 0;
  const int ok = ExpandPathMacros(path, platform, out, err);
  TrackedFree(platform);
  return ok;
}

int UpdateItemGetScriptCondCount(UpdateClient* client, Product* product, std::uint32_t index,
                                 std::uint32_t* out, ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = 0;
  if (out == nullptr) return kListSite.Missing(kLineScriptCount, err);
  UpdateItem* item = nullptr;
  if (!Find(client, product, index, &item, kListSite, kLineScriptCount, err)) return 0;
  *out = item->conditions != nullptr ? item->conditions->script_count : 0;
  return 1;
}

int UpdateItemGetScriptCond(UpdateClient* client, Product* product, std::uint32_t index,
                            std::uint32_t j, char** keyword, char** first, char** second,
                            char** third, ErrorRecord* err) {
  ErrClear(err);
  for (char** out : {keyword, first, second, third}) {
    if (out != nullptr) *out = nullptr;
  }
  if (keyword == nullptr || first == nullptr || second == nullptr || third == nullptr) {
    return kListSite.Missing(kLineScriptCond, err);
  }
  UpdateItem* item = nullptr;
  if (!Find(client, product, index, &item, kListSite, kLineScriptCond, err)) return 0;
  const ItemCondition* condition = ScriptCondition(item, j);
  if (condition == nullptr) return kListSite.Missing(kLineScriptCondIndex, err);
  if (condition->first == nullptr || condition->second == nullptr) {
    return kListSite.Missing(kLineScriptCondTexts, err);
  }
  const bool copied =
      (condition->keyword == nullptr || PlatStrDup(condition->keyword, keyword, err)) &&
      PlatStrDup(condition->first, first, err) && PlatStrDup(condition->second, second, err) &&
      (condition->third == nullptr || PlatStrDup(condition->third, third, err));
  if (copied) return 1;
  for (char** out : {keyword, first, second, third}) {
    TrackedFree(*out);
    *out = nullptr;
  }
  return 0;
}

int UpdateItemSetScriptCondResult(UpdateClient* client, Product* product, std::uint32_t index,
                                  std::uint32_t j, std::uint32_t result, ErrorRecord* err) {
  ErrClear(err);
  UpdateItem* item = nullptr;
  if (!Find(client, product, index, &item, kListSite, kLineScriptResult, err)) return 0;
  ItemCondition* condition = ScriptCondition(item, j);
  if (condition == nullptr) return kListSite.Missing(kLineScriptResultIndex, err);
  condition->result = result;
  return 1;
}

int UpdateItemGetCondResult(UpdateClient* client, Product* product, std::uint32_t index,
                            std::uint32_t* out, ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = 0;
  if (out == nullptr) return kListSite.Missing(kLineCondResult, err);
  UpdateItem* item = nullptr;
  if (!Find(client, product, index, &item, kListSite, kLineCondResult, err)) return 0;
  *out = item->conditions == nullptr
             ? 1u
             : static_cast<std::uint32_t>(ConditionsEvaluateGroups(item->conditions));
  return 1;
}

int UpdateItemVerifyFile(UpdateClient* client, Product* product, std::uint32_t index,
                         const char* path, ErrorRecord* err) {
  ErrClear(err);
  UpdateItem* item = nullptr;
  if (!Find(client, product, index, &item, kItemSite, kLineVerifyFile, err)) return 0;
  return ItemVerifyFile(ItemText(item, item_prop::kSignatureKind),
                        ItemText(item, item_prop::kExpectedSignature), path, err);
}

int UpdateItemRunInstaller(UpdateClient* client, Product* product, std::uint32_t index,
                           const char* program, const char* arguments, std::uint32_t* outcome,
                           ErrorRecord* err) {
  ErrClear(err);
  UpdateItem* item = nullptr;
  if (!Find(client, product, index, &item, kItemSite, kLineRunInstaller, err)) return 0;
  return ItemRunInstaller(ItemText(item, item_prop::kType), program, arguments, outcome, err);
}

int UpdateItemLoadManifest(UpdateClient* client, Product* product, std::uint32_t index,
                           const char* path, std::uint32_t* count, const ByteBuffer** total,
                           ErrorRecord* err) {
  ErrClear(err);
  if (count != nullptr) *count = 0;
  UpdateItem* item = nullptr;
  if (!Find(client, product, index, &item, kItemSite, kLineLoadManifest, err)) return 0;
  return ItemLoadManifest(ItemText(item, item_prop::kType), &item->manifest, path, count, total,
                          err);
}

int UpdateManifestGetEntryPath(UpdateClient* client, Product* product, std::uint32_t index,
                               std::uint32_t entry, char** path, const ByteBuffer** size,
                               ErrorRecord* err) {
  ErrClear(err);
  UpdateItem* item = nullptr;
  if (!Find(client, product, index, &item, kItemSite, kLineEntryPath, err)) return 0;
  return SyncManifestGetEntryPath(item->manifest, entry, path, size, err);
}

int UpdateManifestGetEntryDigest(UpdateClient* client, Product* product, std::uint32_t index,
                                 std::uint32_t entry, std::uint32_t* kind, std::uint32_t* length,
                                 std::uint8_t** digest, ErrorRecord* err) {
  ErrClear(err);
  UpdateItem* item = nullptr;
  if (!Find(client, product, index, &item, kItemSite, kLineEntryDigest, err)) return 0;
  return SyncManifestGetEntryDigest(item->manifest, entry, kind, length, digest, err);
}

int UpdateManifestGetEntryExtra(UpdateClient* client, Product* product, std::uint32_t index,
                                std::uint32_t entry, std::uint32_t* flag, char** extra,
                                ErrorRecord* err) {
  ErrClear(err);
  UpdateItem* item = nullptr;
  if (!Find(client, product, index, &item, kItemSite, kLineEntryExtra, err)) return 0;
  return SyncManifestGetEntryExtra(item->manifest, entry, ItemText(item, item_prop::kDescription),
                                   flag, extra, err);
}

int UpdateBuildStatusReport(UpdateClient* client, Product* product, std::uint32_t index,
                            std::uint32_t event, std::uint32_t status, ByteBuffer** out,
                            ErrorRecord* err) {
  ErrClear(err);
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return kItemSite.Missing(kLineStatusReport, err);
  UpdateItem* item = nullptr;
  if (!Find(client, product, index, &item, kItemSite, kLineStatusReport, err)) return 0;
  return BuildStatusReport(client, product, ItemText(item, item_prop::kItemId),
                           ItemText(item, item_prop::kReportValue), event, status, out, err);
}

int ItemEvaluateConditions(UpdateItem* item, std::uint32_t, Product* product, UpdateClient* client,
                           const CondFacts* facts, ErrorRecord* err) {
  ItemConditionSet* set = item->conditions;
  if (set == nullptr) return 1;
  for (ItemCondition* condition = set->conditions; condition != nullptr;
       condition = condition->next) {
    const char* keyword = condition->keyword;
    if (keyword != nullptr && IsFileSyncKeyword(keyword)) {
      condition->result = 1;
    } else if (keyword != nullptr && IsScriptKeyword(keyword)) {
      if (!ItemDeferCondition(set, condition, err)) return 0;
      condition->result = 1;
    } else if (facts != nullptr) {
      condition->result = static_cast<std::uint32_t>(CondEvaluateFacts(
          facts, keyword, condition->op, condition->first, condition->second, condition->third));
    } else {
      condition->result = static_cast<std::uint32_t>(
          CondEvaluate(keyword, condition->op, condition->first, condition->second,
                       condition->third, product, client, err));
    }
  }
  return ConditionsEvaluateGroups(set);
}

namespace {

// The group's results sorted by name, equal names in store order.
int SortedResults(const XmlStoreResultList* group, const XmlStoreResult*** out,
                  std::uint32_t* count) {
  *out = nullptr;
  *count = 0;
  if (group == nullptr || group->count == 0) return 1;
  auto* sorted = static_cast<const XmlStoreResult**>(
      TrackedAlloc(group->count * static_cast<std::uint32_t>(sizeof(XmlStoreResult*)), nullptr));
  if (sorted == nullptr) return 0;
  std::uint32_t used = 0;
  for (std::uint32_t i = 0; i < group->count; ++i) {
    if (group->items[i] != nullptr && group->items[i]->name != nullptr) {
      sorted[used++] = group->items[i];
    }
  }
  // Results sit in the group in store order, so their places break ties between equal names.
  XmlStoreResult* const* items = group->items;
  auto place = [items](const XmlStoreResult* r) {
    std::uint32_t i = 0;
    while (items[i] != r) ++i;
    return i;
  };
  std::sort(sorted, sorted + used, [&](const XmlStoreResult* a, const XmlStoreResult* b) {
    const int order = std::strcmp(a->name, b->name);
    return order != 0 ? order < 0 : place(a) < place(b);
  });
  *out = sorted;
  *count = used;
  return 1;
}

const char* FindHidden(const XmlStoreResult* const* sorted, std::uint32_t count, const char* id) {
  std::uint32_t low = 0;
  std::uint32_t high = count;
  while (low < high) {
    const std::uint32_t mid = low + (high - low) / 2;
    if (std::strcmp(sorted[mid]->name, id) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == count || std::strcmp(sorted[low]->name, id) != 0) return nullptr;
  return sorted[low]->value;
}

}  // namespace

void ItemHiddenFlagsRead(Product* product, UpdateClient* client, ItemHiddenFlags* flags) {
  *flags = {};
  ErrorRecord scratch{};
  if (product->profile == nullptr) {
    // Reading any attribute makes the profile, as every profile operation does.
    char* segment = nullptr;
    ProfileGetAttribute(product, client, kProfileDefaultGroup, kProfileSegment, &segment, &scratch);
    TrackedFree(segment);
  }
  if (product->profile != nullptr &&
      ProfileSelectPath(product->profile, nullptr, nullptr, &scratch) &&
      XmlStoreListGroups(product->profile->store, &flags->groups, &scratch)) {
    for (std::uint32_t i = 0; i < flags->groups->count; ++i) {
      const XmlStoreResultList* group = flags->groups->groups[i];
      if (group == nullptr || group->group_name == nullptr) continue;
      // The first group of each name, as a look-up by group finds it.
      if (flags->messages == nullptr && std::strcmp(group->group_name, kGroupHiddenMessages) == 0) {
        SortedResults(group, &flags->messages, &flags->message_count);
      } else if (flags->updates == nullptr &&
                 std::strcmp(group->group_name, kGroupHiddenUpdates) == 0) {
        SortedResults(group, &flags->updates, &flags->update_count);
      }
    }
  }
  ErrClear(&scratch);
}

void ItemHiddenFlagsFree(ItemHiddenFlags* flags) {
  TrackedFree(flags->messages);
  TrackedFree(flags->updates);
  if (flags->groups != nullptr) FreeGroupList(&flags->groups, nullptr);
  *flags = {};
}

int ItemApplyHidden(const ItemHiddenFlags* flags, UpdateItem* item, ErrorRecord* err) {
  const std::uint32_t kind = KindOf(item);
  const char* id = ItemText(item, item_prop::kItemId);
  const char* value = nullptr;
  if (id != nullptr && kind == kKindMessage) {
    value = FindHidden(flags->messages, flags->message_count, id);
  } else if (id != nullptr && kind == kKindUpdate) {
    value = FindHidden(flags->updates, flags->update_count, id);
  }
  const bool hidden = value != nullptr && std::strcmp(value, "1") == 0;
  return ItemSetText(item, item_prop::kHidden, hidden ? "1" : "0", 1, err);
}
