#include "services/message/server_error.h"

#include <gtest/gtest.h>

#include <string>

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/message/bin_element.h"
#include "tests/support/wire_bytes.h"

namespace {

using zyk::test::Bytes;
using zyk::test::Concat;
using zyk::test::WireBlob;
using zyk::test::WireList;
using zyk::test::WireText;
using zyk::test::WireU32;

Bytes Detail(std::uint32_t code, std::uint32_t sub_code, const std::string& text) {
  return WireList(125, {WireU32(129, code), WireU32(126, sub_code), WireText(127, text)});
}

class ServerErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ErrCreate(&err_, 0), 1);
    ASSERT_EQ(ServerErrorListCreate(&list_, err_), 1);
  }
  void TearDown() override {
    EXPECT_EQ(ServerErrorListDestroy(&list_, err_), 1);
    EXPECT_EQ(list_, nullptr);
    ErrDestroy(&err_);
  }
  // Fills the list from the tag-124 element in `wire`.
  int Fill(const Bytes& wire) {
    BinElement* element = nullptr;
    EXPECT_EQ(ElemParse(&element, wire.data(), static_cast<std::uint32_t>(wire.size()), err_), 1);
    const int result = ServerErrorListFill(list_, element, err_);
    ElemFree(&element);
    return result;
  }
  std::uint32_t Count() {
    std::uint32_t count = 0;
    EXPECT_EQ(ServerErrorListGetCount(list_, &count, err_), 1);
    return count;
  }
  void ExpectItem(std::uint32_t index, std::uint32_t code, std::uint32_t sub_code,
                  const char* text) {
    std::uint32_t got_sub = 0;
    std::uint32_t got_code = 0;
    const char* got_text = nullptr;
    ASSERT_EQ(ServerErrorListGetItem(list_, index, &got_sub, &got_text, &got_code, err_), 1);
    EXPECT_EQ(got_code, code);
    EXPECT_EQ(got_sub, sub_code);
    EXPECT_STREQ(got_text, text);
  }

  ErrorRecord* err_ = nullptr;
  ServerErrorList* list_ = nullptr;
};

TEST_F(ServerErrorTest, FillAppendsDetailsInOrderAcrossCalls) {
  const Bytes wire = WireList(124, {Detail(7, 1, "first"), Detail(8, 2, "second")});
  ASSERT_EQ(Fill(wire), 1);
  ASSERT_EQ(Count(), 2u);
  ExpectItem(0, 7, 1, "first");
  ExpectItem(1, 8, 2, "second");
  ASSERT_EQ(Fill(wire), 1);
  ASSERT_EQ(Count(), 4u);
  ExpectItem(3, 8, 2, "second");

  std::uint32_t sub = 9;
  std::uint32_t code = 9;
  const char* text = "x";
  EXPECT_EQ(ServerErrorListGetItem(list_, 4, &sub, &text, &code, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kIndexOutOfBounds);
  EXPECT_EQ(sub, 0u);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(text, nullptr);
}

TEST_F(ServerErrorTest, LaterTagWinsAndOtherTagsAreIgnored) {
  ASSERT_EQ(Fill(WireList(124, {WireList(125,
                                         {
                                             WireU32(129, 1),
                                             WireU32(126, 2),
                                             WireText(127, "early"),
                                             WireText(127, "late"),
                                             WireU32(129, 3),
                                             WireBlob(200, {1}),
                                         })})),
            1);
  ASSERT_EQ(Count(), 1u);
  ExpectItem(0, 3, 2, "late");
}

TEST_F(ServerErrorTest, FillStopsAtTheFirstBadDetailKeepingEarlierOnes) {
  struct Case {
    const char* name;
    Bytes bad;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"no sub-code", WireList(125, {WireU32(129, 1), WireText(127, "t")}), err::kDataCorrupt},
      {"no code", WireList(125, {WireU32(126, 1), WireText(127, "t")}), err::kDataCorrupt},
      {"no text", WireList(125, {WireU32(129, 1), WireU32(126, 1)}), err::kDataCorrupt},
      {"code 0", Detail(0, 1, "t"), err::kInternalArgument},
      {"code as text", WireList(125, {WireText(129, "1"), WireU32(126, 1), WireText(127, "t")}),
       err::kInternalArgument},
      {"sub-code as text", WireList(125, {WireU32(129, 1), WireText(126, "1"), WireText(127, "t")}),
       err::kInternalArgument},
      {"text as number", WireList(125, {WireU32(129, 1), WireU32(126, 1), WireU32(127, 1)}),
       err::kInternalArgument},
      {"not tag 125", WireList(126, {WireU32(129, 1)}), err::kInternalArgument},
      {"not a list", WireU32(125, 1), err::kInternalArgument},
      {"broken nested bytes", WireList(125, {WireU32(129, 1), {0, 0, 0}}), err::kDataCorrupt},
  };
  std::uint32_t expected = 0;
  for (const Case& c : cases) {
    ErrClear(err_);
    // The bad element sorts after the good detail, which stays in the list.
    EXPECT_EQ(Fill(WireList(124, {Detail(5, 5, "good"), c.bad})), 0) << c.name;
    EXPECT_EQ(ErrGetCode(err_), c.code) << c.name << std::hex << " " << ErrGetCode(err_);
    expected += 1;
    EXPECT_EQ(Count(), expected) << c.name;
  }
}

TEST_F(ServerErrorTest, ArgumentsAreChecked) {
  EXPECT_EQ(ServerErrorListCreate(nullptr, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kBadParameter);
  EXPECT_EQ(ServerErrorListGetCount(list_, nullptr, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kBadParameter);
  std::uint32_t count = 1;
  EXPECT_EQ(ServerErrorListGetCount(nullptr, &count, err_), 0);
  EXPECT_EQ(count, 0u);
  const char* text = nullptr;
  EXPECT_EQ(ServerErrorListGetItem(list_, 0, nullptr, &text, &count, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kBadParameter);
  ServerErrorList* none = nullptr;
  EXPECT_EQ(ServerErrorListDestroy(&none, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kBadParameter);
  EXPECT_EQ(ServerErrorListDestroy(nullptr, err_), 0);

  ErrClear(err_);
  EXPECT_EQ(ServerErrorListFill(list_, nullptr, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kInternalArgument);
  EXPECT_EQ(ErrGetUnit(err_), unit::kServerErrorFill);
  ErrClear(err_);
  BinElement* number = nullptr;
  ASSERT_EQ(ElemCreate(&number, 124, err_), 1);
  ASSERT_EQ(ElemSetU32(number, 1, err_), 1);
  EXPECT_EQ(ServerErrorListFill(list_, number, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kInternalArgument);
  ElemFree(&number);
}

}  // namespace
