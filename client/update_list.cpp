#include "client/update_list.h"

#include <cstdint>
#include <cstring>

#include "client/sync_manifest.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"
#include "services/message/bin_element.h"
#include "services/message/tlv_walk.h"

namespace {

constexpr ErrorSite kSite{0x2005};
constexpr std::uint32_t kItemIndexRange = 0x60000006;

constexpr std::uint16_t kLineIndexRange = 306;
constexpr std::uint16_t kLineEmptySlot = 312;
constexpr std::uint16_t kLineNoConditions = 1170;
constexpr std::uint16_t kLineConditionsNotList = 1207;
constexpr std::uint16_t kLineConditionsEmpty = 1217;
constexpr std::uint16_t kLineCopyFirst = 1288;
constexpr std::uint16_t kLineGroupEmpty = 1380;
constexpr std::uint16_t kLineGroupFirst = 1387;
constexpr std::uint16_t kLineItemEmpty = 1719;

constexpr std::uint16_t kTagConditionList = 0x405F;
constexpr std::uint16_t kTagGroup = 0x4067;
constexpr std::uint16_t kTagCondId = 0x4061;
constexpr std::uint16_t kTagCondKeyword = 0x4062;
constexpr std::uint16_t kTagCondOperator = 0x4063;
constexpr std::uint16_t kTagCondFirst = 0x4064;
constexpr std::uint16_t kTagCondSecond = 0x4065;
constexpr std::uint16_t kTagCondThird = 0x4066;

constexpr std::uint32_t kGrowBy = 10;

// The text of a string element as the message model keeps it: up to its first NUL. Any
// other type has none.
struct TextRef {
  const char* text;
  std::uint32_t length;
};
TextRef ViewText(const BinElementView* view) {
  if (view->type != kElemString || view->value_length == 0) return {nullptr, 0};
  const auto* text = reinterpret_cast<const char*>(view->value);
  const void* nul = std::memchr(text, 0, view->value_length);
  const auto length = nul == nullptr
                          ? view->value_length
                          : static_cast<std::uint32_t>(static_cast<const char*>(nul) - text);
  return {text, length};
}

char* CopyText(TextRef ref, ErrorRecord* err) {
  auto* copy = static_cast<char*>(TrackedAlloc(ref.length + 1, err));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, ref.text, ref.length);
  copy[ref.length] = '\0';
  return copy;
}

// A decimal text read as PlatStrToInt does it; empty and malformed texts read as 0.
std::uint32_t ReadNumber(TextRef ref) {
  if (ref.length == 0 || ref.length > 11) return 0;
  return static_cast<std::uint32_t>(PlatStrToIntN(ref.text, ref.length, 10));
}

constexpr std::array<std::int8_t, 0x60> MakeTagIndex() {
  std::array<std::int8_t, 0x60> index{};
  for (auto& slot : index) slot = -1;
  for (std::uint32_t i = 0; i < kItemPropertyCount; ++i) {
    index[kItemTags[i] - 0x4000] = static_cast<std::int8_t>(i);
  }
  return index;
}
constexpr auto kTagIndex = MakeTagIndex();

// ---------------------------------------------------------------------------------------
// Conditions.

// Conditions are read in two walks over the same bytes: the first checks them and measures
// what they need, the second fills one block holding the set, its conditions, groups, ids
// and texts, so that an item's conditions cost one allocation.
struct ConditionsParse {
  bool measuring;
  std::uint32_t conditions_seen;  // in this walk
  // The first walk's sums.
  std::uint64_t conditions;
  std::uint64_t groups;
  std::uint64_t ids;
  std::uint64_t text_bytes;
  // The second walk's places in the block.
  ItemConditionSet* set;
  ItemCondition* next_condition;
  ItemConditionGroup* next_group;
  std::uint32_t* next_id;
  char* next_text;
  ItemCondition** tail;  // where the next condition is linked
  ItemConditionGroup** group_tail;
  ItemCondition* condition;   // the one being filled
  ItemConditionGroup* group;  // the one being filled
};

int ConditionField(void* context, const BinElementView* view, std::uint32_t*, ErrorRecord*) {
  auto* parse = static_cast<ConditionsParse*>(context);
  if (view->tag < kTagCondId || view->tag > kTagCondThird) return 1;
  const TextRef text = ViewText(view);
  if (parse->measuring) {
    if (view->tag != kTagCondId && view->tag != kTagCondOperator && text.length != 0) {
      parse->text_bytes += text.length + 1;
    }
    return 1;
  }
  ItemCondition* condition = parse->condition;
  char** slot = nullptr;
  switch (view->tag) {
    case kTagCondId:
      condition->id = ReadNumber(text);
      return 1;
    case kTagCondOperator:
      condition->op = ReadNumber(text);
      return 1;
    case kTagCondKeyword:
      slot = &condition->keyword;
      break;
    case kTagCondFirst:
      slot = &condition->first;
      break;
    case kTagCondSecond:
      slot = &condition->second;
      break;
    default:
      slot = &condition->third;
      break;
  }
  // A repeated field replaces the earlier one; the room of the earlier stays unused.
  *slot = nullptr;
  if (text.length == 0) return 1;
  std::memcpy(parse->next_text, text.text, text.length);
  parse->next_text[text.length] = '\0';
  *slot = parse->next_text;
  parse->next_text += text.length + 1;
  return 1;
}

int ConditionEntry(void* context, const BinElementView* view, std::uint32_t*, ErrorRecord* err) {
  auto* parse = static_cast<ConditionsParse*>(context);
  if (view->type != kElemList) return 1;  // not a condition
  ++parse->conditions_seen;
  if (parse->measuring) {
    ++parse->conditions;
  } else {
    ItemCondition* condition = parse->next_condition++;
    *parse->tail = condition;
    parse->tail = &condition->next;
    ++parse->set->condition_count;
    parse->condition = condition;
  }
  // The fields do not depend on each other, so wire order reads them as tag order would; a
  // repeated field replaces the earlier one either way.
  return TlvWalk(view->value, view->value_length, parse, ConditionField, err);
}

int GroupId(void* context, const BinElementView* view, std::uint32_t*, ErrorRecord*) {
  auto* parse = static_cast<ConditionsParse*>(context);
  if (parse->measuring) {
    ++parse->ids;
    return 1;
  }
  // A group's ids follow each other in the block, in the order they are read.
  *parse->next_id++ = ReadNumber(ViewText(view));
  ++parse->group->id_count;
  return 1;
}

int ConditionsChild(void* context, const BinElementView* view, std::uint32_t*, ErrorRecord* err) {
  auto* parse = static_cast<ConditionsParse*>(context);
  if (view->tag == kTagConditionList) {
    if (view->type != kElemList) return kSite.Fail(err::kDataCorrupt, kLineConditionsNotList, err);
    if (view->value_length == 0) return kSite.Fail(err::kDataCorrupt, kLineConditionsEmpty, err);
    return TlvWalk(view->value, view->value_length, parse, ConditionEntry, err);
  }
  if (view->tag != kTagGroup) return 1;
  if (parse->conditions_seen == 0) return kSite.Fail(err::kDataCorrupt, kLineGroupFirst, err);
  if (view->type != kElemList || view->value_length == 0) {
    return kSite.Fail(err::kDataCorrupt, kLineGroupEmpty, err);
  }
  if (parse->measuring) {
    ++parse->groups;
  } else {
    ItemConditionGroup* group = parse->next_group++;
    group->ids = parse->next_id;
    *parse->group_tail = group;
    parse->group_tail = &group->next;
    parse->group = group;
  }
  return TlvWalk(view->value, view->value_length, parse, GroupId, err);
}

// ---------------------------------------------------------------------------------------
// Items.

struct ItemParse {
  UpdateItem* item;
  bool measuring;            // only adding up text_bytes
  std::uint32_t text_bytes;  // the texts with their NULs
  char* next_text;           // the next free byte of the item's block; null without one
};

bool InTextBlock(const UpdateItem* item, const char* text) {
  const auto at = reinterpret_cast<std::uintptr_t>(text);
  const auto start = reinterpret_cast<std::uintptr_t>(item->text_block);
  return item->text_block != nullptr && at >= start && at - start < item->text_block_size;
}

// The text into the item's block when it has one, else as ItemSetText copies it.
int PutText(ItemParse* parse, std::uint32_t index, const char* text, std::uint32_t length,
            ErrorRecord* err) {
  if (parse->measuring) {
    parse->text_bytes += length + 1;
    return 1;
  }
  if (parse->next_text == nullptr) return ItemSetText(parse->item, index, text, length, err);
  // A repeated text replaces the earlier one; the room of the earlier stays unused.
  UpdateItem* item = parse->item;
  if (!InTextBlock(item, item->texts[index])) TrackedFree(item->texts[index]);
  std::memcpy(parse->next_text, text, length);
  parse->next_text[length] = '\0';
  item->texts[index] = parse->next_text;
  parse->next_text += length + 1;
  return 1;
}

int ItemChild(void* context, const BinElementView* view, std::uint32_t*, ErrorRecord* err) {
  auto* parse = static_cast<ItemParse*>(context);
  UpdateItem* item = parse->item;
  if (view->tag == kTagConditions) {
    if (parse->measuring) return 1;
    ItemConditionSet* set = nullptr;
    if (!ItemParseConditions(&set, view, err)) return 0;
    ItemConditionSetFree(&item->conditions);
    item->conditions = set;
    return 1;
  }
  const int index = ItemPropertyOfTag(view->tag);
  if (index < 0) return 1;
  if (view->tag == kTagItemType) {
    std::uint32_t type = 0;
    if (!TlvGetU32(view, &type, nullptr)) type = 0;
    char text[12];
    // The value as unsigned, whatever its sign bit.
    std::uint32_t length = 0;
    char digits[12];
    do {
      digits[length++] = static_cast<char>('0' + type % 10);
      type /= 10;
    } while (type != 0);
    for (std::uint32_t i = 0; i < length; ++i) text[i] = digits[length - 1 - i];
    return PutText(parse, static_cast<std::uint32_t>(index), text, length, err);
  }
  const TextRef text = ViewText(view);
  if (text.length == 0) return 1;
  return PutText(parse, static_cast<std::uint32_t>(index), text.text, text.length, err);
}

}  // namespace

int ItemPropertyOfTag(std::uint32_t tag) {
  if (tag < 0x4000 || tag >= 0x4000 + kTagIndex.size()) return -1;
  return kTagIndex[tag - 0x4000];
}

int UpdateListCreate(UpdateList** out, ErrorRecord* err) {
  if (out == nullptr) return kSite.MissingInternal(0, err);
  *out = static_cast<UpdateList*>(TrackedAllocZero(sizeof(UpdateList), err));
  return *out != nullptr ? 1 : 0;
}

int UpdateListAppendItem(UpdateList* list, UpdateItem* item, ErrorRecord* err) {
  if (list == nullptr || item == nullptr) {
    return kSite.MissingInternal(0, err);
  }
  if (list->count == list->capacity) {
    const std::uint32_t capacity = list->capacity + kGrowBy;
    auto* items = static_cast<UpdateItem**>(TrackedAllocZero(capacity * sizeof(UpdateItem*), err));
    if (items == nullptr) return 0;
    if (list->count != 0) std::memcpy(items, list->items, list->count * sizeof(UpdateItem*));
    TrackedFree(list->items);
    list->items = items;
    list->capacity = capacity;
  }
  list->items[list->count++] = item;
  return 1;
}

int UpdateListGetItem(const UpdateList* list, std::uint32_t index, UpdateItem** out,
                      ErrorRecord* err) {
  *out = nullptr;
  if (index >= list->count) return kSite.Fail(kItemIndexRange, kLineIndexRange, err);
  if (list->items[index] == nullptr) {
    return kSite.Fail(kItemIndexRange, kLineEmptySlot, err);
  }
  *out = list->items[index];
  return 1;
}

void UpdateListDestroy(UpdateList** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  UpdateList* list = *holder;
  for (std::uint32_t i = 0; i < list->count; ++i) ItemFree(&list->items[i]);
  TrackedFree(list->items);
  TrackedFree(list);
  *holder = nullptr;
}

int ItemCreate(UpdateItem** out, ErrorRecord* err) {
  *out = static_cast<UpdateItem*>(TrackedAllocZero(sizeof(UpdateItem), err));
  return *out != nullptr ? 1 : 0;
}

void ItemFree(UpdateItem** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  UpdateItem* item = *holder;
  for (char* text : item->texts) {
    if (text != nullptr && !InTextBlock(item, text)) TrackedFree(text);
  }
  TrackedFree(item->text_block);
  ItemConditionSetFree(&item->conditions);
  SyncManifestFree(&item->manifest);
  TrackedFree(item);
  *holder = nullptr;
}

int ItemSetText(UpdateItem* item, std::uint32_t index, const char* text, std::uint32_t length,
                ErrorRecord* err) {
  if (item == nullptr || index >= kItemPropertyCount) {
    return kSite.MissingInternal(0, err);
  }
  char* copy = nullptr;
  if (text != nullptr && length != 0) {
    copy = CopyText({text, length}, err);
    if (copy == nullptr) return 0;
  }
  if (!InTextBlock(item, item->texts[index])) TrackedFree(item->texts[index]);
  item->texts[index] = copy;
  return 1;
}

int ItemParseFromWire(UpdateItem** out, const BinElementView* child, ErrorRecord* err) {
  *out = nullptr;
  if (child->type != kElemList || child->value_length == 0) {
    return kSite.Fail(err::kDataCorrupt, kLineItemEmpty, err);
  }
  UpdateItem* item = nullptr;
  if (!ItemCreate(&item, err)) return 0;
  // The texts go into one block sized by a first walk. Should that walk or the block fail,
  // each text is copied on its own, so that the second walk meets any fault as before.
  ItemParse parse{item, true, 0, nullptr};
  if (TlvWalk(child->value, child->value_length, &parse, ItemChild, nullptr) &&
      parse.text_bytes != 0) {
    item->text_block = static_cast<char*>(TrackedAlloc(parse.text_bytes, nullptr));
    item->text_block_size = item->text_block == nullptr ? 0 : parse.text_bytes;
    parse.next_text = item->text_block;
  }
  parse.measuring = false;
  // Wire order reads the texts as tag order would: they do not depend on each other.
  if (!TlvWalk(child->value, child->value_length, &parse, ItemChild, err)) {
    ItemFree(&item);
    return 0;
  }
  *out = item;
  return 1;
}

int ItemParseConditions(ItemConditionSet** out, const BinElementView* conditions,
                        ErrorRecord* err) {
  *out = nullptr;
  if (conditions->type != kElemList || conditions->value_length == 0) {
    return kSite.Fail(err::kDataCorrupt, kLineNoConditions, err);
  }
  ConditionsParse parse{};
  parse.measuring = true;
  if (!TlvWalkByTag(conditions->value, conditions->value_length, &parse, ConditionsChild, err)) {
    return 0;
  }
  const std::uint64_t size = sizeof(ItemConditionSet) + parse.conditions * sizeof(ItemCondition) +
                             parse.groups * sizeof(ItemConditionGroup) +
                             parse.ids * sizeof(std::uint32_t) + parse.text_bytes;
  if (size > UINT32_MAX) return kSite.Fail(err::kDataCorrupt, kLineCopyFirst, err);
  auto* block = static_cast<std::uint8_t*>(TrackedAllocZero(static_cast<std::uint32_t>(size), err));
  if (block == nullptr) return kSite.Fail(err::kDataCorrupt, kLineCopyFirst, err);
  auto* set = reinterpret_cast<ItemConditionSet*>(block);
  std::uint8_t* place = block + sizeof(ItemConditionSet);
  parse.next_condition = reinterpret_cast<ItemCondition*>(place);
  place += parse.conditions * sizeof(ItemCondition);
  parse.next_group = reinterpret_cast<ItemConditionGroup*>(place);
  place += parse.groups * sizeof(ItemConditionGroup);
  parse.next_id = reinterpret_cast<std::uint32_t*>(place);
  place += parse.ids * sizeof(std::uint32_t);
  parse.next_text = reinterpret_cast<char*>(place);
  parse.measuring = false;
  parse.conditions_seen = 0;
  parse.set = set;
  parse.tail = &set->conditions;
  parse.group_tail = &set->groups;
  // The same bytes walk the same way again, so this walk cannot fail.
  TlvWalkByTag(conditions->value, conditions->value_length, &parse, ConditionsChild, err);
  *out = set;
  return 1;
}

void ItemConditionSetFree(ItemConditionSet** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  TrackedFree((*holder)->script_conditions);
  TrackedFree(*holder);  // the conditions, groups, ids and texts are in its block
  *holder = nullptr;
}

int ItemDeferCondition(ItemConditionSet* set, ItemCondition* condition, ErrorRecord* err) {
  // The array's room is the count rounded up to a power of two, so that many deferred
  // conditions cost linear time.
  const std::uint32_t count = set->script_count;
  if ((count & (count - 1)) == 0) {
    const std::uint64_t capacity = count == 0 ? 1 : 2ull * count;
    if (capacity * sizeof(ItemCondition*) > UINT32_MAX) {
      return kSite.Fail(err::kDataCorrupt, kLineCopyFirst, err);
    }
    auto* slots = static_cast<ItemCondition**>(
        TrackedAlloc(static_cast<std::uint32_t>(capacity * sizeof(ItemCondition*)), err));
    if (slots == nullptr) return 0;
    if (count != 0) std::memcpy(slots, set->script_conditions, count * sizeof(ItemCondition*));
    TrackedFree(set->script_conditions);
    set->script_conditions = slots;
  }
  set->script_conditions[set->script_count++] = condition;
  return 1;
}

int ConditionsEvaluateGroups(const ItemConditionSet* set) {
  if (set == nullptr) return 0;
  for (const ItemConditionGroup* group = set->groups; group != nullptr; group = group->next) {
    bool met = true;
    for (std::uint32_t i = 0; i < group->id_count && met; ++i) {
      const ItemCondition* condition = set->conditions;
      while (condition != nullptr && condition->id != group->ids[i]) condition = condition->next;
      met = condition != nullptr && (condition->result & 1u) != 0;
    }
    if (met) return 1;
  }
  return 0;
}
