#include "client/script_condition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/com.h"
#include "platform/script/active_script.h"
#include "platform/script/automation.h"
#include "platform/testing.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"

namespace {

constexpr std::uint32_t kInternalArgument = 0x72000003;
constexpr std::uint32_t kScriptConditionError = 0x730000AA;
constexpr std::uint32_t kHeapExhausted = 0x73000021;
constexpr std::uint16_t kUnitCondition = 0x200B;
constexpr std::uint16_t kUnitSite = 0x2006;
constexpr std::uint16_t kUnitEngine = 0x400C;

class ScriptConditionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ErrCreate(&err_, 0), 1); }
  void TearDown() override {
    ErrDestroy(&err_);
    EXPECT_EQ(plat::ComModuleLockCount(), 0u);
    EXPECT_EQ(plat::CurrentComApartment(), plat::ComApartment::kNone);
  }

  // Evaluates and checks that nothing of the evaluation is left in the tracked heap.
  int Evaluate(const char* script, const char* function, const char* argument = nullptr) {
    result_ = 0xFFFF;
    ErrClear(err_);
    const std::uint32_t before = TrackedGetBytesInUse();
    const int ok = CondEvaluateVbScript(script, function, argument, &result_, err_);
    const std::uint32_t record = err_->text != nullptr ? TrackedBlockSize(err_->text) : 0;
    EXPECT_EQ(TrackedGetBytesInUse(), before + record);
    EXPECT_EQ(plat::ComModuleLockCount(), 0u);
    return ok;
  }

  std::string Text() const { return err_->text != nullptr ? err_->text : ""; }

  ErrorRecord* err_ = nullptr;
  std::uint32_t result_ = 0;
};

TEST_F(ScriptConditionTest, BothTextsEmptyIsRefusedBeforeAnyEngineWork) {
  for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(Evaluate(empty, empty), 0);
    EXPECT_EQ(result_, 0u);
    EXPECT_EQ(ErrGetCode(err_), kInternalArgument);
    EXPECT_EQ(ErrGetSubCode(err_), 0u);
    EXPECT_EQ(ErrGetUnit(err_), kUnitCondition);
    EXPECT_EQ(ErrGetLine(err_), 58);
  }
}

struct ResultCase {
  const char* script;
  const char* function;
  const char* argument;
  std::uint32_t result;
};

constexpr ResultCase kResults[] = {
    {"Function F: F = True: End Function", "F", nullptr, 1},
    {"Function F: F = False: End Function", "F", nullptr, 0},
    {"Function F: F = CLng(5): End Function", "F", nullptr, 1},
    {"Function F: F = CLng(0): End Function", "F", nullptr, 0},
    {"Function F: F = CLng(-1): End Function", "F", nullptr, 0},
    // -1 is an Integer: read as 16 bits it is negative, whatever the upper bytes hold.
    {"Function F: F = -1: End Function", "F", nullptr, 0},
    {"Function F: F = 5: End Function", "F", nullptr, 1},
    {"Function F: F = 0.5: End Function", "F", nullptr, 1},
    {"Function F: F = -2.5: End Function", "F", nullptr, 0},
    {"Function F: F = \"True\": End Function", "F", nullptr, 0},
    {"Function F: End Function", "F", nullptr, 0},
    {"Function F: F = Null: End Function", "F", nullptr, 0},
    {"Function F: Set F = Nothing: End Function", "F", nullptr, 0},
    {"Sub F: End Sub", "F", nullptr, 0},
    {"Function F(v): F = (v = \"yes\"): End Function", "F", "yes", 1},
    {"Function F(v): F = (v = \"yes\"): End Function", "F", "no", 0},
    {"Function F(v): F = Len(v) > 3: End Function", "F", "\xC3\xA9t\xC3\xA9s", 1},
    {"function IsMet\r\n  IsMet = UCase(\"a\") = \"A\"\r\nend function", "ISMET", nullptr, 1},
    {"Dim limit: limit = 3\nFunction F(v)\n F = CInt(v) < limit\nEnd Function", "F", "2", 1},
};

TEST_F(ScriptConditionTest, TurnsTheFunctionsValueIntoTheResult) {
  for (const auto& c : kResults) {
    EXPECT_EQ(Evaluate(c.script, c.function, c.argument), 1) << c.script;
    EXPECT_EQ(result_, c.result) << c.script;
    EXPECT_EQ(ErrGetCode(err_), 0u) << c.script;
  }
}

TEST_F(ScriptConditionTest, AnEmptyArgumentCallsWithoutArguments) {
  EXPECT_EQ(Evaluate("Function F: F = True: End Function", "F", ""), 1);
  EXPECT_EQ(result_, 1u);
  // A given argument is passed, which a function without parameters refuses.
  EXPECT_EQ(Evaluate("Function F: F = True: End Function", "F", "x"), 0);
  EXPECT_EQ(ErrGetCode(err_), kScriptConditionError);
  EXPECT_EQ(ErrGetSubCode(err_), static_cast<std::uint32_t>(plat::kDispEBadParamCount));
  EXPECT_EQ(ErrGetUnit(err_), kUnitEngine);
  EXPECT_EQ(ErrGetLine(err_), 117);
}

TEST_F(ScriptConditionTest, ASyntaxErrorFailsTheParseWithTheSitesText) {
  EXPECT_EQ(Evaluate("Function F\n F = (\nEnd Function", "F"), 0);
  EXPECT_EQ(result_, 0u);
  EXPECT_EQ(ErrGetCode(err_), kInternalArgument);
  EXPECT_EQ(ErrGetSubCode(err_), static_cast<std::uint32_t>(plat::kScriptEReported));
  EXPECT_EQ(ErrGetUnit(err_), kUnitSite);
  EXPECT_EQ(ErrGetLine(err_), 91);
  EXPECT_EQ(Text(), "Script Error: Line[1] Position[7] LineText[ F = (]");
}

TEST_F(ScriptConditionTest, AnUnknownFunctionFailsTheLookupWithoutText) {
  EXPECT_EQ(Evaluate("Function F: F = True: End Function", "G"), 0);
  EXPECT_EQ(ErrGetCode(err_), kScriptConditionError);
  EXPECT_EQ(ErrGetSubCode(err_), static_cast<std::uint32_t>(plat::kDispEUnknownName));
  EXPECT_EQ(ErrGetUnit(err_), kUnitEngine);
  EXPECT_EQ(ErrGetLine(err_), 101);
  EXPECT_EQ(err_->text, nullptr);
}

TEST_F(ScriptConditionTest, RunTimeErrorsCarryTheStepAndTheSitesText) {
  EXPECT_EQ(Evaluate("Function F\n F = 1 / 0\nEnd Function", "F"), 0);
  EXPECT_EQ(ErrGetCode(err_), kInternalArgument);
  EXPECT_EQ(ErrGetUnit(err_), kUnitSite);
  EXPECT_EQ(ErrGetLine(err_), 117);
  EXPECT_EQ(Text(), "Script Error: Line[1] Position[2] LineText[ F = 1 / 0]");

  EXPECT_EQ(Evaluate("x = CInt(\"a\")\nFunction F: F = True: End Function", "F"), 0);
  EXPECT_EQ(ErrGetLine(err_), 92);
  EXPECT_EQ(Text(), "Script Error: Line[0] Position[1] LineText[x = CInt(\"a\")]");

  EXPECT_EQ(Evaluate("Function F\n Set o = CreateObject(\"WScript.Shell\")\nEnd Function", "F"), 0);
  EXPECT_EQ(ErrGetLine(err_), 91);
  EXPECT_EQ(
      Text(),
      "Script Error: Line[1] Position[10] LineText[ Set o = CreateObject(\"WScript.Shell\")]");

  EXPECT_EQ(Evaluate("Function F\n Do\n Loop\nEnd Function", "F"), 0);
  EXPECT_EQ(ErrGetLine(err_), 117);
  EXPECT_EQ(ErrGetSubCode(err_), static_cast<std::uint32_t>(plat::kScriptEReported));
}

TEST_F(ScriptConditionTest, TextsThatAreNotUtf8AreRefused) {
  EXPECT_EQ(Evaluate("Function F: F = \"\xC0\x80\": End Function", "F"), 0);
  EXPECT_EQ(ErrGetCode(err_), 0x7200007Bu);
  EXPECT_EQ(ErrGetSubCode(err_), 1113u);
  EXPECT_EQ(ErrGetUnit(err_), kUnitCondition);
  EXPECT_EQ(ErrGetLine(err_), 66);
}

TEST_F(ScriptConditionTest, ClearsTheRecordOnEntryAndNeedsAResult) {
  ErrSet(err_, kScriptConditionError, 1, kUnitEngine, 1);
  EXPECT_EQ(Evaluate("Function F: F = True: End Function", "F"), 1);
  EXPECT_EQ(ErrGetCode(err_), 0u);
  EXPECT_EQ(CondEvaluateVbScript("x = 1", "F", nullptr, nullptr, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0x70000001u);
}

TEST_F(ScriptConditionTest, RunsOnAThreadInASingleThreadedApartmentAndLeavesItSo) {
  ASSERT_EQ(plat::CoInitializeEx(plat::ComApartment::kApartmentThreaded), plat::kSOk);
  EXPECT_EQ(Evaluate("Function F: F = True: End Function", "F"), 1);
  EXPECT_EQ(result_, 1u);
  // Still initialised once: the evaluation neither added nor undid an initialisation.
  EXPECT_EQ(plat::CurrentComApartment(), plat::ComApartment::kApartmentThreaded);
  plat::CoUninitialize();
  EXPECT_EQ(plat::CurrentComApartment(), plat::ComApartment::kNone);

  ASSERT_EQ(plat::CoInitializeEx(plat::ComApartment::kMultithreaded), plat::kSOk);
  EXPECT_EQ(Evaluate("Function F: F = True: End Function", "F"), 1);
  plat::CoUninitialize();
  EXPECT_EQ(plat::CurrentComApartment(), plat::ComApartment::kNone);
}

// Every allocation of the evaluation failing in turn: each run ends cleanly, with the
// allocator's error, an engine failure or the class library's exception, and leaves
// nothing behind.
TEST_F(ScriptConditionTest, EndsCleanlyWhereverTheHeapRunsOut) {
  const char* script = "Function F(v)\n If v = \"a\" Then F = True Else F = 1 / 0\nEnd Function";
  bool succeeded = false;
  int exceptions = 0;
  for (long successes = 0; !succeeded; ++successes) {
    ASSERT_LT(successes, 10000);
    ErrClear(err_);
    const std::uint32_t before = TrackedGetBytesInUse();
    int ok = 0;
    {
      plat::testing::HeapFailureScope failing(successes);
      try {
        ok = CondEvaluateVbScript(script, "F", "a", &result_, err_);
      } catch (const plat::ComException& e) {
        EXPECT_EQ(e.result, plat::kEOutOfMemory);
        ++exceptions;
      }
    }
    const std::uint32_t record = err_->text != nullptr ? TrackedBlockSize(err_->text) : 0;
    EXPECT_EQ(TrackedGetBytesInUse(), before + record) << successes;
    EXPECT_EQ(plat::ComModuleLockCount(), 0u) << successes;
    EXPECT_EQ(plat::CurrentComApartment(), plat::ComApartment::kNone) << successes;
    if (ok == 1) {
      succeeded = true;
      EXPECT_EQ(result_, 1u);
    } else if (successes == 0) {
      EXPECT_EQ(ErrGetCode(err_), kHeapExhausted);
    }
  }
  EXPECT_EQ(exceptions, 1);
}

// An error object whose line text the site must free.
class FakeError final : public plat::IActiveScriptError {
 public:
  FakeError(std::u16string line_text, std::uint32_t line, std::int32_t position)
      : line_text_(std::move(line_text)), line_(line), position_(position) {}
  plat::HResult QueryInterface(const plat::Guid&, void** out) override {
    *out = nullptr;
    return plat::kENoInterface;
  }
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  plat::HResult GetExceptionInfo(plat::ExcepInfo*) override { return plat::kENotImpl; }
  plat::HResult GetSourcePosition(std::uint32_t* context, std::uint32_t* line,
                                  std::int32_t* position) override {
    *context = 0;
    *line = line_;
    *position = position_;
    return plat::kSOk;
  }
  plat::HResult GetSourceLineText(plat::Bstr* text) override {
    *text =
        plat::SysAllocStringLen(line_text_.data(), static_cast<std::uint32_t>(line_text_.size()));
    return plat::kSOk;
  }

 private:
  std::u16string line_text_;
  std::uint32_t line_;
  std::int32_t position_;
};

class ScriptSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = ScriptSite::Create(nullptr);
    ASSERT_NE(site_, nullptr);
    site_->AddRef();
  }
  void TearDown() override {
    EXPECT_EQ(plat::ComModuleLockCount(), 1u);
    EXPECT_EQ(site_->Release(), 0u);
    EXPECT_EQ(plat::ComModuleLockCount(), 0u);
  }
  ScriptSite* site_ = nullptr;
};

TEST_F(ScriptSiteTest, AnswersItsTwoInterfacesAndOffersNothing) {
  void* out = nullptr;
  EXPECT_EQ(site_->QueryInterface(plat::kIidIUnknown, &out), plat::kSOk);
  EXPECT_EQ(out, static_cast<plat::IActiveScriptSite*>(site_));
  EXPECT_EQ(site_->QueryInterface(plat::kIidIActiveScriptSite, &out), plat::kSOk);
  EXPECT_EQ(out, static_cast<plat::IActiveScriptSite*>(site_));
  EXPECT_EQ(site_->QueryInterface(plat::kIidIActiveScriptSiteWindow, &out), plat::kSOk);
  EXPECT_EQ(out, static_cast<plat::IActiveScriptSiteWindow*>(site_));
  EXPECT_EQ(site_->QueryInterface(plat::kIidIDispatch, &out), plat::kENoInterface);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(site_->Release(), 3u);
  EXPECT_EQ(site_->Release(), 2u);
  EXPECT_EQ(site_->Release(), 1u);

  std::uint32_t lcid = 7;
  EXPECT_EQ(site_->GetLCID(&lcid), plat::kSOk);
  EXPECT_EQ(lcid, 0u);
  plat::IUnknown* item = nullptr;
  EXPECT_EQ(site_->GetItemInfo(u"WScript", 1, &item, nullptr), plat::kTypeEElementNotFound);
  plat::Bstr version = plat::SysAllocString(u"x");
  plat::Bstr kept = version;
  EXPECT_EQ(site_->GetDocVersionString(&version), plat::kSOk);
  EXPECT_EQ(version, nullptr);
  plat::SysFreeString(kept);
  void* window = &window;
  EXPECT_EQ(site_->GetWindow(&window), plat::kSOk);
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(site_->EnableModeless(1), plat::kSOk);
  EXPECT_EQ(site_->OnScriptError(nullptr), plat::kSOk);
  EXPECT_EQ(site_->error_text_length(), 0u);
}

TEST_F(ScriptSiteTest, CutsTheErrorTextToItsBufferAtACharacter) {
  FakeError short_error(u"x = 1 +", 4, 7);
  EXPECT_EQ(site_->OnScriptError(&short_error), plat::kSOk);
  EXPECT_STREQ(site_->error_text(), "Script Error: Line[4] Position[8] LineText[x = 1 +]");
  EXPECT_EQ(site_->error_text_length(), std::strlen(site_->error_text()));

  // Two-byte characters from the start: the cut falls inside one, which is left out whole.
  FakeError long_error(std::u16string(2000, u'\u00e9'), 0, 0);
  EXPECT_EQ(site_->OnScriptError(&long_error), plat::kSOk);
  const std::string text = site_->error_text();
  const std::string prefix = "Script Error: Line[0] Position[1] LineText[";
  ASSERT_EQ(text.substr(0, prefix.size()), prefix);
  EXPECT_LE(text.size(), ScriptSite::kErrorTextSize - 1);
  EXPECT_GE(text.size(), ScriptSite::kErrorTextSize - 2);
  EXPECT_EQ((text.size() - prefix.size()) % 2, 0u);
  EXPECT_EQ(site_->error_text_length(), text.size());
}

}  // namespace
