#include "services/message/tlv_walk.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "tests/support/wire_bytes.h"

namespace {

using zyk::test::Bytes;
using zyk::test::Concat;
using zyk::test::WireBlob;
using zyk::test::WireElem;
using zyk::test::WireList;
using zyk::test::WireMessage;
using zyk::test::WireText;
using zyk::test::WireU32;

// What the callback saw: tag and value of each u32 element, in call order.
struct Seen {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
  std::uint32_t stop_at_tag = 0xFFFFFFFF;
  std::uint32_t fail_at_tag = 0xFFFFFFFF;
};

int Record(void* context, const BinElementView* view, std::uint32_t* stop, ErrorRecord* err) {
  auto* seen = static_cast<Seen*>(context);
  EXPECT_EQ(*stop, 0u);
  std::uint32_t value = 0;
  if (view->type == 0) TlvGetU32(view, &value, err);
  seen->calls.emplace_back(view->tag, value);
  if (view->tag == seen->fail_at_tag) return ErrSet(err, err::kInUse, 0, 1, 1);
  if (view->tag == seen->stop_at_tag) *stop = 1;
  return 1;
}

using Calls = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class TlvWalkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ErrCreate(&err_, 0), 1); }
  void TearDown() override { ErrDestroy(&err_); }

  int ByTag(const Bytes& bytes, Seen* seen) {
    return TlvWalkByTag(bytes.data(), static_cast<std::uint32_t>(bytes.size()), seen, Record, err_);
  }
  int InOrder(const Bytes& bytes, Seen* seen) {
    return TlvWalk(bytes.data(), static_cast<std::uint32_t>(bytes.size()), seen, Record, err_);
  }
  // A view of the first element of a copy of `source` that lives as long as the test.
  BinElementView ViewOf(const Bytes& source) {
    const Bytes& bytes = kept_.emplace_back(source);
    BinElementView view{};
    TlvWalk(
        bytes.data(), static_cast<std::uint32_t>(bytes.size()), &view,
        [](void* context, const BinElementView* v, std::uint32_t* stop, ErrorRecord*) {
          *static_cast<BinElementView*>(context) = *v;
          *stop = 1;
          return 1;
        },
        err_);
    return view;
  }

  ErrorRecord* err_ = nullptr;
  std::deque<Bytes> kept_;
};

const Bytes kMixed = Concat({WireU32(5, 50), WireU32(3, 30), WireU32(5, 51), WireU32(1, 10)});

TEST_F(TlvWalkTest, ByTagVisitsAscendingTagsEqualTagsInPositionOrder) {
  Seen seen;
  ASSERT_EQ(ByTag(kMixed, &seen), 1);
  EXPECT_EQ(seen.calls, (Calls{{1, 10}, {3, 30}, {5, 50}, {5, 51}}));

  Seen in_order;
  const Bytes sorted = Concat({WireU32(1, 1), WireU32(1, 2), WireU32(0xFFFF, 3)});
  ASSERT_EQ(ByTag(sorted, &in_order), 1);
  EXPECT_EQ(in_order.calls, (Calls{{1, 1}, {1, 2}, {0xFFFF, 3}}));

  Seen many;  // descending tags, each pass picks the next one
  Bytes descending;
  for (std::uint16_t tag = 40; tag > 0; --tag) descending = Concat({descending, WireU32(tag, tag)});
  ASSERT_EQ(ByTag(descending, &many), 1);
  ASSERT_EQ(many.calls.size(), 40u);
  for (std::uint32_t i = 0; i < 40; ++i) EXPECT_EQ(many.calls[i].first, i + 1);
}

TEST_F(TlvWalkTest, ByTagKeepsItsOrderWithoutMemoryForTheIndex) {
  Seen seen;
  {
    plat::testing::HeapFailureScope failing(0);
    ASSERT_EQ(ByTag(kMixed, &seen), 1);
  }
  EXPECT_EQ(seen.calls, (Calls{{1, 10}, {3, 30}, {5, 50}, {5, 51}}));
  Seen stopped;
  stopped.stop_at_tag = 3;
  {
    plat::testing::HeapFailureScope failing(0);
    ASSERT_EQ(ByTag(kMixed, &stopped), 1);
  }
  EXPECT_EQ(stopped.calls, (Calls{{1, 10}, {3, 30}}));
}

TEST_F(TlvWalkTest, StopFlagEndsTheWalkWithSuccessAndAFailedCallbackFailsIt) {
  Seen seen;
  seen.stop_at_tag = 3;
  ASSERT_EQ(ByTag(kMixed, &seen), 1);
  EXPECT_EQ(seen.calls, (Calls{{1, 10}, {3, 30}}));

  Seen failing;
  failing.fail_at_tag = 5;
  EXPECT_EQ(InOrder(kMixed, &failing), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kInUse);
  EXPECT_EQ(failing.calls, (Calls{{5, 50}}));

  Seen failing_by_tag;
  failing_by_tag.fail_at_tag = 3;
  ErrClear(err_);
  EXPECT_EQ(ByTag(kMixed, &failing_by_tag), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kInUse);
  EXPECT_EQ(failing_by_tag.calls, (Calls{{1, 10}, {3, 30}}));
}

TEST_F(TlvWalkTest, ByTagChecksEverythingBeforeTheFirstCallback) {
  struct Case {
    const char* name;
    Bytes tail;
    std::uint32_t sub_code;
  };
  const Case cases[] = {
      {"length 0", WireElem(2, 0, {}, 0), 0},
      {"length 6", WireElem(2, 0, {0, 0, 0, 0}, 6), 6},
      {"overrun", WireElem(2, 0, {0, 0, 0, 0}, 100), 100},
      {"three bytes left", {0, 0, 0}, 3},
      {"five bytes left", {0, 0, 0, 5, 0}, 5},
  };
  for (const Case& c : cases) {
    const Bytes bytes = Concat({kMixed, c.tail});
    Seen by_tag;
    ErrClear(err_);
    EXPECT_EQ(ByTag(bytes, &by_tag), 0) << c.name;
    EXPECT_EQ(ErrGetCode(err_), err::kDataCorrupt) << c.name;
    EXPECT_EQ(ErrGetSubCode(err_), c.sub_code) << c.name;
    EXPECT_EQ(ErrGetUnit(err_), unit::kElementReader);
    EXPECT_TRUE(by_tag.calls.empty()) << c.name;

    Seen in_order;  // the position-order walk has called back for the good elements
    ErrClear(err_);
    EXPECT_EQ(InOrder(bytes, &in_order), 0) << c.name;
    EXPECT_EQ(ErrGetCode(err_), err::kDataCorrupt) << c.name;
    EXPECT_EQ(in_order.calls.size(), 4u) << c.name;
  }
}

TEST_F(TlvWalkTest, MessageAndListWalks) {
  const Bytes list = WireList(9, {WireU32(2, 20), WireU32(1, 10)});
  const Bytes message = WireMessage(Concat({WireU32(4, 40), list}));
  Seen top;
  ASSERT_EQ(TlvWalkMessage(message.data(), static_cast<std::uint32_t>(message.size()), &top, Record,
                           err_),
            1);
  EXPECT_EQ(top.calls, (Calls{{4, 40}, {9, 0}}));  // nested elements are not visited

  const BinElementView view = ViewOf(list);
  Seen nested;
  ASSERT_EQ(TlvWalkList(&view, &nested, Record, err_), 1);
  EXPECT_EQ(nested.calls, (Calls{{2, 20}, {1, 10}}));

  const BinElementView number = ViewOf(WireU32(1, 1));
  EXPECT_EQ(TlvWalkList(&number, &nested, Record, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kDataCorrupt);

  Bytes broken = message;
  broken[20] ^= 1;
  ErrClear(err_);
  Seen none;
  EXPECT_EQ(
      TlvWalkMessage(broken.data(), static_cast<std::uint32_t>(broken.size()), &none, Record, err_),
      0);
  EXPECT_EQ(ErrGetCode(err_), err::kDataCorrupt);
  EXPECT_TRUE(none.calls.empty());

  ErrClear(err_);
  EXPECT_EQ(TlvWalk(nullptr, 4, &none, Record, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kInternalArgument);
  ErrClear(err_);
  EXPECT_EQ(TlvWalk(message.data(), 4, &none, nullptr, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kInternalArgument);
}

struct ReaderCase {
  const char* name;
  Bytes element;
  std::uint32_t sub_code;  // of the 0x70000004 refusal
};

TEST_F(TlvWalkTest, U32ReaderRefusesWrongTypeAndLength) {
  const ReaderCase refused[] = {
      {"text", WireText(1, "abc"), 2},
      {"three bytes", WireElem(1, 0, {1, 2, 3}), 3},
      {"five bytes", WireElem(1, 0, {1, 2, 3, 4, 5}), 5},
  };
  for (const ReaderCase& c : refused) {
    const BinElementView view = ViewOf(c.element);
    std::uint32_t out = 7;
    ErrClear(err_);
    EXPECT_EQ(TlvGetU32(&view, &out, err_), 0) << c.name;
    EXPECT_EQ(ErrGetCode(err_), err::kDataCorrupt) << c.name;
    EXPECT_EQ(ErrGetSubCode(err_), c.sub_code) << c.name;
    EXPECT_EQ(out, 0u);
  }
  const BinElementView good = ViewOf(WireU32(1, 0xCAFEF00D));
  std::uint32_t out = 0;
  ASSERT_EQ(TlvGetU32(&good, &out, err_), 1);
  EXPECT_EQ(out, 0xCAFEF00Du);
}

TEST_F(TlvWalkTest, StringReadersCheckTheTextAndTheRoom) {
  const ReaderCase refused[] = {
      {"number", WireU32(1, 1), 0},
      {"empty", WireElem(1, 2, {}), 0},
      {"no final NUL", WireElem(1, 2, {'a', 'b'}), 2},
  };
  for (const ReaderCase& c : refused) {
    const BinElementView view = ViewOf(c.element);
    char text[8] = "old";
    char* dup = nullptr;
    ErrClear(err_);
    EXPECT_EQ(TlvCheckString(&view, err_), 0) << c.name;
    EXPECT_EQ(ErrGetCode(err_), err::kDataCorrupt) << c.name;
    EXPECT_EQ(TlvCopyString(&view, text, sizeof text, err_), 0) << c.name;
    EXPECT_STREQ(text, "");
    EXPECT_EQ(TlvDupString(&view, &dup, err_), 0) << c.name;
    EXPECT_EQ(dup, nullptr);
  }

  ErrClear(err_);
  char room[11];
  const BinElementView ten = ViewOf(WireText(1, "0123456789"));
  EXPECT_EQ(TlvCopyString(&ten, room, sizeof room, err_), 1);
  EXPECT_STREQ(room, "0123456789");
  const BinElementView eleven = ViewOf(WireText(1, "0123456789A"));
  EXPECT_EQ(TlvCopyString(&eleven, room, sizeof room, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kDataCorrupt);
  EXPECT_EQ(ErrGetSubCode(err_), 12u);

  char* dup = nullptr;
  ASSERT_EQ(TlvDupString(&eleven, &dup, err_), 1);
  EXPECT_STREQ(dup, "0123456789A");
  ErrClear(err_);
  EXPECT_EQ(TlvDupString(&eleven, &dup, err_), 0);  // the out pointer must be free
  EXPECT_EQ(ErrGetCode(err_), err::kInternalArgument);
  TrackedFree(dup);
}

TEST_F(TlvWalkTest, BlobReaders) {
  const Bytes element = WireBlob(1, {4, 5, 6});
  const BinElementView view = ViewOf(element);
  const std::uint8_t* ref = nullptr;
  std::uint32_t count = 0;
  ASSERT_EQ(TlvBlobRef(&view, &ref, &count, err_), 1);
  EXPECT_EQ(ref, view.value);  // in place, not a copy
  EXPECT_EQ(Bytes(ref, ref + count), (Bytes{4, 5, 6}));
  EXPECT_EQ(count, 3u);
  std::uint8_t* dup = nullptr;
  ASSERT_EQ(TlvDupBlob(&view, &dup, &count, err_), 1);
  EXPECT_EQ(Bytes(dup, dup + count), (Bytes{4, 5, 6}));
  TrackedFree(dup);

  for (const Bytes& bad : {WireElem(1, 11, {}), WireText(1, "x"), WireList(1, {WireU32(1, 1)})}) {
    const BinElementView v = ViewOf(bad);
    ErrClear(err_);
    dup = nullptr;
    EXPECT_EQ(TlvCheckBlob(&v, err_), 0);
    EXPECT_EQ(ErrGetCode(err_), err::kDataCorrupt);
    EXPECT_EQ(TlvBlobRef(&v, &ref, &count, err_), 0);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(TlvDupBlob(&v, &dup, &count, err_), 0);
    EXPECT_EQ(dup, nullptr);
    EXPECT_EQ(count, 0u);
  }
}

}  // namespace
