// The script condition opcode through the exported marshall().
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/opcodes.h"
#include "tests/support/api_session.h"

namespace zyk::test {
namespace {

using Op = tzv::Opcode;

constexpr char kTrueScript[] = "Function F: F = True: End Function";

struct Summary {
  std::uint32_t code;
  std::uint32_t sub_code;
  std::uint16_t unit;
  std::uint16_t line;
};

class ScriptConditionHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReplyFields reply(session_.Call(Fields().U16(Op::kErrCreate).U32(0)));
    ASSERT_EQ(reply.Status(), 0);
    ASSERT_EQ(reply.U8(), 1);
    record_ = reply.U32();
  }
  void TearDown() override { session_.Call(Fields().U16(Op::kErrDestroy).U32(record_)); }

  // The request with the argument field empty when `argument` is null.
  Bytes Evaluate(const char* keyword, const char* script, const char* function,
                 const char* argument, std::uint32_t record) {
    Fields request;
    request.U16(Op::kCondEvaluateVbScript);
    for (const char* text : {keyword, script, function, argument}) {
      if (text == nullptr) {
        request.NoString();
      } else {
        request.String(text);
      }
    }
    return session_.Call(request.U32(record));
  }
  Bytes Evaluate(const char* keyword, const char* script, const char* function,
                 const char* argument = nullptr) {
    return Evaluate(keyword, script, function, argument, record_);
  }

  Summary RecordSummary() {
    ReplyFields reply(session_.Call(Fields().U16(Op::kErrGetSummary).U32(record_)));
    EXPECT_EQ(reply.Status(), 0);
    reply.I32();
    Summary summary{};
    summary.code = static_cast<std::uint32_t>(reply.I32());
    summary.sub_code = static_cast<std::uint32_t>(reply.I32());
    reply.I32();
    summary.unit = reply.U16();
    summary.line = reply.U16();
    return summary;
  }
  std::string RecordText() {
    ReplyFields reply(session_.Call(Fields().U16(Op::kErrSerialize).U32(record_)));
    EXPECT_EQ(reply.Status(), 0);
    return reply.String();
  }
  void SetRecord(std::uint16_t code) {
    session_.Call(Fields().U16(Op::kErrSetRaw).U32(record_).U16(code).I32(5).U16(9));
  }

  Library lib_;
  ApiSession session_{lib_};
  std::uint32_t record_ = 0;
};

TEST_F(ScriptConditionHandlersTest, RepliesTheResultAfterTheOkField) {
  struct Case {
    const char* script;
    const char* argument;
    std::uint8_t result;
  };
  const Case cases[] = {
      {kTrueScript, nullptr, 1},
      {"Function F: F = False: End Function", nullptr, 0},
      {"Function F: F = CLng(5): End Function", nullptr, 1},
      {"Function F(v): F = (v = \"x\"): End Function", "x", 1},
      {"Function F(v): F = (v = \"x\"): End Function", "y", 0},
      // An argument field holding only its NUL is an empty text, the same as none.
      {kTrueScript, "", 1},
  };
  for (const auto& c : cases) {
    SetRecord(0x4000);
    EXPECT_EQ(Evaluate("WIN-VBSCRIPT", c.script, "F", c.argument),
              Concat({Fields().U16(0).U8(1).U8(c.result)}))
        << c.script;
    EXPECT_EQ(RecordSummary().code, 0u) << c.script;
  }
  // Without a record the evaluation runs all the same.
  EXPECT_EQ(Evaluate("WIN-VBSCRIPT", kTrueScript, "F", nullptr, 0),
            Concat({Fields().U16(0).U8(1).U8(1)}));
}

TEST_F(ScriptConditionHandlersTest, AFailedEvaluationRepliesOkZeroAndFillsTheRecord) {
  EXPECT_EQ(Evaluate("WIN-VBSCRIPT", "Function F\n F = (\nEnd Function", "F"),
            Concat({Fields().U16(0).U8(0)}));
  Summary summary = RecordSummary();
  EXPECT_EQ(summary.code, 0x72000003u);
  EXPECT_EQ(summary.sub_code, 0x80020101u);
  EXPECT_EQ(summary.unit, 0x2006);
  EXPECT_EQ(summary.line, 91);
  EXPECT_NE(RecordText().find("Script Error: Line[1] Position[7] LineText[ F = (]"),
            std::string::npos);

  EXPECT_EQ(Evaluate("WIN-VBSCRIPT", kTrueScript, "Missing"), Concat({Fields().U16(0).U8(0)}));
  summary = RecordSummary();
  EXPECT_EQ(summary.code, 0x730000AAu);
  EXPECT_EQ(summary.sub_code, 0x80020006u);
  EXPECT_EQ(summary.unit, 0x400C);
  EXPECT_EQ(summary.line, 101);

  EXPECT_EQ(Evaluate("WIN-VBSCRIPT", nullptr, nullptr), Concat({Fields().U16(0).U8(0)}));
  summary = RecordSummary();
  EXPECT_EQ(summary.code, 0x72000003u);
  EXPECT_EQ(summary.unit, 0x200B);
  EXPECT_EQ(summary.line, 58);
}

TEST_F(ScriptConditionHandlersTest, AnyOtherKeywordCallsNothingAndLeavesTheRecord) {
  for (const char* keyword :
       {"win-vbscript", "WIN-VBSCRIPTS", "WIN-VBSCRIP", "", static_cast<const char*>(nullptr)}) {
    SetRecord(0x4001);
    const Summary before = RecordSummary();
    EXPECT_EQ(Evaluate(keyword, kTrueScript, "F"), Concat({Fields().U16(0).U8(0)}))
        << (keyword != nullptr ? keyword : "(no field)");
    const Summary after = RecordSummary();
    EXPECT_EQ(after.code, before.code);
    EXPECT_EQ(after.sub_code, before.sub_code);
    EXPECT_EQ(after.line, before.line);
  }
}

TEST_F(ScriptConditionHandlersTest, AllFourTextsAndTheRecordAreRead) {
  Fields request;
  request.U16(Op::kCondEvaluateVbScript).String("WIN-VBSCRIPT").String(kTrueScript).String("F");
  EXPECT_EQ(ReplyFields(session_.Call(request)).Status(), 2);  // insufficient data
  request.NoString().U32(0x12345678);
  EXPECT_EQ(ReplyFields(session_.Call(request)).Status(), 6);  // unknown handle
}

}  // namespace
}  // namespace zyk::test
