// The "VBScript" engine through the calls a host makes: results of small scripts, the
// errors of broken ones as the site sees them, and scripts that try to run away.
#include "platform/script/vbs_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/script/active_script.h"
#include "platform/script/automation.h"
#include "platform/script/vbs_errors.h"
#include "tests/platform/script_host.h"

namespace zyk::test {
namespace {

using plat::HResult;

// One expression and the value it must give, written as type and text. The type matters as much as
// the number: 32767 + 1 has to widen from I2 to I4, and 2147483647 + 1 from I4 to R8, instead of
// wrapping or failing. A literal is typed before its sign applies, so -32768 is I4 although the
// value would fit I2.
struct ExpressionCase {
  std::u16string_view expression;
  // R8 results show more digits than the script's own CStr: 1 / 3 reads 0.3333333333333333 here,
  // but CStr(1 / 3) stops after 15 digits. Null has no text part and is just "NULL".
  std::string_view result;
};

// Operators with their precedence and type rules, literals and conversions.
constexpr ExpressionCase kExpressions[] = {
    {u"1 + 2 * 3", "I2:7"},
    {u"(1 + 2) * 3", "I2:9"},
    {u"10 - 4 - 3", "I2:3"},
    {u"2 ^ 3 ^ 2", "R8:64"},
    {u"-2 ^ 2", "R8:-4"},
    {u"2 ^ -1", "R8:0.5"},
    {u"10 / 4", "R8:2.5"},
    {u"7 \\ 2", "I2:3"},
    {u"-7 \\ 2", "I2:-3"},
    {u"7.5 \\ 2", "I4:4"},
    {u"7 Mod 3", "I2:1"},
    {u"-7 Mod 3", "I2:-1"},
    {u"2 * 3 Mod 4", "I2:2"},
    {u"7 Mod 4 \\ 2", "I2:1"},
    {u"1 + 2 & 3", "BSTR:33"},
    {u"\"a\" & 1 + 2", "BSTR:a3"},
    {u"\"1\" + 2", "R8:3"},
    {u"\"a\" + \"b\"", "BSTR:ab"},
    {u"Empty + \"b\"", "BSTR:b"},
    {u"Empty + Empty", "I2:0"},
    {u"\"say \"\"hi\"\"\"", "BSTR:say \"hi\""},
    {u"32767 + 1", "I4:32768"},
    {u"-32768", "I4:-32768"},
    {u"CInt(-32768) - 1", "I4:-32769"},
    {u"2147483647 + 1", "R8:2147483648"},
    {u"2147483648", "R8:2147483648"},
    {u"200 * 200", "I4:40000"},
    {u"&HFFFF", "I2:-1"},
    {u"&HFFFF&", "I4:65535"},
    {u"&H10000", "I4:65536"},
    {u"&O17", "I2:15"},
    {u"1.5E3", "R8:1500"},
    {u".5 + 1", "R8:1.5"},
    {u"True + True", "I2:-2"},
    {u"-True", "I2:1"},
    {u"Not 0", "I2:-1"},
    {u"Not True", "BOOL:false"},
    {u"5 And 3", "I2:1"},
    {u"5 Or 3", "I2:7"},
    {u"5 Xor 3", "I2:6"},
    {u"True And 1", "I2:1"},
    {u"True Or False", "BOOL:true"},
    {u"True Xor True", "BOOL:false"},
    {u"True Eqv False", "BOOL:false"},
    {u"False Imp False", "BOOL:true"},
    {u"True Or True And False", "BOOL:true"},
    {u"False Or True Xor True", "BOOL:false"},
    {u"Not 1 = 2", "BOOL:true"},
    {u"Not 1 = 1 Or True", "BOOL:true"},
    {u"1 < 2 = True", "BOOL:true"},
    {u"1 + 1 = 2 And 2 * 2 = 4", "BOOL:true"},
    {u"1 = 1.0", "BOOL:true"},
    {u"\"a\" < \"b\"", "BOOL:true"},
    {u"\"B\" < \"a\"", "BOOL:true"},
    {u"\"abc\" = \"ABC\"", "BOOL:false"},
    {u"1 < \"0\"", "BOOL:true"},
    {u"Empty = 0", "BOOL:true"},
    {u"Empty = \"\"", "BOOL:true"},
    {u"True = -1", "BOOL:true"},
    {u"Null + 1", "NULL"},
    {u"Null & \"a\"", "BSTR:a"},
    {u"IsNull(Null = 1)", "BOOL:true"},
    {u"Null And False", "BOOL:false"},
    {u"Null Or True", "BOOL:true"},
    {u"IsNull(Null And True)", "BOOL:true"},
    {u"1 / 3", "R8:0.3333333333333333"},
    {u"CStr(1 / 3)", "BSTR:0.333333333333333"},
    {u"CStr(0.1 + 0.2)", "BSTR:0.3"},
    {u"CStr(1E+20)", "BSTR:1E+20"},
    {u"CStr(0.00001)", "BSTR:1E-05"},
    {u"CStr(-123.5)", "BSTR:-123.5"},
    {u"CStr(True) & CStr(7)", "BSTR:True7"},
    {u"CInt(2.5)", "I2:2"},
    {u"CInt(3.5)", "I2:4"},
    {u"CInt(\" 12 \")", "I2:12"},
    {u"CLng(\"-7.5\")", "I4:-8"},
    {u"CLng(\"&H7FFFFFFF\")", "I4:2147483647"},
    {u"CDbl(\"1.25\")", "R8:1.25"},
    {u"CBool(\"true\")", "BOOL:true"},
    {u"CBool(0)", "BOOL:false"},
    {u"CBool(\"2\")", "BOOL:true"},
    {u"IsNumeric(\"1e3\")", "BOOL:true"},
    {u"IsNumeric(\" -4.5 \")", "BOOL:true"},
    {u"IsNumeric(\"&H1F\")", "BOOL:true"},
    {u"IsNumeric(\"abc\")", "BOOL:false"},
    {u"IsNumeric(\"\")", "BOOL:false"},
    {u"IsNumeric(Empty)", "BOOL:true"},
    {u"IsNumeric(Null)", "BOOL:false"},
    {u"IsEmpty(undeclared)", "BOOL:true"},
    {u"IsEmpty(\"\")", "BOOL:false"},
    {u"Len(\"h\u00e9llo\")", "I4:5"},
    {u"Len(12345)", "I4:5"},
    {u"IsNull(Len(Null))", "BOOL:true"},
    {u"Left(\"abcdef\", 2)", "BSTR:ab"},
    {u"Left(\"ab\", 5)", "BSTR:ab"},
    {u"Right(\"abcdef\", 2)", "BSTR:ef"},
    {u"Mid(\"abcdef\", 2, 3)", "BSTR:bcd"},
    {u"Mid(\"abcdef\", 3)", "BSTR:cdef"},
    {u"Mid(\"abc\", 5)", "BSTR:"},
    {u"InStr(\"abcabc\", \"c\")", "I4:3"},
    {u"InStr(4, \"abcabc\", \"c\")", "I4:6"},
    {u"InStr(1, \"ABC\", \"b\", 1)", "I4:2"},
    {u"InStr(\"ABC\", \"b\")", "I4:0"},
    {u"InStr(\"abc\", \"\")", "I4:1"},
    {u"InStr(\"aaab\", \"aab\")", "I4:2"},
    {u"UCase(\"abc \u00e9\u0451\")", "BSTR:ABC \u00c9\u0401"},
    {u"LCase(\"ABC \u00c9\")", "BSTR:abc \u00e9"},
    {u"Trim(\"  a b  \")", "BSTR:a b"},
    {u"LTrim(\"  a  \") & \"|\"", "BSTR:a  |"},
    {u"RTrim(\"  a  \") & \"|\"", "BSTR:  a|"},
    {u"Replace(\"a-b-c\", \"-\", \"+\")", "BSTR:a+b+c"},
    {u"Replace(\"aXbxc\", \"x\", \"\", 1, -1, 1)", "BSTR:abc"},
    {u"Replace(\"abcabc\", \"b\", \"B\", 3)", "BSTR:caBc"},
    {u"Replace(\"aaa\", \"a\", \"b\", 1, 2)", "BSTR:bba"},
    {u"Replace(\"abc\", \"\", \"x\")", "BSTR:abc"},
    {u"Space(3) & \"|\"", "BSTR:   |"},
    {u"StrComp(\"a\", \"B\", 1)", "I2:-1"},
    {u"StrComp(\"a\", \"B\")", "I2:1"},
    {u"Asc(\"A\") + AscW(ChrW(8364))", "I2:8429"},
    {u"Chr(72) & Chr(105)", "BSTR:Hi"},
    {u"Abs(-5) + Abs(-2.5)", "R8:7.5"},
    {u"TypeName(1.5) & TypeName(\"\") & TypeName(Nothing)", "BSTR:DoubleStringNothing"},
    {u"VarType(CLng(1))", "I2:3"},
    {u"Len(vbCrLf) + vbTextCompare", "I4:3"},
};

TEST(ScriptEngine, EvaluatesExpressions) {
  for (const auto& c : kExpressions) {
    const ScriptRun run = RunScript(FunctionOf(c.expression));
    // Failures are labelled with the expected result, as the expression is UTF-16 text and cannot
    // be streamed into the message. Rows with the same result, such as BOOL:true, share a label.
    const std::string label(c.result);
    EXPECT_EQ(run.invoke, plat::kSOk) << label;
    EXPECT_EQ(run.result, c.result) << label;
    EXPECT_TRUE(run.errors.empty()) << label;
  }
}

// A script that defines F, the number passed to it and the expected result. The number arrives as
// a Long, so arithmetic on the parameter gives I4, while arithmetic on small literals alone stays
// I2: n + 1 with 41 is I4:42, but 1 + 2 is I2:3.
struct ScriptCase {
  std::u16string_view script;
  std::int32_t argument;
  std::string_view result;
};

// Statements: If in both forms, Select Case, the loops, procedures and their arguments,
// declarations, comments and line structure, names in any case.
constexpr ScriptCase kScripts[] = {
    {u"Function F(n)\n If n < 0 Then\n  F = \"neg\"\n ElseIf n = 0 Then\n  F = \"zero\"\n"
     u" Else\n  F = \"pos\"\n End If\nEnd Function",
     -5, "BSTR:neg"},
    {u"Function F(n)\n If n < 0 Then\n  F = \"neg\"\n ElseIf n = 0 Then\n  F = \"zero\"\n"
     u" Else\n  F = \"pos\"\n End If\nEnd Function",
     0, "BSTR:zero"},
    {u"Function F(n)\n If n < 0 Then\n  F = \"neg\"\n ElseIf n = 0 Then\n  F = \"zero\"\n"
     u" Else\n  F = \"pos\"\n End If\nEnd Function",
     7, "BSTR:pos"},
    {u"Function F(n)\n If n > 1 Then F = \"big\" Else F = \"small\"\nEnd Function", 2, "BSTR:big"},
    {u"Function F(n)\n If n > 1 Then F = \"big\": F = F & \"!\" Else F = \"small\"\n"
     u"End Function",
     1, "BSTR:small"},
    {u"Function F(n)\n If n > 1 Then F = \"big\": F = F & \"!\" Else F = \"small\"\n"
     u"End Function",
     5, "BSTR:big!"},
    {u"Function F(n)\n If n Then If n > 3 Then F = 1 Else F = 2\nEnd Function", 2, "I2:2"},
    {u"Function F(n)\n Select Case n\n  Case 1, 2, 3\n   F = \"low\"\n  Case 4: F = \"four\"\n"
     u"  Case Else\n   F = \"other\"\n End Select\nEnd Function",
     2, "BSTR:low"},
    {u"Function F(n)\n Select Case n\n  Case 1, 2, 3\n   F = \"low\"\n  Case 4: F = \"four\"\n"
     u"  Case Else\n   F = \"other\"\n End Select\nEnd Function",
     4, "BSTR:four"},
    {u"Function F(n)\n Select Case n\n  Case 1, 2, 3\n   F = \"low\"\n  Case 4: F = \"four\"\n"
     u"  Case Else\n   F = \"other\"\n End Select\nEnd Function",
     9, "BSTR:other"},
    {u"Function F(n)\n Select Case CStr(n)\n  Case \"1\": F = \"text\"\n End Select\n"
     u"End Function",
     1, "BSTR:text"},
    {u"Function F(n)\n For i = 1 To n\n  F = F + i\n Next\nEnd Function", 10, "I2:55"},
    {u"Function F(n)\n For i = n To 1 Step -2\n  F = F & i\n Next\nEnd Function", 10,
     "BSTR:108642"},
    {u"Function F(n)\n For i = 0 To 1 Step 0.25\n  F = F + 1\n Next\nEnd Function", 0, "I2:5"},
    {u"Function F(n)\n For i = 1 To 100\n  If i * i > n Then Exit For\n  F = i\n Next\n"
     u"End Function",
     50, "I2:7"},
    {u"Function F(n)\n For i = 5 To 1\n  F = 1\n Next\n F = F & i\nEnd Function", 0, "BSTR:5"},
    {u"Function F(n)\n Do While n > 0\n  n = n \\ 2\n  F = F + 1\n Loop\nEnd Function", 100,
     "I2:7"},
    {u"Function F(n)\n Do\n  F = F + 1\n Loop Until F >= n\nEnd Function", 0, "I2:1"},
    {u"Function F(n)\n Do\n  F = F + 1\n  If F = n Then Exit Do\n Loop\nEnd Function", 4, "I2:4"},
    {u"Function F(n)\n While n > 1\n  n = n - 1: F = F & \"x\"\n Wend\nEnd Function", 4,
     "BSTR:xxx"},
    {u"Function F(n)\n Do\n  While True\n   Exit Do\n  Wend\n Loop\n F = \"out\"\n"
     u"End Function",
     0, "BSTR:out"},
    {u"Function Fact(n)\n If n <= 1 Then Fact = 1 Else Fact = n * Fact(n - 1)\n"
     u"End Function\nFunction F(n): F = Fact(n): End Function",
     10, "I4:3628800"},
    {u"Sub Inc(x)\n x = x + 1\nEnd Sub\nFunction F(n)\n Dim a: a = n\n Inc a\n F = a\n"
     u"End Function",
     1, "I4:2"},
    {u"Sub Inc(x)\n x = x + 1\nEnd Sub\nFunction F(n)\n Dim a: a = n\n Inc (a)\n F = a\n"
     u"End Function",
     1, "I4:1"},
    {u"Sub Inc(ByVal x)\n x = x + 1\nEnd Sub\nFunction F(n)\n Dim a: a = n\n Call Inc(a)\n"
     u" F = a\nEnd Function",
     1, "I4:1"},
    {u"Sub Inc(x)\n x = x + 1\nEnd Sub\nFunction F(n)\n Inc n\n Inc n\n F = n\nEnd Function", 1,
     "I4:3"},
    {u"Function F(n)\n F = 1\n Exit Function\n F = 2\nEnd Function", 0, "I2:1"},
    {u"Function F(n)\n F = 1\n F = F + 1\nEnd Function", 0, "I2:2"},
    {u"Dim g\ng = 5\nFunction F(n)\n F = g * n\nEnd Function", 3, "I4:15"},
    {u"Function F(n)\n g = n\n F = G2()\nEnd Function\nFunction G2\n G2 = g\nEnd Function", 3,
     "EMPTY"},
    {u"Const K = 5, Name = \"k\"\nFunction F(n)\n Const Twice = -2\n F = Name & K * Twice\n"
     u"End Function",
     0, "BSTR:k-10"},
    {u"Function F(n) ' a comment\nRem another one\n F = 1 + _\n     2: Rem trailing\n"
     u"End Function",
     0, "I2:3"},
    {u"Function F(n): Dim a: a = n: F = a + 1: End Function", 1, "I4:2"},
    {u"Option Explicit\nFunction F(n)\n Dim total\n total = n * 2\n F = total\nEnd Function", 4,
     "I4:8"},
    {u"FUNCTION f(N)\n dim X: x = n\n F = LEN(x) & UCASE(\"a\")\nend function", 123, "BSTR:3A"},
    {u"Function F(n)\n F = Mid(\"abc\", n)\nEnd Function", 2, "BSTR:bc"},
    {u"Function F(n)\n Set F = Nothing\nEnd Function", 0, "DISPATCH:null"},
    {u"Function F(n)\n Dim o: Set o = Nothing\n F = o Is Nothing\nEnd Function", 0, "BOOL:true"},
    {u"Sub F(n)\n n = 1\nEnd Sub", 0, "EMPTY"},
    {u"Function F(n)\n If Null Then F = 1 Else F = 2\nEnd Function", 0, "I2:2"},
    {u"Function F(n)\r\n  F = n + 1\r\nEnd Function\r\n", 41, "I4:42"},
};

// Loop rows are chosen for their bounds. Stepping from 0 to 1 by 0.25 includes both ends and runs
// five times. For i = 5 To 1 skips its body but still leaves 5 in i. Halving 100 down to 0 takes
// seven rounds. The Inc rows separate the ways of passing an argument: Inc a changes the caller's
// variable, whereas Inc (a) passes a copy, as does a ByVal parameter.
TEST(ScriptEngine, RunsStatements) {
  for (const auto& c : kScripts) {
    // Every script is called through the name F. One row declares it as a lower-case f, which must
    // still be found, and another as a Sub, whose result is EMPTY.
    const ScriptRun run = RunScript(c.script, u"F", {LongArgument(c.argument)});
    // The argument is part of the label because some scripts appear several times and differ only
    // in it.
    const std::string label = std::string(c.result) + " with " + std::to_string(c.argument);
    EXPECT_EQ(run.parse, plat::kSOk) << label;
    EXPECT_EQ(run.invoke, plat::kSOk) << label;
    EXPECT_EQ(run.result, c.result) << label;
    EXPECT_TRUE(run.errors.empty()) << label;
  }
}

// The arguments are listed in the order of the parameters. If they reached the function reversed,
// the result would be z-2-x.
TEST(ScriptEngine, PassesSeveralArgumentsInTheirOrder) {
  const ScriptRun run =
      RunScript(u"Function F(a, b, c): F = a & \"-\" & b & \"-\" & c: End Function", u"F",
                {BstrArgument(u"x"), LongArgument(2), BstrArgument(u"z")});
  EXPECT_EQ(run.result, "BSTR:x-2-z");
}

// A broken script, the step that must fail and the report the site must get. Each script has
// exactly one failing step and one error.
struct ErrorCase {
  std::u16string_view script;
  int step;  // 0 parse, 1 start, 2 invoke
  HResult code;
  std::uint32_t line;
  // Also counted from 0. A compilation error points at the place where parsing stopped, which can
  // be the end of the line: "  F = 1 +" is nine characters long and gives 9. A run-time error
  // points at the start of the failing statement instead, so in "Function F: F = 1 / 0: End
  // Function" it is 12, where the assignment begins.
  std::int32_t position;
  std::string_view line_text;
};

// Turns a VBScript error number into the result code the site sees, for example 11 for a division
// by zero. It is constexpr so that the constant table below can use it.
constexpr HResult Vbs(std::uint16_t number) {
  return plat::vbs::ErrorResult(number);
}

// Compilation and run-time errors as the site receives them.
constexpr ErrorCase kErrors[] = {
    {u"Function F()\n  F = 1 +\nEnd Function", 0, Vbs(1023), 1, 9, "  F = 1 +"},
    {u"Function F()\nF = (1 + 2\nEnd Function", 0, Vbs(1006), 1, 10, "F = (1 + 2"},
    {u"x = 1\nIf x Then\n x = 2\n", 0, Vbs(1014), 3, 0, ""},
    {u"x = \"abc", 0, Vbs(1033), 0, 4, "x = \"abc"},
    {u"x = 1 @ 2", 0, Vbs(1032), 0, 6, "x = 1 @ 2"},
    {u"x = 1 2", 0, Vbs(1025), 0, 6, "x = 1 2"},
    {u"Function F\nEnd Sub", 0, Vbs(1015), 1, 4, "End Sub"},
    {u"If 1 Then x = 1\nEnd If", 0, Vbs(1024), 1, 0, "End If"},
    {u"Class Foo\nEnd Class", 0, Vbs(1002), 0, 0, "Class Foo"},
    {u"x = 1\r\n  Exit For", 0, Vbs(1039), 1, 7, "  Exit For"},
    {u"Dim a, A", 0, Vbs(1041), 0, 7, "Dim a, A"},
    {u"Function F\nEnd Function\nSub f\nEnd Sub", 0, Vbs(1041), 2, 4, "Sub f"},
    {u"Dim vbCrLf", 0, Vbs(1041), 0, 4, "Dim vbCrLf"},
    {u"Foo(1, 2)", 0, Vbs(1044), 0, 3, "Foo(1, 2)"},
    {u"Next", 0, Vbs(1055), 0, 0, "Next"},
    {u"x = 1\nOption Explicit", 0, Vbs(1002), 1, 7, "Option Explicit"},
    {u"Dim a(3)", 0, Vbs(1002), 0, 5, "Dim a(3)"},
    {u"On Error Resume Next", 0, Vbs(1002), 0, 0, "On Error Resume Next"},
    {u"For Each x In y\nNext", 0, Vbs(1002), 0, 4, "For Each x In y"},
    {u"Const K = x", 0, Vbs(1045), 0, 10, "Const K = x"},
    {u"x = &HFFFFFFFFF", 0, Vbs(1031), 0, 4, "x = &HFFFFFFFFF"},
    {u"x = 1 _ y", 0, Vbs(1032), 0, 6, "x = 1 _ y"},
    {u"Select Case 1\n x = 1\nEnd Select", 0, Vbs(1021), 1, 1, " x = 1"},
    {u"For i = 1 To 2\nNext i", 0, Vbs(1025), 1, 5, "Next i"},
    // Run-time errors of global code stop the start.
    {u"x = 1\nx = 1 / 0", 1, Vbs(11), 1, 0, "x = 1 / 0"},
    {u"Const K = 1\nK = 2", 1, Vbs(501), 1, 0, "K = 2"},
    // Run-time errors of the called function.
    {u"Function F\n  F = \"a\" * 2\nEnd Function", 2, Vbs(13), 1, 2, "  F = \"a\" * 2"},
    {u"Function F: F = 1 / 0: End Function", 2, Vbs(11), 0, 12,
     "Function F: F = 1 / 0: End Function"},
    {u"Function F: F = 0 / 0: End Function", 2, Vbs(6), 0, 12,
     "Function F: F = 0 / 0: End Function"},
    {u"Function F\n F = Nope(1)\nEnd Function", 2, Vbs(13), 1, 1, " F = Nope(1)"},
    {u"Function F\n F = CInt(40000)\nEnd Function", 2, Vbs(6), 1, 1, " F = CInt(40000)"},
    {u"Function F\n F = CStr(Null)\nEnd Function", 2, Vbs(94), 1, 1, " F = CStr(Null)"},
    {u"Function F\n F = Left(\"a\", -1)\nEnd Function", 2, Vbs(5), 1, 1, " F = Left(\"a\", -1)"},
    {u"Option Explicit\nFunction F\n F = y\nEnd Function", 2, Vbs(500), 2, 1, " F = y"},
    {u"Function G(a): G = a: End Function\nFunction F\n F = G(1, 2)\nEnd Function", 2, Vbs(450), 2,
     1, " F = G(1, 2)"},
    {u"Function F\n F = WScript.Arguments\nEnd Function", 2, Vbs(424), 1, 1,
     " F = WScript.Arguments"},
    {u"Function F\n F = Nothing\nEnd Function", 2, Vbs(91), 1, 1, " F = Nothing"},
    {u"Function F\n Set F = 1\nEnd Function", 2, Vbs(424), 1, 1, " Set F = 1"},
    {u"Function F\n F = 1\n F(2) = 3\nEnd Function", 2, Vbs(13), 2, 1, " F(2) = 3"},
    {u"Function F\n Len = 3\nEnd Function", 2, Vbs(501), 1, 1, " Len = 3"},
    {u"Function F\n If \"maybe\" Then F = 1\nEnd Function", 2, Vbs(13), 1, 1,
     " If \"maybe\" Then F = 1"},
};

TEST(ScriptEngine, ReportsErrorsWithTheirPositions) {
  for (const auto& c : kErrors) {
    const ScriptRun run = RunScript(c.script);
    const std::string label(c.line_text);
    // The order matches the numbering of ErrorCase::step, which is compared with the index into
    // this array.
    const HResult steps[] = {run.parse, run.start, run.invoke};
    for (int step = 0; step < 3; ++step) {
      // The steps other than the failing one have to read kSOk, including those that come after
      // it. An error must therefore show up in one place only, and a row for a run-time error also
      // proves that its script compiles.
      EXPECT_EQ(steps[step], step == c.step ? plat::kScriptEReported : plat::kSOk)
          << label << " step " << step;
    }
    // Has to be an ASSERT, because the lines below read the first element.
    ASSERT_EQ(run.errors.size(), 1u) << label;
    const ReportedError& error = run.errors[0];
    EXPECT_EQ(error.code, c.code) << label;
    EXPECT_EQ(error.line, c.line) << label;
    EXPECT_EQ(error.position, c.position) << label;
    EXPECT_EQ(error.line_text, c.line_text) << label;
    // Only the presence of a description is checked here; the next test compares the wording for
    // two errors.
    EXPECT_FALSE(error.description.empty()) << label;
  }
}

// Compilation and run-time errors differ in their source text. Calling an undeclared name with
// arguments is not found out at compile time: it fails as a type mismatch when the line runs, and
// the description then carries the name in quotes.
TEST(ScriptEngine, NamesTheErrorsKindAndTheNameInvolved) {
  ScriptRun run = RunScript(u"x = 1 +");
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0].source, "VBScript compilation error");
  EXPECT_EQ(run.errors[0].description, "Expected expression");
  run = RunScript(u"Function F: F = Missing(1): End Function");
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0].source, "VBScript runtime error");
  EXPECT_EQ(run.errors[0].description, "Type mismatch: 'Missing'");
}

// Everything that could reach outside the process is refused before any of the text runs.
TEST(ScriptEngine, RefusesObjectsGeneratedCodeAndUserInterface) {
  // The names are refused wherever they occur in the text, not when a call is reached: the last
  // row hides its call behind If False and spells it in lower case, and must still fail at the
  // parse step.
  constexpr std::u16string_view kRefused[] = {
      u"Set o = CreateObject(\"WScript.Shell\")",
      u"Set o = GetObject(\"winmgmts:\")",
      u"Set o = New RegExp",
      u"Execute \"x = 1\"",
      u"ExecuteGlobal \"Sub X: End Sub\"",
      u"x = Eval(\"1 + 1\")",
      u"Set r = GetRef(\"F\")",
      u"MsgBox \"hello\"",
      u"x = InputBox(\"name\")",
      u"Function F: If False Then F = createobject(\"Scripting.FileSystemObject\"): End Function",
  };
  for (const auto script : kRefused) {
    const ScriptRun run = RunScript(std::u16string(u"g = 1\n") + std::u16string(script));
    EXPECT_EQ(run.parse, plat::kScriptEReported);
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0].code, Vbs(plat::vbs::error::kPermissionDenied));
    EXPECT_EQ(run.errors[0].line, 1u);
  }
}

// The script and the error that must end it. A step limit has its own complete result code, while
// the other limits are ordinary VBScript errors and go through Vbs.
struct RunawayCase {
  std::u16string_view script;
  HResult code;
};

// Scripts that would run, recurse or grow without end are stopped with a script error.
const RunawayCase kRunaways[] = {
    {u"Function F\n Do\n Loop\nEnd Function", plat::vbs::kStepLimitResult},
    {u"Function F\n While True: F = F + 1: Wend\nEnd Function", plat::vbs::kStepLimitResult},
    {u"Function F\n For i = 1 To 2 Step 0\n Next\nEnd Function", plat::vbs::kStepLimitResult},
    {u"Function F\n For i = 1 To 10\n  i = 1\n Next\nEnd Function", plat::vbs::kStepLimitResult},
    {u"Function F(n)\n F = F(n + 1)\nEnd Function\nFunction G: G = F(1): End Function",
     Vbs(plat::vbs::error::kOutOfStackSpace)},
    {u"Sub S\n S\nEnd Sub\nFunction F: S: End Function", Vbs(plat::vbs::error::kOutOfStackSpace)},
    {u"Function F\n s = \"x\"\n Do\n  s = s & s\n Loop\nEnd Function",
     Vbs(plat::vbs::error::kOutOfStringSpace)},
    {u"Function F\n F = Space(2000000)\nEnd Function", Vbs(plat::vbs::error::kOutOfStringSpace)},
    {u"Function F\n F = Replace(Space(1000), \" \", Space(2000))\nEnd Function",
     Vbs(plat::vbs::error::kOutOfStringSpace)},
    // Each level keeps its own megabyte string alive: the string budget ends it.
    {u"Function F(n, big)\n Dim s: s = big & n\n F = F(n + 1, big) & s\nEnd Function\n"
     u"Function G: G = F(1, Space(1000000)): End Function",
     Vbs(plat::vbs::error::kOutOfMemory)},
    {u"Function F\n s = Space(1000000)\n Do\n  n = InStr(s, \"x\") + Len(Trim(s))\n Loop\n"
     u"End Function",
     plat::vbs::kStepLimitResult},
    {u"Function F\n s = Space(1000000)\n Do\n  b = s = s\n Loop\nEnd Function",
     plat::vbs::kStepLimitResult},
};

// Three kinds of limit are exercised. Endless loops hit the step limit, including a For with Step
// 0 and one whose body keeps resetting its counter. Unbounded recursion runs out of stack space.
// Growing texts run out of string space, whether by doubling, by one large Space call or by
// Replace, where 1000 blanks times 2000 characters would make 2,000,000. The loops that search or
// compare a text of a million characters without keeping more of it must end by the step limit
// too.
TEST(ScriptEngine, StopsRunawayScripts) {
  for (const auto& c : kRunaways) {
    // In the rows that define G, the recursive F takes parameters and G supplies the first
    // arguments, so the call has to enter through G. The other rows start at F.
    const bool calls_g = c.script.find(u"Function G") != std::u16string_view::npos;
    const ScriptRun run = RunScript(c.script, calls_g ? u"G" : u"F");
    EXPECT_EQ(run.invoke, plat::kScriptEReported);
    // One error is expected even when the failure happens deep in a recursion: the levels above
    // must not report it again while they unwind.
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0].code, c.code);
  }
}

// The counterpart to the recursion limit above: 60 down to 0 means 61 nested calls, which must
// still fit. The sum is 60 * 61 / 2 = 1830, as I4 because the argument is a Long.
TEST(ScriptEngine, AllowsRecursionOfUsefulDepth) {
  const ScriptRun run =
      RunScript(u"Function Sum(n)\n If n = 0 Then Sum = 0 Else Sum = n + Sum(n - 1)\nEnd Function",
                u"Sum", {LongArgument(60)});
  EXPECT_EQ(run.result, "I4:1830");
}

// Nesting is limited while the text is being parsed, for expressions and for blocks alike, and is
// reported as a lack of stack space.
TEST(ScriptEngine, RefusesNestingBeyondItsLimit) {
  std::u16string deep = u"x = " + std::u16string(150, u'(') + u"1" + std::u16string(150, u')');
  ScriptRun run = RunScript(deep);
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0].code, Vbs(plat::vbs::error::kOutOfStackSpace));

  std::u16string ifs;
  // The blocks are never closed, so the text is wrong in a second way. The expected code shows
  // that the nesting limit is reached before the missing End If is noticed.
  for (int i = 0; i < 150; ++i) ifs += u"If True Then\n";
  run = RunScript(ifs);
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0].code, Vbs(plat::vbs::error::kOutOfStackSpace));

  // Long chains of one operator are no nesting at all.
  std::u16string sum = u"1";
  // Makes 5001 ones in total. The sum still fits I2, so the expected result keeps that type.
  for (int i = 0; i < 5000; ++i) sum += u" + 1";
  run = RunScript(FunctionOf(sum));
  EXPECT_EQ(run.result, "I2:5001");
}

// The text is one unit longer than allowed and consists of blanks only, so nothing but its length
// can be the reason for the refusal.
TEST(ScriptEngine, RefusesATextBeyondItsLengthLimit) {
  std::u16string text(plat::kMaxScriptUnits + 1, u' ');
  const ScriptRun run = RunScript(text);
  EXPECT_EQ(run.parse, plat::kScriptEReported);
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0].code, Vbs(plat::vbs::error::kOutOfMemory));
}

// The COM surface a host relies on.

class EngineTest : public ::testing::Test {
 protected:
  // Brings the engine only as far as a host has it after creation: no site is set and InitNew has
  // not been called, so each test chooses that order itself. If an ASSERT fails here, googletest
  // skips the test body but still runs TearDown, which is why TearDown checks the pointers for
  // null.
  void SetUp() override {
    ASSERT_EQ(plat::CoInitializeEx(plat::ComApartment::kMultithreaded), plat::kSOk);
    ASSERT_EQ(plat::CoCreateInstance(plat::kClsidVbScript, nullptr, plat::kClsctxAll,
                                     plat::kIidIActiveScript, reinterpret_cast<void**>(&engine_)),
              plat::kSOk);
    // The parse interface comes with a reference of its own and is released separately from
    // engine_.
    ASSERT_EQ(
        engine_->QueryInterface(plat::kIidIActiveScriptParse, reinterpret_cast<void**>(&parse_)),
        plat::kSOk);
  }
  void TearDown() override {
    if (dispatch_ != nullptr) dispatch_->Release();
    if (parse_ != nullptr) parse_->Release();
    if (engine_ != nullptr) engine_->Release();
    // With the engine's interfaces released, only the fixture's own reference to the site may be
    // left. A higher count means that the engine did not give back a reference it took.
    EXPECT_EQ(site_.refs(), 1u);
    // Has to come last, after the objects created under this initialisation are released.
    plat::CoUninitialize();
  }

  // The 7 is the host's context value for the text; the engine hands it back with an error, where
  // a test looks for it. The exception record is only of interest without a site, because errors
  // go to the site once there is one.
  HResult Parse(const char16_t* text, std::uint32_t starting_line = 0,
                plat::ExcepInfo* exception = nullptr) {
    return parse_->ParseScriptText(text, nullptr, nullptr, nullptr, 7, starting_line,
                                   plat::SCRIPTTEXT_ISVISIBLE, nullptr, exception);
  }
  plat::DispId Id(const char16_t* name) {
    // Fetched on first use and kept for TearDown to release. Asking again would overwrite the
    // pointer and lose a reference, so a test that fetches the dispatch object itself stores it in
    // the same member.
    if (dispatch_ == nullptr) engine_->GetScriptDispatch(nullptr, &dispatch_);
    plat::DispId id = 0;
    dispatch_->GetIDsOfNames(plat::kIidNull, &name, 1, 0, &id);
    return id;
  }
  // Takes over the arguments and clears them after the call, so callers can pass freshly made
  // values and forget them. The result stays with the caller. The vector is handed on in the order
  // given, which makes no difference to the calls here, as they pass one argument at most.
  HResult Invoke(plat::DispId id, std::vector<plat::Variant> arguments, plat::Variant* result,
                 std::uint32_t* argument_error = nullptr) {
    plat::DispParams params{arguments.data(), nullptr, static_cast<std::uint32_t>(arguments.size()),
                            0};
    plat::ExcepInfo exception{};
    const HResult hr = dispatch_->Invoke(id, plat::kIidNull, 0, plat::DISPATCH_METHOD, &params,
                                         result, &exception, argument_error);
    // The record may own strings after a failed call, so it is cleared whatever the outcome.
    plat::ExcepInfoClear(&exception);
    for (auto& argument : arguments) plat::VariantClear(&argument);
    return hr;
  }

  // The engine keeps using the site after SetScriptSite. As a member it lives until after TearDown
  // has released the engine.
  RecordingSite site_;
  plat::IActiveScript* engine_ = nullptr;
  plat::IActiveScriptParse* parse_ = nullptr;
  plat::IDispatch* dispatch_ = nullptr;
};

// The lookup ignores letter case. An engine that is not provided gives the class string error,
// which differs from the invalid argument reported for a null name.
TEST(ScriptCom, FindsTheEngineClassByProgId) {
  plat::Guid clsid{};
  EXPECT_EQ(plat::CLSIDFromProgID(u"vbscript", &clsid), plat::kSOk);
  EXPECT_EQ(clsid, plat::kClsidVbScript);
  EXPECT_EQ(plat::CLSIDFromProgID(u"JScript", &clsid), plat::kCoEClassString);
  EXPECT_EQ(plat::CLSIDFromProgID(nullptr, &clsid), plat::kEInvalidArg);
}

TEST(ScriptCom, CreatesEnginesOnlyWhereComIsInitialised) {
  // Starts as a non-null pointer, its own address, so the null check below proves that a failed
  // creation clears the output.
  void* object = &object;
  EXPECT_EQ(plat::CoCreateInstance(plat::kClsidVbScript, nullptr, plat::kClsctxAll,
                                   plat::kIidIActiveScript, &object),
            plat::kCoENotInitialized);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(plat::CoInitializeEx(plat::ComApartment::kApartmentThreaded), plat::kSOk);
  int outer_storage = 0;
  // Not a real object, only a non-null address. The request must be refused for having an outer
  // object at all, without a call through this pointer.
  auto* outer = reinterpret_cast<plat::IUnknown*>(&outer_storage);
  EXPECT_EQ(plat::CoCreateInstance(plat::kClsidVbScript, outer, plat::kClsctxAll,
                                   plat::kIidIActiveScript, &object),
            plat::kClassENoAggregation);
  // An interface id serves here as a class id that is not registered.
  EXPECT_EQ(plat::CoCreateInstance(plat::kIidIDispatch, nullptr, plat::kClsctxAll,
                                   plat::kIidIActiveScript, &object),
            plat::kRegdbEClassNotReg);
  // Here the class is known but has no such interface: the engine uses a script site and does not
  // implement one.
  EXPECT_EQ(plat::CoCreateInstance(plat::kClsidVbScript, nullptr, plat::kClsctxAll,
                                   plat::kIidIActiveScriptSite, &object),
            plat::kENoInterface);
  EXPECT_EQ(object, nullptr);
  plat::CoUninitialize();
}

// Walks through a host's whole sequence and tries the wrong step at each stage. Parsing needs
// InitNew, the site and InitNew are accepted once each, and calls work only between the start and
// Close. Violations return kEUnexpected and leave the engine usable for the correct step that
// follows.
TEST_F(EngineTest, KeepsTheCallOrderOfAHost) {
  EXPECT_EQ(Parse(u"x = 1"), plat::kEUnexpected);  // before InitNew
  ASSERT_EQ(engine_->SetScriptSite(&site_), plat::kSOk);
  EXPECT_EQ(engine_->SetScriptSite(&site_), plat::kEUnexpected);
  ASSERT_EQ(parse_->InitNew(), plat::kSOk);
  EXPECT_EQ(parse_->InitNew(), plat::kEUnexpected);
  ASSERT_EQ(Parse(u"Function F(a): F = a * 2: End Function"), plat::kSOk);
  // Names can already be looked up before the start, and in any letter case; only the call has to
  // wait.
  const plat::DispId id = Id(u"f");
  plat::Variant result;
  EXPECT_EQ(Invoke(id, {LongArgument(2)}, &result), plat::kEUnexpected);  // not started
  ASSERT_EQ(engine_->SetScriptState(plat::SCRIPTSTATE_CONNECTED), plat::kSOk);
  ASSERT_EQ(Invoke(id, {LongArgument(21)}, &result), plat::kSOk);
  EXPECT_EQ(Describe(result), "I4:42");
  // By now one call has been refused and one completed. Equal counts show that every entry into
  // script code announced to the site was also ended.
  EXPECT_EQ(site_.enters, 2);
  EXPECT_EQ(site_.leaves, 2);
  ASSERT_EQ(engine_->Close(), plat::kSOk);
  // The dispatch pointer outlives Close and can still be called and released, but it no longer
  // runs anything.
  EXPECT_EQ(Invoke(id, {LongArgument(21)}, &result), plat::kEUnexpected);
  EXPECT_EQ(Parse(u"x = 1"), plat::kEUnexpected);
  // The refused calls leave no trace in the list of states, and going straight to connected does
  // not report a separate started state.
  const std::vector<plat::ScriptState> expected{
      plat::SCRIPTSTATE_INITIALIZED, plat::SCRIPTSTATE_CONNECTED, plat::SCRIPTSTATE_CLOSED};
  EXPECT_EQ(site_.states, expected);
}

// Within a script, assigning to a parameter changes the caller's variable. For a host's argument
// it must not: F appends to s and returns "ax", while the host's variant still holds "a".
TEST_F(EngineTest, TakesTheHostsArgumentsByValue) {
  ASSERT_EQ(engine_->SetScriptSite(&site_), plat::kSOk);
  ASSERT_EQ(parse_->InitNew(), plat::kSOk);
  ASSERT_EQ(Parse(u"Function F(s)\n s = s & \"x\"\n F = s\nEnd Function"), plat::kSOk);
  ASSERT_EQ(engine_->SetScriptState(plat::SCRIPTSTATE_CONNECTED), plat::kSOk);
  const plat::DispId id = Id(u"f");
  plat::Variant argument = BstrArgument(u"a");
  plat::DispParams params{&argument, nullptr, 1, 0};
  plat::Variant result;
  // Calls the dispatch object directly, because the fixture's Invoke clears its arguments and the
  // original could not be examined afterwards. Id has already filled dispatch_.
  ASSERT_EQ(dispatch_->Invoke(id, plat::kIidNull, 0, plat::DISPATCH_METHOD, &params, &result,
                              nullptr, nullptr),
            plat::kSOk);
  EXPECT_EQ(Describe(result), "BSTR:ax");
  EXPECT_EQ(Describe(argument), "BSTR:a");
  plat::VariantClear(&result);
  plat::VariantClear(&argument);
}

// Mistakes of the caller come back as result codes and do not reach the site, which hears about
// script errors only. The last line of the test checks that none was recorded.
TEST_F(EngineTest, AnswersUnknownNamesAndBadCallsWithoutScriptErrors) {
  ASSERT_EQ(engine_->SetScriptSite(&site_), plat::kSOk);
  ASSERT_EQ(parse_->InitNew(), plat::kSOk);
  ASSERT_EQ(Parse(u"Function F(a): F = a: End Function"), plat::kSOk);
  ASSERT_EQ(engine_->SetScriptState(plat::SCRIPTSTATE_CONNECTED), plat::kSOk);
  ASSERT_EQ(engine_->GetScriptDispatch(nullptr, &dispatch_), plat::kSOk);

  const char16_t* names[] = {u"Missing", u"a"};
  plat::DispId ids[2] = {0, 0};
  // A count of 1 means that only the first name is looked at, the one that does not exist.
  EXPECT_EQ(dispatch_->GetIDsOfNames(plat::kIidNull, names, 1, 0, ids), plat::kDispEUnknownName);
  EXPECT_EQ(ids[0], plat::DISPID_UNKNOWN);
  names[0] = u"F";
  // After the first name, further ones would name parameters of that member, which the engine does
  // not resolve even though F has an a. The call fails as a whole, yet the known name still
  // receives its id.
  EXPECT_EQ(dispatch_->GetIDsOfNames(plat::kIidNull, names, 2, 0, ids), plat::kDispEUnknownName);
  EXPECT_NE(ids[0], plat::DISPID_UNKNOWN);
  EXPECT_EQ(ids[1], plat::DISPID_UNKNOWN);
  EXPECT_EQ(dispatch_->GetIDsOfNames(plat::kIidIDispatch, names, 1, 0, ids),
            plat::kDispEUnknownInterface);

  // Comes from the lookup of two names above; the call refused for its interface id must have left
  // the array alone.
  const plat::DispId id = ids[0];
  plat::Variant result;
  EXPECT_EQ(Invoke(id, {}, &result), plat::kDispEBadParamCount);
  // F is the only procedure, so the next id belongs to nothing.
  EXPECT_EQ(Invoke(id + 1, {LongArgument(1)}, &result), plat::kDispEMemberNotFound);
  plat::Variant unsupported;
  plat::VariantInit(&unsupported);
  unsupported.vt = plat::VT_I4 | plat::VT_BYREF;
  // The 99 cannot be a valid index here. Finding 0 afterwards shows that the engine wrote the
  // position of the bad argument.
  std::uint32_t argument_error = 99;
  EXPECT_EQ(Invoke(id, {unsupported}, &result, &argument_error), plat::kDispETypeMismatch);
  EXPECT_EQ(argument_error, 0u);
  EXPECT_TRUE(site_.errors.empty());
}

TEST_F(EngineTest, CountsLinesFromTheStartingLineAndFillsTheRecordWithoutASite) {
  ASSERT_EQ(parse_->InitNew(), plat::kSOk);
  plat::ExcepInfo exception{};
  // Without a site there is nobody to report to, so the error itself is returned and the details
  // go into the record. The same text gives kScriptEReported further down, once a site is set.
  EXPECT_EQ(Parse(u"x = 1\ny = (", 10, &exception), Vbs(plat::vbs::error::kExpectedExpression));
  EXPECT_EQ(exception.scode, Vbs(plat::vbs::error::kExpectedExpression));
  ASSERT_NE(exception.bstrDescription, nullptr);
  EXPECT_EQ(std::u16string(exception.bstrDescription), u"Expected expression");
  plat::ExcepInfoClear(&exception);

  ASSERT_EQ(engine_->SetScriptSite(&site_), plat::kSOk);
  EXPECT_EQ(Parse(u"x = 1\ny = (", 10), plat::kScriptEReported);
  ASSERT_EQ(site_.errors.size(), 1u);
  // The starting line is added to the line within the text: 10 + 1. The position is not shifted;
  // "y = (" is five characters long, so 5 is its end.
  EXPECT_EQ(site_.errors[0].line, 11u);
  EXPECT_EQ(site_.errors[0].position, 5);
  EXPECT_EQ(site_.errors[0].context, 7u);
  // The failed text left nothing behind; the next one runs on its own.
  EXPECT_EQ(Parse(u"Function F: F = 3: End Function"), plat::kSOk);
  // The started state is enough for calling functions; connected is not required.
  EXPECT_EQ(engine_->SetScriptState(plat::SCRIPTSTATE_STARTED), plat::kSOk);
  plat::Variant result;
  EXPECT_EQ(Invoke(Id(u"F"), {}, &result), plat::kSOk);
  EXPECT_EQ(Describe(result), "I2:3");
}

// A text parsed before the start waits for it, while a later one runs during ParseScriptText, so
// its run-time errors are returned from there. That is why the division by zero makes Parse fail.
TEST_F(EngineTest, RunsTextsParsedAfterTheStartAtOnce) {
  ASSERT_EQ(engine_->SetScriptSite(&site_), plat::kSOk);
  ASSERT_EQ(parse_->InitNew(), plat::kSOk);
  ASSERT_EQ(Parse(u"Dim n: n = 1\nFunction F: F = n: End Function"), plat::kSOk);
  ASSERT_EQ(engine_->SetScriptState(plat::SCRIPTSTATE_CONNECTED), plat::kSOk);
  ASSERT_EQ(Parse(u"n = n + 10"), plat::kSOk);
  // Names are shared between texts, so a second F is refused and the first stays in place, as the
  // call below relies on.
  EXPECT_EQ(Parse(u"Function F: End Function"), plat::kScriptEReported);  // redefined
  EXPECT_EQ(Parse(u"n = n / 0"), plat::kScriptEReported);
  plat::Variant result;
  EXPECT_EQ(Invoke(Id(u"F"), {}, &result), plat::kSOk);
  // 1 from the first text plus 10 from the second. The failed division assigned nothing, so n
  // keeps its value.
  EXPECT_EQ(Describe(result), "I2:11");
  ASSERT_EQ(site_.errors.size(), 2u);
  EXPECT_EQ(site_.errors[0].code, Vbs(plat::vbs::error::kNameRedefined));
  EXPECT_EQ(site_.errors[1].code, Vbs(plat::vbs::error::kDivisionByZero));
}

// The length is stored with the text and does not depend on a terminator: the NUL in the middle
// counts, and another one follows after the three units.
TEST(ScriptAutomation, KeepsTextsWithTheirLength) {
  plat::Bstr text = plat::SysAllocStringLen(u"a\0b", 3);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(plat::SysStringLen(text), 3u);
  EXPECT_EQ(text[3], u'\0');
  plat::Variant original;
  plat::VariantInit(&original);
  original.vt = plat::VT_BSTR;
  original.bstrVal = text;
  plat::Variant copy;
  plat::VariantInit(&copy);
  ASSERT_EQ(plat::VariantCopy(&copy, &original), plat::kSOk);
  // The copy has its own text, so both variants are cleared separately. Sharing the pointer would
  // free it twice.
  EXPECT_NE(copy.bstrVal, text);
  EXPECT_EQ(std::u16string_view(copy.bstrVal, plat::SysStringLen(copy.bstrVal)),
            std::u16string_view(u"a\0b", 3));
  EXPECT_EQ(plat::VariantClear(&copy), plat::kSOk);
  EXPECT_EQ(copy.vt, plat::VT_EMPTY);
  plat::VariantClear(&original);
  // A null text is valid and means an empty one: it has length 0, and freeing it does nothing.
  EXPECT_EQ(plat::SysStringLen(nullptr), 0u);
  EXPECT_EQ(plat::SysAllocString(nullptr), nullptr);
  plat::SysFreeString(nullptr);
}

}  // namespace
}  // namespace zyk::test
