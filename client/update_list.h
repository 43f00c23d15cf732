// The update list and its items (unit 0x2005): the items an update response offers a product,
// each with its texts, its targeting conditions and their groups, read from the response's
// bytes in place.
//
// Item wire form: a list element (any tag) inside the item list 0x401C. Its children are
// strings, except 0x4037 (u32, kept as its decimal text; "0" when it is not a u32) and 0x405E
// (the conditions). A string is kept only when it is not empty; a repeated tag replaces the
// earlier text; children with other tags are ignored.
//
// Conditions wire form (0x405E; every value a string, numbers in decimal): 0x405F lists one
// condition per child list (0x4061 id, 0x4062 keyword, 0x4063 operator, 0x4064-0x4066 the
// three arguments; an empty id or operator reads as 0, an empty argument stays null); each
// 0x4067 is one group, its children's texts the condition ids (their tags are not looked at).
//
// None of these functions clears the error record. Out pointers are set to null first and
// stay null on failure; what a failed parse built is freed.
#pragma once

#include <array>
#include <cstdint>

#include "client/records.h"

struct BinElementView;
struct ErrorRecord;

// The tag each property holds, by property index: 0-32 are readable by index, 33-44 only kept.
inline constexpr std::array<std::uint16_t, kItemPropertyCount> kItemTags{
    0x4049, 0x402B, 0x4054, 0x404E, 0x4030, 0x4053, 0x404F, 0x4026, 0x4048, 0x4029, 0x4028, 0x404D,
    0x4037, 0x401E, 0x4027, 0x403C, 0x401F, 0x4020, 0x4059, 0x4024, 0x4044, 0x4043, 0x4046, 0x402E,
    0x404A, 0x4041, 0x402A, 0x403E, 0x402C, 0x4050, 0x4052, 0x4055, 0x403B, 0x4021, 0x4022, 0x402F,
    0x4033, 0x4034, 0x4035, 0x403F, 0x404B, 0x404C, 0x4051, 0x4056, 0x4058};

// Property indexes the client itself reads.
namespace item_prop {
inline constexpr std::uint32_t kTitle = 1;  // settable
inline constexpr std::uint32_t kItemId = 4;
inline constexpr std::uint32_t kDescription = 7;  // an entry's extra text falls back on it
inline constexpr std::uint32_t kType = 12;        // 1-11 as decimal text
inline constexpr std::uint32_t kKind = 15;        // 'M' message, 'U' update
inline constexpr std::uint32_t kSignatureKind = 20;
inline constexpr std::uint32_t kExpectedSignature = 21;
inline constexpr std::uint32_t kHidden = 24;       // "1"/"0", settable
inline constexpr std::uint32_t kPath = 25;         // may hold one folder keyword
inline constexpr std::uint32_t kReportValue = 31;  // sent back as 0x4058 in status reports
}  // namespace item_prop

inline constexpr std::uint16_t kTagItemList = 0x401C;
inline constexpr std::uint16_t kTagItemType = 0x4037;
inline constexpr std::uint16_t kTagConditions = 0x405E;

// Item types the client acts on.
inline constexpr std::uint32_t kItemTypeNoInstaller = 10;
inline constexpr std::uint32_t kItemTypeFileSync = 11;

// The property index of a tag, or -1.
int ItemPropertyOfTag(std::uint32_t tag);

int UpdateListCreate(UpdateList** out, ErrorRecord* err);
// Appends `item`, which the list then owns; on failure the caller keeps it.
int UpdateListAppendItem(UpdateList* list, UpdateItem* item, ErrorRecord* err);
// The item at `index`, still the list's: an index at or past the count (line 306) or an empty
// slot (line 312) is 0x60000006.
int UpdateListGetItem(const UpdateList* list, std::uint32_t index, UpdateItem** out,
                      ErrorRecord* err);
// Frees every item, the array and the list; nulls *list. Null is ignored.
void UpdateListDestroy(UpdateList** list);

// A zero-filled item.
int ItemCreate(UpdateItem** out, ErrorRecord* err);
// Frees the item with its texts, conditions and manifest; nulls *item. Null is ignored.
void ItemFree(UpdateItem** item);
// Replaces property `index` by a copy of `length` bytes of `text`; null or empty clears it.
int ItemSetText(UpdateItem* item, std::uint32_t index, const char* text, std::uint32_t length,
                ErrorRecord* err);
// Property `index` as the item keeps it (null when empty or past the table).
inline const char* ItemText(const UpdateItem* item, std::uint32_t index) {
  return index < kItemPropertyCount ? item->texts[index] : nullptr;
}

// A new item from one child of the item list: a child that is not a list, or one without
// children, is 0x70000004 (line 1719); malformed conditions fail as ItemParseConditions.
int ItemParseFromWire(UpdateItem** out, const BinElementView* child, ErrorRecord* err);

// The conditions of a 0x405E element. No children: 0x70000004 line 1170; a 0x405F that is no
// list or has no children: lines 1207 and 1217; a group before any condition: line 1387; a
// group without ids: line 1380; a failed allocation: line 1288. The set is one block.
int ItemParseConditions(ItemConditionSet** out, const BinElementView* conditions, ErrorRecord* err);
void ItemConditionSetFree(ItemConditionSet** set);
// Appends a condition to the set's deferred (script) conditions.
int ItemDeferCondition(ItemConditionSet* set, ItemCondition* condition, ErrorRecord* err);

// The combined result of the conditions as their results stand: 1 when a group is met (a
// group without ids is; an id that names no condition is not), 0 without groups.
int ConditionsEvaluateGroups(const ItemConditionSet* set);
