#include "client/update_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/conditions.h"
#include "client/items.h"
#include "services/core/error_record.h"
#include "services/core/tracked_heap.h"
#include "services/message/tlv_walk.h"
#include "tests/support/server_side.h"

namespace {

namespace server = zyk::test::server;
using server::Bytes;

constexpr std::uint32_t kDataCorrupt = 0x70000004;
constexpr std::uint16_t kUnitItems = 0x2005;

// The view of one element in wire form, as the response walk hands it on.
BinElementView ViewOf(const Bytes& element) {
  BinElementView view{};
  auto take = [](void* context, const BinElementView* v, std::uint32_t* stop, ErrorRecord*) {
    *static_cast<BinElementView*>(context) = *v;
    *stop = 1;
    return 1;
  };
  EXPECT_EQ(
      TlvWalk(element.data(), static_cast<std::uint32_t>(element.size()), &view, take, nullptr), 1);
  return view;
}

Bytes Condition(const std::string& id, const std::string& keyword, const std::string& op,
                const std::vector<std::string>& args = {}) {
  std::vector<Bytes> fields{server::Text(0x4061, id), server::Text(0x4062, keyword),
                            server::Text(0x4063, op)};
  for (std::size_t i = 0; i < args.size(); ++i) {
    fields.push_back(server::Text(static_cast<std::uint16_t>(0x4064 + i), args[i]));
  }
  return server::List(0x4070, fields);
}

Bytes Group(const std::vector<std::string>& ids) {
  std::vector<Bytes> children;
  for (const auto& id : ids) children.push_back(server::Text(0x4068, id));
  return server::List(0x4067, children);
}

struct Parsed {
  UpdateItem* item = nullptr;
  ErrorRecord err{};
  int ok = 0;
  explicit Parsed(const Bytes& element) {
    const BinElementView view = ViewOf(element);
    ok = ItemParseFromWire(&item, &view, &err);
  }
  ~Parsed() {
    ItemFree(&item);
    ErrClear(&err);
  }
};

TEST(UpdateItemWire, KeepsTextsByPropertyAndTheTypeAsDecimal) {
  const Bytes element =
      server::List(0x7777, {server::Text(0x4030, "item-1"), server::Text(0x4049, ""),
                            server::Text(0x402B, "first"), server::Text(0x402B, "second"),
                            server::U32(0x4037, 11), server::Text(0x4021, "kept"),
                            server::Text(0x4300, "unknown"), server::Text(0x403C, "Update")});
  Parsed parsed(element);
  ASSERT_EQ(parsed.ok, 1);
  EXPECT_STREQ(ItemText(parsed.item, item_prop::kItemId), "item-1");
  EXPECT_EQ(ItemText(parsed.item, 0), nullptr) << "an empty text is not kept";
  EXPECT_STREQ(ItemText(parsed.item, item_prop::kTitle), "second");
  EXPECT_STREQ(ItemText(parsed.item, item_prop::kType), "11");
  EXPECT_STREQ(ItemText(parsed.item, item_prop::kKind), "Update");
  EXPECT_STREQ(ItemText(parsed.item, 33), "kept");
  EXPECT_EQ(parsed.item->conditions, nullptr);
}

// Texts read from the wire can be replaced and cleared like any other, and the item gives
// back every byte it took, also when a bad element after some texts fails the read.
TEST(UpdateItemWire, TextsFromTheWireAreReplacedAndFreedLikeOthers) {
  const std::uint32_t before = TrackedGetBytesInUse();
  {
    Parsed parsed(server::List(1, {server::Text(0x4030, "item-1"), server::Text(0x402B, "old"),
                                   server::Text(0x402B, "title"), server::U32(0x4037, 7)}));
    ASSERT_EQ(parsed.ok, 1);
    ErrorRecord err{};
    ASSERT_EQ(ItemSetText(parsed.item, item_prop::kTitle, "new title", 9, &err), 1);
    ASSERT_EQ(ItemSetText(parsed.item, item_prop::kType, nullptr, 0, &err), 1);
    EXPECT_STREQ(ItemText(parsed.item, item_prop::kItemId), "item-1");
    EXPECT_STREQ(ItemText(parsed.item, item_prop::kTitle), "new title");
    EXPECT_EQ(ItemText(parsed.item, item_prop::kType), nullptr);
  }
  {
    Bytes truncated = server::List(1, {server::Text(0x4030, "item-1"), server::Text(0x402B, "t")});
    truncated[24] = 0x7F;  // the second child's length (at 21) now runs past the item
    Parsed parsed(truncated);
    EXPECT_EQ(parsed.ok, 0);
    EXPECT_EQ(parsed.item, nullptr);
    EXPECT_EQ(parsed.err.code, kDataCorrupt);
  }
  EXPECT_EQ(TrackedGetBytesInUse(), before);
}

TEST(UpdateItemWire, TypeThatIsNotANumberReadsAsZero) {
  Parsed parsed(server::List(1, {server::Text(0x4037, "11")}));
  ASSERT_EQ(parsed.ok, 1);
  EXPECT_STREQ(ItemText(parsed.item, item_prop::kType), "0");
}

TEST(UpdateItemWire, EveryTagHasItsOwnProperty) {
  for (std::uint32_t i = 0; i < kItemPropertyCount; ++i) {
    EXPECT_EQ(ItemPropertyOfTag(kItemTags[i]), static_cast<int>(i));
  }
  EXPECT_EQ(ItemPropertyOfTag(0x405E), -1);
  EXPECT_EQ(ItemPropertyOfTag(0x4000), -1);
  EXPECT_EQ(ItemPropertyOfTag(0x9000), -1);
}

TEST(UpdateItemWire, ReadsConditionsWithTheirFieldsAndGroups) {
  const Bytes conditions = server::List(
      0x405E, {server::List(0x405F, {Condition("1", "REGEXISTS", "5", {"HKLM\\Software"}),
                                     server::Text(0x4070, "not a condition"),
                                     Condition("", "PROFILE", "", {"g", "", "v"})}),
               Group({"1", "2"}), Group({"7"})});
  Parsed parsed(server::List(1, {server::Text(0x4030, "a"), conditions}));
  ASSERT_EQ(parsed.ok, 1) << std::hex << parsed.err.code;
  const ItemConditionSet* set = parsed.item->conditions;
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->condition_count, 2u);
  const ItemCondition* first = set->conditions;
  EXPECT_EQ(first->id, 1u);
  EXPECT_STREQ(first->keyword, "REGEXISTS");
  EXPECT_EQ(first->op, 5u);
  EXPECT_STREQ(first->first, "HKLM\\Software");
  EXPECT_EQ(first->second, nullptr);
  const ItemCondition* second = first->next;
  EXPECT_EQ(second->id, 0u);
  EXPECT_EQ(second->op, 0u);
  EXPECT_STREQ(second->first, "g");
  EXPECT_EQ(second->second, nullptr) << "an empty argument stays null";
  EXPECT_STREQ(second->third, "v");
  ASSERT_NE(set->groups, nullptr);
  EXPECT_EQ(set->groups->id_count, 2u);
  EXPECT_EQ(set->groups->ids[1], 2u);
  ASSERT_NE(set->groups->next, nullptr);
  EXPECT_EQ(set->groups->next->ids[0], 7u);
}

TEST(UpdateItemWire, RefusesMalformedConditionsAndFreesWhatItBuilt) {
  const Bytes one = server::List(0x405F, {Condition("1", "X", "1")});
  struct Case {
    const char* name;
    Bytes item;
    std::uint16_t line;
  };
  const std::vector<Case> cases{
      {"item without children", server::Element(1, 5, {}), 1719},
      {"item that is not a list", server::Text(1, "x"), 1719},
      {"conditions without children", server::List(1, {server::Element(0x405E, 5, {})}), 1170},
      {"conditions not a list", server::List(1, {server::Text(0x405E, "x")}), 1170},
      {"condition list not a list",
       server::List(1, {server::List(0x405E, {server::Text(0x405F, "x")})}), 1207},
      {"condition list empty",
       server::List(1, {server::List(0x405E, {server::Element(0x405F, 5, {})})}), 1217},
      {"group without conditions", server::List(1, {server::List(0x405E, {Group({"1"})})}), 1387},
      {"group of skipped children only",
       server::List(
           1, {server::List(0x405E, {server::List(0x405F, {server::Text(9, "x")}), Group({"1"})})}),
       1387},
      {"group without ids",
       server::List(1, {server::List(0x405E, {one, server::Element(0x4067, 5, {})})}), 1380},
  };
  for (const Case& c : cases) {
    Parsed parsed(c.item);
    EXPECT_EQ(parsed.ok, 0) << c.name;
    EXPECT_EQ(parsed.item, nullptr) << c.name;
    EXPECT_EQ(parsed.err.code, kDataCorrupt) << c.name;
    EXPECT_EQ(parsed.err.location, static_cast<std::uint32_t>(kUnitItems) << 16 | c.line) << c.name;
  }
}

// Conditions 1 (met) and 2 (not met) under different groups.
TEST(UpdateItemConditions, GroupsCombineTheResults) {
  struct Case {
    std::vector<std::vector<std::string>> groups;
    int met;
  };
  const std::vector<Case> cases{
      {{{"1"}, {"1", "2"}}, 1}, {{{"2"}, {"3"}}, 0}, {{}, 0},
      {{{"2", "1"}, {"1"}}, 1}, {{{"1", "3"}}, 0},   {{{"x"}}, 0},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> children{
        server::List(0x405F, {Condition("1", "A", "1"), Condition("2", "B", "1")})};
    for (const auto& group : c.groups) children.push_back(Group(group));
    Parsed parsed(server::List(1, {server::List(0x405E, children)}));
    ASSERT_EQ(parsed.ok, 1);
    ItemCondition* condition = parsed.item->conditions->conditions;
    condition->result = 3;        // odd: met
    condition->next->result = 2;  // even: not met
    EXPECT_EQ(ConditionsEvaluateGroups(parsed.item->conditions), c.met) << c.groups.size();
  }
}

// Long groups and many script conditions keep every entry, in wire order.
TEST(UpdateItemConditions, LongGroupsAndManyScriptConditions) {
  std::vector<Bytes> conditions;
  std::vector<std::string> ids;
  for (int i = 1; i <= 40; ++i) {
    conditions.push_back(Condition(std::to_string(i), i % 2 == 0 ? "WIN-VBSCRIPT" : "M-PLATFORM",
                                   "1",
                                   {i % 2 == 0 ? "script " + std::to_string(i) : "WIN64", "F"}));
    ids.push_back(std::to_string(i));
  }
  Parsed parsed(
      server::List(1, {server::List(0x405E, {server::List(0x405F, conditions), Group(ids)})}));
  ASSERT_EQ(parsed.ok, 1);
  ASSERT_EQ(parsed.item->conditions->groups->id_count, 40u);
  EXPECT_EQ(parsed.item->conditions->groups->ids[39], 40u);
  const CondFacts facts{"WIN64", "P", "50", nullptr, nullptr, nullptr};
  EXPECT_EQ(ItemEvaluateConditions(parsed.item, 0, nullptr, nullptr, &facts, nullptr), 1);
  const ItemConditionSet* set = parsed.item->conditions;
  ASSERT_EQ(set->script_count, 20u);
  for (std::uint32_t j = 0; j < 20; ++j) {
    EXPECT_EQ(std::string(set->script_conditions[j]->first), "script " + std::to_string(2 * j + 2));
  }
  // One script condition set to not met fails the only group.
  set->script_conditions[7]->result = 0;
  EXPECT_EQ(ConditionsEvaluateGroups(set), 0);
}

TEST(UpdateListItems, GrowsAndRefusesIndexesPastTheCount) {
  UpdateList* list = nullptr;
  ASSERT_EQ(UpdateListCreate(&list, nullptr), 1);
  for (int i = 0; i < 25; ++i) {
    UpdateItem* item = nullptr;
    ASSERT_EQ(ItemCreate(&item, nullptr), 1);
    ASSERT_EQ(ItemSetText(item, item_prop::kItemId, "id", 2, nullptr), 1);
    ASSERT_EQ(UpdateListAppendItem(list, item, nullptr), 1);
  }
  EXPECT_EQ(list->count, 25u);
  EXPECT_EQ(list->capacity, 30u);
  UpdateItem* item = nullptr;
  ErrorRecord err{};
  EXPECT_EQ(UpdateListGetItem(list, 24, &item, &err), 1);
  EXPECT_NE(item, nullptr);
  EXPECT_EQ(UpdateListGetItem(list, 25, &item, &err), 0);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(err.code, 0x60000006u);
  EXPECT_EQ(err.location, static_cast<std::uint32_t>(kUnitItems) << 16 | 306);
  ErrClear(&err);
  UpdateListDestroy(&list);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
