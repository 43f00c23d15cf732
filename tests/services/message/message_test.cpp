#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "services/core/big_endian.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/ptr_array.h"
#include "services/core/tracked_alloc.h"
#include "services/message/bin_element.h"
#include "services/message/bin_message.h"
#include "services/message/element_block.h"
#include "services/message/element_list.h"
#include "services/message/message_check.h"
#include "services/message/message_list.h"
#include "services/message/request_message.h"
#include "services/message/version_element.h"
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

class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ErrCreate(&err_, 0), 1); }
  void TearDown() override {
    MsgFree(&message_);
    ErrDestroy(&err_);
  }

  Bytes Serialize(const BinMessage* message) {
    std::uint32_t size = 0;
    EXPECT_EQ(MsgSerialize(message, nullptr, &size, err_), 1);
    Bytes out(size);
    EXPECT_EQ(MsgSerialize(message, out.data(), &size, err_), 1);
    EXPECT_EQ(size, out.size());
    return out;
  }
  std::vector<std::uint32_t> Tags(const BinMessage* message) {
    std::vector<std::uint32_t> tags;
    for (std::uint32_t i = 0; i < MsgGetElemCount(message); ++i) {
      const BinElement* element = nullptr;
      EXPECT_EQ(MsgGetElemAt(message, &element, i, err_), 1);
      tags.push_back(ElemGetTag(element));
    }
    return tags;
  }
  void ExpectError(std::uint32_t code, std::uint16_t unit_id = unit::kMessage) {
    EXPECT_EQ(ErrGetCode(err_), code) << std::hex << ErrGetCode(err_);
    EXPECT_EQ(ErrGetUnit(err_), unit_id);
  }

  ErrorRecord* err_ = nullptr;
  BinMessage* message_ = nullptr;
};

TEST_F(MessageTest, SingleTypeElementSerialisesToTheKnownBytes) {
  ASSERT_EQ(MessageCreateEmpty(&message_, err_), 1);
  ASSERT_EQ(MsgAddU32(message_, 1, 0x4000, err_), 1);
  const Bytes expected = {0x00, 0x00, 0x00, 0x17, 0x00, 0x00, 0xAC, 0x63, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0x00};
  EXPECT_EQ(Serialize(message_), expected);
  EXPECT_EQ(MessageCheck(expected.data(), 23, nullptr, err_), 1);
}

TEST_F(MessageTest, NewMessageSerialisesInTagOrderWhateverTheCallOrder) {
  ASSERT_EQ(MsgCreate(&message_, err_), 1);
  ASSERT_EQ(MsgAddU32(message_, 1, 0x4000, err_), 1);
  const Bytes expected = WireMessage(Concat({
      WireU32(1, 0x4000),
      WireList(173, {WireU32(174, 2018), WireU32(175, 2), WireU32(176, 1)}),
      WireU32(202, 6),
  }));
  EXPECT_EQ(Serialize(message_), expected);
  EXPECT_EQ(MsgGetType(message_), 0x4000u);
}

TEST_F(MessageTest, EqualTagsKeepTheirOrderWhenAddedAndWhenParsed) {
  ASSERT_EQ(MessageCreateEmpty(&message_, err_), 1);
  ASSERT_EQ(MsgAddString(message_, 9, "A", err_), 1);
  ASSERT_EQ(MsgAddU32(message_, 3, 1, err_), 1);
  ASSERT_EQ(MsgAddString(message_, 9, "B", err_), 1);
  EXPECT_EQ(Serialize(message_),
            WireMessage(Concat({WireU32(3, 1), WireText(9, "A"), WireText(9, "B")})));

  const Bytes wire = WireMessage(Concat({WireText(9, "B"), WireU32(3, 1), WireText(9, "A")}));
  BinMessage* parsed = nullptr;
  ASSERT_EQ(MsgParse(&parsed, wire.data(), static_cast<std::uint32_t>(wire.size()), err_), 1);
  EXPECT_EQ(Tags(parsed), (std::vector<std::uint32_t>{3, 9, 9}));
  const BinElement* second = nullptr;
  const BinElement* third = nullptr;
  MsgGetElemAt(parsed, &second, 1, err_);
  MsgGetElemAt(parsed, &third, 2, err_);
  EXPECT_STREQ(ElemGetString(second), "B");
  EXPECT_STREQ(ElemGetString(third), "A");
  MsgFree(&parsed);
}

// Received elements land where inserting them one by one would put them (tag order, equal tags
// in received order) whatever the received order and size: in order, reversed with runs of
// equal tags, and shuffled, few and many. Elements taken out of a parsed message and freed one
// by one leave nothing behind.
TEST_F(MessageTest, ReceivedElementsArePlacedInTagOrderWhateverTheirOrder) {
  std::mt19937 random(11);
  const auto tags_for = [&random](const char* order, std::uint32_t n) {
    std::vector<std::uint16_t> tags;
    for (std::uint32_t i = 0; i < n; ++i) tags.push_back(static_cast<std::uint16_t>(i / 3 * 7));
    if (std::strcmp(order, "reversed") == 0) std::reverse(tags.begin(), tags.end());
    if (std::strcmp(order, "shuffled") == 0) std::shuffle(tags.begin(), tags.end(), random);
    return tags;
  };
  for (const char* order : {"in order", "reversed", "shuffled"}) {
    for (std::uint32_t n : {5u, 300u, 5000u}) {
      SCOPED_TRACE(std::string(order) + " " + std::to_string(n));
      const std::vector<std::uint16_t> tags = tags_for(order, n);
      Bytes body;
      for (std::uint32_t i = 0; i < n; ++i) {
        // Each element carries its received position, in the three common forms.
        const Bytes element = i % 3 == 0   ? WireU32(tags[i], i)
                              : i % 3 == 1 ? WireText(tags[i], std::to_string(i))
                                           : WireBlob(tags[i], {static_cast<std::uint8_t>(i),
                                                                static_cast<std::uint8_t>(i >> 8)});
        body.insert(body.end(), element.begin(), element.end());
      }
      std::vector<std::uint32_t> expected(n);
      for (std::uint32_t i = 0; i < n; ++i) expected[i] = i;
      std::stable_sort(expected.begin(), expected.end(),
                       [&tags](std::uint32_t a, std::uint32_t b) { return tags[a] < tags[b]; });

      const std::uint32_t before = TrackedGetBytesInUse();
      const Bytes wire = WireMessage(body);
      BinMessage* parsed = nullptr;
      ASSERT_EQ(MsgParse(&parsed, wire.data(), static_cast<std::uint32_t>(wire.size()), err_), 1);
      ASSERT_EQ(MsgGetElemCount(parsed), n);
      for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t i = expected[k];
        const BinElement* element = nullptr;
        ASSERT_EQ(MsgGetElemAt(parsed, &element, k, err_), 1);
        ASSERT_EQ(ElemGetTag(element), tags[i]) << k;
        if (i % 3 == 0) {
          EXPECT_EQ(ElemGetU32(element), i);
        } else if (i % 3 == 1) {
          EXPECT_EQ(ElemGetString(element), std::to_string(i));
        } else {
          ASSERT_NE(ElemGetBlob(element), nullptr);
          ASSERT_EQ(ElemGetLength(element), 2u);
          EXPECT_EQ(ElemGetBlob(element)[0], static_cast<std::uint8_t>(i));
        }
      }
      // Every other element out and freed on its own, then the message with the rest.
      for (std::uint32_t k = MsgGetElemCount(parsed); k-- > 0;) {
        if (k % 2 == 0) {
          ASSERT_EQ(PtrArrayRemoveAt(parsed->elements, k, err_), 1);
        }
      }
      MsgFree(&parsed);
      EXPECT_EQ(TrackedGetBytesInUse(), before);
    }
  }

  // Parsed into a list that already holds elements, the new ones are placed among them.
  BinElementList* list = nullptr;
  const Bytes first = Concat({WireU32(2, 0), WireU32(8, 1)});
  const Bytes second = Concat({WireU32(9, 2), WireU32(1, 3), WireU32(8, 4)});
  ASSERT_EQ(ElemListParse(&list, first.data(), static_cast<std::uint32_t>(first.size()), err_), 1);
  ASSERT_EQ(ElemListParseInto(list, second.data(), static_cast<std::uint32_t>(second.size()), err_),
            1);
  std::vector<std::uint32_t> values;
  for (std::uint32_t k = 0; k < list->count; ++k) {
    values.push_back(ElemGetU32(static_cast<const BinElement*>(list->items[k])));
  }
  EXPECT_EQ(values, (std::vector<std::uint32_t>{3, 0, 1, 4, 2}));
  ElemListFree(&list, err_);
}

TEST_F(MessageTest, TagsCompareAsUnsigned16BitNumbers) {
  ASSERT_EQ(MessageCreateEmpty(&message_, err_), 1);
  ASSERT_EQ(MsgAddU32(message_, 0xFFFF, 1, err_), 1);
  ASSERT_EQ(MsgAddU32(message_, 0x8000, 1, err_), 1);
  ASSERT_EQ(MsgAddU32(message_, 2, 1, err_), 1);
  EXPECT_EQ(Tags(message_), (std::vector<std::uint32_t>{2, 0x8000, 0xFFFF}));
}

TEST_F(MessageTest, HeaderOnlyMessageHasNoChecksum) {
  const Bytes header = {0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(MessageCheck(header.data(), 12, nullptr, err_), 0);
  ExpectError(err::kDataCorrupt);
  ErrClear(err_);
  BinMessage* parsed = nullptr;
  EXPECT_EQ(MsgParse(&parsed, header.data(), 12, err_), 0);
  ExpectError(err::kDataCorrupt);
  EXPECT_EQ(parsed, nullptr);

  ErrClear(err_);
  ASSERT_EQ(MessageCreateEmpty(&message_, err_), 1);
  std::uint32_t size = 0;
  EXPECT_EQ(MsgSerialize(message_, nullptr, &size, err_), 1);  // a size query still answers
  EXPECT_EQ(size, 12u);
  std::uint8_t out[12];
  EXPECT_EQ(MsgSerialize(message_, out, &size, err_), 0);
  ExpectError(err::kMessageSerialize);
  ErrClear(err_);
  ByteBuffer* buffer = nullptr;
  EXPECT_EQ(MsgToBuffer(message_, &buffer, err_), 0);
  ExpectError(err::kMessageSerialize);
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(MessageTest, ChecksumIgnoresItsOwnFieldButCountsTheReservedBytes) {
  const Bytes body = Concat({WireU32(1, 7), WireText(2, "some text")});
  Bytes a = WireMessage(body);
  Bytes b = a;
  b[6] ^= 0x5A;
  b[7] ^= 0xA5;
  std::uint16_t sum_a = 0;
  std::uint16_t sum_b = 0;
  ASSERT_EQ(MessageChecksum(a.data(), static_cast<std::uint32_t>(a.size()), &sum_a), 1);
  ASSERT_EQ(MessageChecksum(b.data(), static_cast<std::uint32_t>(b.size()), &sum_b), 1);
  EXPECT_EQ(sum_a, sum_b);

  Bytes reserved = a;
  reserved[9] = 1;  // not checked as a field, but part of the sum
  EXPECT_EQ(
      MessageCheck(reserved.data(), static_cast<std::uint32_t>(reserved.size()), nullptr, err_), 0);
  ExpectError(err::kDataCorrupt);

  std::uint16_t none = 1;
  EXPECT_EQ(MessageChecksum(a.data(), 12, &none), 0);
  EXPECT_EQ(MessageChecksum(nullptr, 40, &none), 0);
}

// The fast checksum against the literal definition: every length around the block size,
// random bytes and runs of 0xFF, which carry the second sum past 16 bits inside a block.
TEST_F(MessageTest, ChecksumMatchesTheDefinitionForAllLengthsAndFillings) {
  std::mt19937 random(12345);
  for (std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
    for (std::uint32_t n = 13; n < 400; ++n) {
      Bytes bytes(n, fill);
      std::uint16_t sum = 0;
      ASSERT_EQ(MessageChecksum(bytes.data(), n, &sum), 1);
      ASSERT_EQ(sum, zyk::test::ReferenceChecksum(bytes.data(), n)) << n << " fill " << +fill;
    }
  }
  for (std::uint32_t n : {13u, 20u, 21u, 22u, 42u, 1000u, 65536u, 100003u}) {
    Bytes bytes(n);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    std::uint16_t sum = 0;
    ASSERT_EQ(MessageChecksum(bytes.data(), n, &sum), 1);
    EXPECT_EQ(sum, zyk::test::ReferenceChecksum(bytes.data(), n)) << n;
  }
}

TEST_F(MessageTest, EveryElementTypeRoundTrips) {
  ASSERT_EQ(MessageCreateEmpty(&message_, err_), 1);
  BinElementList* nested = nullptr;
  ASSERT_EQ(ElemListCreate(&nested, err_), 1);
  ASSERT_EQ(ElemListAddU32(nested, 4, 44, err_), 1);
  ASSERT_EQ(ElemListAddString(nested, 3, "inner", err_), 1);
  ASSERT_EQ(MsgAddList(message_, 50, nested, err_), 1);
  ElemListFree(&nested, err_);

  const std::uint8_t blob[] = {1, 2, 3, 0, 5};
  const std::uint32_t words[2] = {0x89ABCDEF, 0x01234567};
  const std::uint8_t raw[] = {9, 9};
  BinElement* element = nullptr;
  ASSERT_EQ(ElemCreateBlob(&element, 40, blob, sizeof blob, err_), 1);
  ASSERT_EQ(MessageAddElem(message_, element, err_), 1);
  ElemFree(&element);
  ASSERT_EQ(ElemCreate(&element, 30, err_), 1);
  ASSERT_EQ(ElemSetU64(element, words, err_), 1);
  ASSERT_EQ(MessageAddElem(message_, element, err_), 1);
  ElemFree(&element);
  ASSERT_EQ(ElemCreate(&element, 20, err_), 1);
  ASSERT_EQ(ElemSetTyped(element, 7, raw, sizeof raw, err_), 1);
  ASSERT_EQ(MessageAddElem(message_, element, err_), 1);
  ElemFree(&element);
  ASSERT_EQ(ElemCreate(&element, 10, err_), 1);  // left empty
  ASSERT_EQ(MessageAddElem(message_, element, err_), 1);
  ElemFree(&element);
  ASSERT_EQ(MsgAddString(message_, 5, "text", err_), 1);
  ASSERT_EQ(MsgAddU32(message_, 1, 0xDEADBEEF, err_), 1);

  const Bytes wire = Serialize(message_);
  const Bytes expected = WireMessage(Concat({
      WireU32(1, 0xDEADBEEF),
      WireText(5, "text"),
      WireElem(10, 10, {}),
      WireElem(20, 7, {9, 9}),
      WireElem(30, 12, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}),
      WireBlob(40, {1, 2, 3, 0, 5}),
      WireList(50, {WireText(3, "inner"), WireU32(4, 44)}),
  }));
  ASSERT_EQ(wire, expected);

  BinMessage* parsed = nullptr;
  ASSERT_EQ(MsgParse(&parsed, wire.data(), static_cast<std::uint32_t>(wire.size()), err_), 1);
  EXPECT_EQ(Serialize(parsed), wire);
  const BinElement* u64 = nullptr;
  ASSERT_EQ(MsgGetElemAt(parsed, &u64, 4, err_), 1);
  ASSERT_NE(ElemGetU64(u64), nullptr);
  EXPECT_EQ(ElemGetU64(u64)[0], words[0]);
  EXPECT_EQ(ElemGetU64(u64)[1], words[1]);

  BinMessage* clone = MessageClone(parsed, err_);
  ASSERT_NE(clone, nullptr);
  MsgFree(&parsed);
  EXPECT_EQ(Serialize(clone), wire);  // owns its own copies
  MsgFree(&clone);
  EXPECT_EQ(clone, nullptr);

  ByteBuffer* buffer = nullptr;
  ASSERT_EQ(MsgToBuffer(message_, &buffer, err_), 1);
  EXPECT_EQ(Bytes(BufferGetData(buffer), BufferGetData(buffer) + BufferGetLength(buffer)), wire);
  BufferFree(&buffer, err_);
}

TEST_F(MessageTest, GettersAnswerOnlyForTheirOwnType) {
  BinElement* u32 = nullptr;
  BinElement* raw = nullptr;
  ASSERT_EQ(ElemCreate(&u32, 1, err_), 1);
  ASSERT_EQ(ElemSetU32(u32, 5, err_), 1);
  ASSERT_EQ(ElemCreate(&raw, 2, err_), 1);
  const std::uint8_t bytes[] = {1};
  ASSERT_EQ(ElemSetTyped(raw, 0x42, bytes, 1, err_), 1);

  EXPECT_EQ(ElemType(nullptr), kElemNone);
  EXPECT_EQ(ElemGetU32(u32), 5u);
  EXPECT_EQ(ElemGetLength(u32), 4u);
  EXPECT_EQ(ElemGetString(u32), nullptr);
  EXPECT_EQ(ElemGetBlob(u32), nullptr);
  EXPECT_EQ(ElemGetListBytes(u32), nullptr);
  EXPECT_EQ(ElemGetU64(u32), nullptr);
  EXPECT_EQ(ElemGetRaw(u32), nullptr);
  EXPECT_EQ(ElemGetU32(raw), 0u);
  ASSERT_NE(ElemGetRaw(raw), nullptr);
  EXPECT_EQ(ElemGetRaw(raw)[0], 1);
  EXPECT_EQ(ElemGetTag(nullptr), 0u);
  EXPECT_EQ(ElemGetU32(nullptr), 0u);
  ElemFree(&u32);
  ElemFree(&raw);
  ElemFree(&raw);  // a second free of the nulled pointer is harmless
}

TEST_F(MessageTest, SettersRefuseASecondValueAndMissingBytes) {
  BinElement* element = nullptr;
  ASSERT_EQ(ElemCreate(&element, 1, err_), 1);
  EXPECT_EQ(ElemSetString(element, nullptr, err_), 1);  // no text: stays empty
  EXPECT_EQ(ElemType(element), kElemEmpty);

  const std::uint8_t byte = 1;
  struct Case {
    const char* name;
    int (*set)(BinElement*, ErrorRecord*);
  };
  static const std::uint8_t kByte = 1;
  const Case refused[] = {
      {"blob null", [](BinElement* e, ErrorRecord* r) { return ElemSetBlob(e, nullptr, 1, r); }},
      {"blob empty", [](BinElement* e, ErrorRecord* r) { return ElemSetBlob(e, &kByte, 0, r); }},
      {"list null", [](BinElement* e, ErrorRecord* r) { return ElemSetList(e, nullptr, 3, r); }},
      {"typed u32", [](BinElement* e, ErrorRecord* r) { return ElemSetTyped(e, 0, &kByte, 1, r); }},
      {"typed text",
       [](BinElement* e, ErrorRecord* r) { return ElemSetTyped(e, 2, &kByte, 1, r); }},
      {"typed u64",
       [](BinElement* e, ErrorRecord* r) { return ElemSetTyped(e, 12, &kByte, 1, r); }},
      {"typed wide",
       [](BinElement* e, ErrorRecord* r) { return ElemSetTyped(e, 256, &kByte, 1, r); }},
      {"u64 null", [](BinElement* e, ErrorRecord* r) { return ElemSetU64(e, nullptr, r); }},
  };
  for (const Case& c : refused) {
    ErrClear(err_);
    EXPECT_EQ(c.set(element, err_), 0) << c.name;
    ExpectError(err::kInternalArgument);
    EXPECT_EQ(ElemType(element), kElemEmpty) << c.name;
  }

  ErrClear(err_);
  ASSERT_EQ(ElemSetBlob(element, &byte, 1, err_), 1);
  EXPECT_EQ(ElemSetU32(element, 1, err_), 0);
  ExpectError(err::kElementValueSet);
  ErrClear(err_);
  EXPECT_EQ(ElemSetString(element, "x", err_), 0);
  ExpectError(err::kElementValueSet);
  EXPECT_EQ(ElemType(element), kElemBlob);
  ElemFree(&element);
}

TEST_F(MessageTest, ListsAdoptKeepInsertionOrderOrRefuseWithoutAnOwner) {
  PtrArray* adopting = nullptr;  // no copy, no compare: adopts, keeps insertion order
  ASSERT_EQ(PtrArrayCreate(&adopting, nullptr, ElemFreeItem, nullptr, 0, err_), 1);
  BinElement* element = nullptr;
  ASSERT_EQ(ElemCreate(&element, 9, err_), 1);
  ASSERT_EQ(ElemSetU32(element, 1, err_), 1);
  ASSERT_EQ(ElemListAdd(adopting, element, err_), 1);  // the list owns it now
  ASSERT_EQ(ElemListAddU32(adopting, 2, 2, err_), 1);
  std::uint32_t size = 0;
  ASSERT_EQ(ElemListSerialize(adopting, nullptr, &size, err_), 1);
  Bytes out(size);
  ASSERT_EQ(ElemListSerialize(adopting, out.data(), &size, err_), 1);
  EXPECT_EQ(out, Concat({WireU32(9, 1), WireU32(2, 2)}));
  ElemListFree(&adopting, err_);

  PtrArray* unowned = nullptr;
  ASSERT_EQ(PtrArrayCreate(&unowned, nullptr, nullptr, CompareFirstU32, 0, err_), 1);
  ASSERT_EQ(ElemCreate(&element, 1, err_), 1);
  EXPECT_EQ(ElemListAdd(unowned, element, err_), 0);
  ExpectError(err::kInternalArgument);
  ErrClear(err_);
  EXPECT_EQ(ElemListAddU32(unowned, 1, 1, err_), 0);  // the temporary is freed
  ExpectError(err::kInternalArgument);
  EXPECT_EQ(PtrArrayGetCount(unowned), 0u);
  ElemFree(&element);
  PtrArrayDestroy(&unowned, err_);

  BinElementList* empty = nullptr;
  ASSERT_EQ(ElemListCreate(&empty, err_), 1);
  ErrClear(err_);
  EXPECT_EQ(ElemCreateList(&element, 5, empty, err_), 0);
  ExpectError(err::kInternalArgument);
  EXPECT_EQ(element, nullptr);
  ElemListFree(&empty, err_);
}

TEST_F(MessageTest, ElementLookupAndMessageType) {
  ASSERT_EQ(MessageCreateEmpty(&message_, err_), 1);
  EXPECT_EQ(MsgGetType(message_), kMessageTypeMissing);
  EXPECT_EQ(MsgGetType(nullptr), kMessageTypeMissing);
  ASSERT_EQ(MsgAddU32(message_, 2, 1, err_), 1);
  EXPECT_EQ(MsgGetType(message_), kMessageTypeMissing);
  ASSERT_EQ(MsgAddString(message_, 1, "not a number", err_), 1);
  EXPECT_EQ(MsgGetType(message_), 0u);

  const BinElement* element = nullptr;
  EXPECT_EQ(MsgGetElemAt(message_, &element, 2, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kIndexOutOfBounds);
  EXPECT_EQ(element, nullptr);
}

TEST_F(MessageTest, SizeQueryConvention) {
  ASSERT_EQ(MessageCreateEmpty(&message_, err_), 1);
  ASSERT_EQ(MsgAddU32(message_, 1, 1, err_), 1);
  std::uint8_t out[64];
  std::uint32_t size = 22;  // one short
  EXPECT_EQ(MsgSerialize(message_, out, &size, err_), 0);
  ExpectError(err::kBufferTooSmall);
  ErrClear(err_);
  size = 4;
  EXPECT_EQ(MsgSerialize(message_, nullptr, &size, err_), 0);
  ExpectError(err::kInternalArgument);
  ErrClear(err_);
  EXPECT_EQ(MsgSerialize(message_, out, nullptr, err_), 0);
  ExpectError(err::kInternalArgument);
  ErrClear(err_);
  size = sizeof out;  // more room than needed: the size written comes back
  EXPECT_EQ(MsgSerialize(message_, out, &size, err_), 1);
  EXPECT_EQ(size, 23u);

  size = 0;
  EXPECT_EQ(PutU32BE(nullptr, &size, 1, err_), 1);
  EXPECT_EQ(size, 4u);
  size = 3;
  EXPECT_EQ(PutU32BE(out, &size, 1, err_), 0);
  ExpectError(err::kBufferTooSmall, unit::kBigEndian);
  ErrClear(err_);
  size = 8;
  EXPECT_EQ(PutU32BE(out, &size, 0x01020304, err_), 1);
  EXPECT_EQ(size, 4u);
  size = 2;
  EXPECT_EQ(PutU16BE(out + 4, &size, 0xA1B2, err_), 1);
  EXPECT_EQ(GetU32BE(out), 0x01020304u);
  EXPECT_EQ(GetU16BE(out + 4), 0xA1B2u);
  EXPECT_EQ(GetU32BE(nullptr), 0u);
  EXPECT_EQ(GetU16BE(nullptr), 0u);
  EXPECT_EQ(PutU16BE(out, nullptr, 1, err_), 0);
  ExpectError(err::kInternalArgument, unit::kBigEndian);
}

struct ElemCase {
  const char* name;
  Bytes bytes;
  std::uint32_t available;  // 0: the bytes' size
  std::uint32_t code;       // 0: parses
};

TEST_F(MessageTest, ElemParseRefusesMalformedElements) {
  const ElemCase cases[] = {
      {"three bytes", {0, 0, 0}, 0, err::kInternalArgument},
      {"length 0", WireElem(1, 0, {}, 0), 0, err::kDataCorrupt},
      {"length 6", WireElem(1, 0, {}, 6), 0, err::kDataCorrupt},
      {"longer than given", WireU32(1, 5), 10, err::kBufferTooSmall},
      {"u32 of 3", WireElem(1, 0, {1, 2, 3}), 0, err::kDataCorrupt},
      {"u32 of 5", WireElem(1, 0, {1, 2, 3, 4, 5}), 0, err::kDataCorrupt},
      {"text without NUL", WireElem(1, 2, {'a', 'b'}), 0, err::kDataCorrupt},
      {"empty text", WireElem(1, 2, {}), 0, err::kDataCorrupt},
      {"u64 of 7", WireElem(1, 12, {1, 2, 3, 4, 5, 6, 7}), 0, err::kDataCorrupt},
      {"empty blob", WireElem(1, 11, {}), 0, err::kInternalArgument},
      {"empty list", WireElem(1, 5, {}), 0, err::kInternalArgument},
      {"empty raw", WireElem(1, 77, {}), 0, err::kInternalArgument},
      {"empty type 10 with bytes", WireElem(1, 10, {1, 2, 3}), 0, 0},
      {"text with inner NUL", WireElem(1, 2, {'a', 0, 'b', 0}), 0, 0},
  };
  for (const ElemCase& c : cases) {
    ErrClear(err_);
    BinElement* element = reinterpret_cast<BinElement*>(0x1);
    const std::uint32_t available =
        c.available != 0 ? c.available : static_cast<std::uint32_t>(c.bytes.size());
    const int result = ElemParse(&element, c.bytes.data(), available, err_);
    if (c.code == 0) {
      EXPECT_EQ(result, 1) << c.name;
      ElemFree(&element);
      continue;
    }
    EXPECT_EQ(result, 0) << c.name;
    EXPECT_EQ(ErrGetCode(err_), c.code) << c.name << std::hex << " " << ErrGetCode(err_);
    EXPECT_EQ(element, nullptr) << c.name;
  }

  BinElement* element = nullptr;
  const Bytes empty = WireElem(3, 10, {1, 2, 3});
  ASSERT_EQ(ElemParse(&element, empty.data(), 10, err_), 1);
  EXPECT_EQ(ElemType(element), kElemEmpty);
  EXPECT_EQ(ElemGetLength(element), 0u);
  ElemFree(&element);
  const Bytes inner = WireElem(3, 2, {'a', 0, 'b', 0});
  ASSERT_EQ(ElemParse(&element, inner.data(), 11, err_), 1);
  EXPECT_STREQ(ElemGetString(element), "a");
  EXPECT_EQ(ElemGetLength(element), 2u);
  ElemFree(&element);
}

struct MsgCase {
  const char* name;
  Bytes bytes;
  std::uint32_t code;
  std::uint32_t sub_code;
};

Bytes WithTrailing(Bytes bytes, std::initializer_list<std::uint8_t> tail) {
  bytes.insert(bytes.end(), tail);
  return bytes;
}

// A message whose length field covers bytes that the checksum also covers, but whose body
// does not split into elements.
Bytes BadBody(const Bytes& body) {
  return WireMessage(body);
}

TEST_F(MessageTest, MsgParseRefusesEveryMalformedMessage) {
  const Bytes good = WireMessage(WireU32(1, 2));
  Bytes bad_sum = good;
  bad_sum[7] ^= 1;
  const MsgCase cases[] = {
      {"three bytes", {0, 0, 0}, err::kDataSize, 3},
      {"length above count", WireMessage(WireU32(1, 2), 0, 40), err::kDataSize, 40},
      {"length below header", WireMessage(WireU32(1, 2), 0, 11), err::kDataSize, 11},
      {"version 1", WireMessage(WireU32(1, 2), 1), err::kDataVersion, 1},
      {"checksum", bad_sum, err::kDataCorrupt, 0},
      {"element length 0", BadBody(Concat({WireU32(1, 2), WireElem(2, 0, {}, 0)})),
       err::kDataCorrupt, 0},
      {"element length 6", BadBody(WireElem(2, 0, {0, 0, 0, 0}, 6)), err::kDataCorrupt, 6},
      {"element overruns", BadBody(WireElem(2, 0, {0, 0, 0, 0}, 12)), err::kDataCorrupt, 12},
      {"three bytes left", BadBody(WithTrailing(WireU32(1, 2), {0, 0, 0})), err::kDataCorrupt, 3},
      {"bad u32", BadBody(WireElem(2, 0, {1, 2, 3})), err::kDataCorrupt, 3},
      {"empty blob", BadBody(WireElem(2, 11, {})), err::kInternalArgument, 11},
  };
  for (const MsgCase& c : cases) {
    ErrClear(err_);
    BinMessage* parsed = reinterpret_cast<BinMessage*>(0x1);
    EXPECT_EQ(MsgParse(&parsed, c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), err_),
              0)
        << c.name;
    EXPECT_EQ(ErrGetCode(err_), c.code) << c.name << std::hex << " " << ErrGetCode(err_);
    if (c.sub_code != 0) {
      EXPECT_EQ(ErrGetSubCode(err_), c.sub_code) << c.name;
    }
    EXPECT_EQ(parsed, nullptr) << c.name;
  }
}

TEST_F(MessageTest, MsgParseReadsOnlyWhatTheLengthFieldCovers) {
  const Bytes wire = WithTrailing(WireMessage(WireU32(1, 2)), {0xEE, 0xEE});
  ASSERT_EQ(MsgParse(&message_, wire.data(), static_cast<std::uint32_t>(wire.size()), err_), 1);
  EXPECT_EQ(MsgGetElemCount(message_), 1u);
  // The check, unlike the parser, wants exactly one message.
  EXPECT_EQ(MessageCheck(wire.data(), static_cast<std::uint32_t>(wire.size()), nullptr, err_), 0);
  ExpectError(err::kDataSize);
  EXPECT_EQ(ErrGetSubCode(err_), wire.size() - 2);
}

TEST_F(MessageTest, MessageCheckGivesTheBody) {
  const Bytes body = WireText(4, "hi");
  const Bytes wire = WireMessage(body);
  BinRange range{};
  ASSERT_EQ(MessageCheck(wire.data(), static_cast<std::uint32_t>(wire.size()), &range, err_), 1);
  EXPECT_EQ(range.bytes, wire.data() + 12);
  EXPECT_EQ(range.count, body.size());
  const Bytes v1 = WireMessage(body, 3);
  EXPECT_EQ(MessageCheck(v1.data(), static_cast<std::uint32_t>(v1.size()), &range, err_), 0);
  ExpectError(err::kDataVersion);
  EXPECT_EQ(ErrGetSubCode(err_), 3u);
  EXPECT_EQ(range.bytes, nullptr);
  ErrClear(err_);
  EXPECT_EQ(MessageCheck(wire.data(), 11, &range, err_), 0);
  ExpectError(err::kDataSize);
  EXPECT_EQ(ErrGetSubCode(err_), 11u);
}

TEST_F(MessageTest, NestedListsParseFromTheirElement) {
  const Bytes wire = WireList(7, {WireU32(3, 3), WireU32(1, 1)});
  BinElement* element = nullptr;
  ASSERT_EQ(ElemParse(&element, wire.data(), static_cast<std::uint32_t>(wire.size()), err_), 1);
  BinElementList* list = nullptr;
  ASSERT_EQ(ElemListFromElem(element, &list, err_), 1);
  ASSERT_EQ(PtrArrayGetCount(list), 2u);
  EXPECT_EQ(ElemGetTag(static_cast<const BinElement*>(list->items[0])), 1u);  // tag order
  ElemListFree(&list, err_);
  ElemFree(&element);

  ASSERT_EQ(ElemCreate(&element, 1, err_), 1);
  ASSERT_EQ(ElemSetU32(element, 1, err_), 1);
  EXPECT_EQ(ElemListFromElem(element, &list, err_), 0);
  ExpectError(err::kInternalArgument);
  ElemFree(&element);

  const Bytes bad = WireList(7, {WireU32(3, 3), {0, 0}});
  ASSERT_EQ(ElemParse(&element, bad.data(), static_cast<std::uint32_t>(bad.size()), err_), 1);
  ErrClear(err_);
  EXPECT_EQ(ElemListFromElem(element, &list, err_), 0);
  ExpectError(err::kDataCorrupt);
  EXPECT_EQ(list, nullptr);
  ElemFree(&element);
}

TEST_F(MessageTest, MessageListsRoundTripAndRefuseTruncation) {
  BinMessageList* list = nullptr;
  ASSERT_EQ(MsgListCreate(&list, err_), 1);
  ASSERT_EQ(MsgCreate(&message_, err_), 1);
  ASSERT_EQ(PtrArrayAppend(list, message_, nullptr, err_), 1);
  ASSERT_EQ(MsgAddU32(message_, 1, 5, err_), 1);  // the list holds its own copy
  ASSERT_EQ(PtrArrayAppend(list, message_, nullptr, err_), 1);
  EXPECT_EQ(MsgListGetCount(list), 2u);
  std::uint32_t size = 0;
  ASSERT_EQ(MsgListSerialize(list, nullptr, &size, err_), 1);
  Bytes wire(size);
  ASSERT_EQ(MsgListSerialize(list, wire.data(), &size, err_), 1);
  const Bytes first = Serialize(static_cast<const BinMessage*>(list->items[0]));
  EXPECT_EQ(wire, Concat({first, Serialize(message_)}));
  MsgListFree(&list, err_);

  ASSERT_EQ(MsgListParse(&list, wire.data(), size, err_), 1);
  ASSERT_EQ(MsgListGetCount(list), 2u);
  EXPECT_EQ(MsgGetType(static_cast<const BinMessage*>(list->items[0])), kMessageTypeMissing);
  EXPECT_EQ(MsgGetType(static_cast<const BinMessage*>(list->items[1])), 5u);
  MsgListFree(&list, err_);

  struct Case {
    const char* name;
    std::uint32_t count;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"second cut", size - 1, err::kDataCorrupt},
      {"two bytes of a second", static_cast<std::uint32_t>(first.size()) + 2, err::kDataCorrupt},
      {"second header only", static_cast<std::uint32_t>(first.size()) + 12, err::kDataCorrupt},
  };
  for (const Case& c : cases) {
    ErrClear(err_);
    Bytes cut(wire.begin(), wire.begin() + c.count);
    if (c.count == first.size() + 12) {
      cut[first.size() + 3] = 12;  // a well-formed header with nothing behind it
      cut[first.size() + 2] = 0;
    }
    list = reinterpret_cast<BinMessageList*>(0x1);
    EXPECT_EQ(MsgListParse(&list, cut.data(), c.count, err_), 0) << c.name;
    EXPECT_EQ(ErrGetCode(err_), c.code) << c.name << std::hex << " " << ErrGetCode(err_);
    EXPECT_EQ(list, nullptr);
  }
  Bytes zero_length = first;
  zero_length.insert(zero_length.end(), {0, 0, 0, 0});
  ErrClear(err_);
  EXPECT_EQ(
      MsgListParse(&list, zero_length.data(), static_cast<std::uint32_t>(zero_length.size()), err_),
      0);
  EXPECT_EQ(ErrGetCode(err_), err::kDataSize);
}

TEST_F(MessageTest, ParsersFreeEverythingWhenTheHeapRunsOut) {
  const Bytes wire = WireMessage(Concat({
      WireU32(1, 1),
      WireText(2, "text"),
      WireList(3, {WireU32(4, 4), WireBlob(5, {1, 2})}),
      WireBlob(6, {7, 7, 7}),
  }));
  Bytes two = Concat({wire, wire});
  const std::uint32_t before = TrackedGetBytesInUse();
  bool succeeded = false;
  for (long successes = 0; !succeeded && successes < 64; ++successes) {
    ErrClear(err_);
    BinMessageList* list = nullptr;
    BinMessage* clone = nullptr;
    {
      plat::testing::HeapFailureScope failing(successes);
      if (MsgListParse(&list, two.data(), static_cast<std::uint32_t>(two.size()), err_) == 1) {
        clone = MessageClone(static_cast<const BinMessage*>(list->items[1]), err_);
        succeeded = clone != nullptr;
      } else {
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(ErrGetCode(err_), err::kOutOfMemory);
      }
    }
    MsgFree(&clone);
    MsgListFree(&list, err_);
    ASSERT_EQ(TrackedGetBytesInUse(), before) << successes;
  }
  EXPECT_TRUE(succeeded);
}

TEST_F(MessageTest, VersionElementHoldsTheThreeNumbers) {
  ASSERT_EQ(MessageCreateEmpty(&message_, err_), 1);
  ASSERT_EQ(VersionElemBuild(message_, 3, 4, 5, err_), 1);
  EXPECT_EQ(Serialize(message_),
            WireMessage(WireList(173, {WireU32(174, 3), WireU32(175, 4), WireU32(176, 5)})));
  EXPECT_EQ(VersionElemBuild(nullptr, 1, 2, 3, err_), 0);
  ExpectError(err::kInternalArgument, unit::kVersionElem);
}

}  // namespace
