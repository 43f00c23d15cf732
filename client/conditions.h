// Targeting conditions: whether an item's condition (a keyword, an operator and up to three
// texts) holds on this machine, and the folder keywords of item and file paths.
//
// The evaluator reports no errors: whatever it cannot establish (a registry key or value, a
// file, the installer database, a folder, a conversion, an allocation) is a non-match, 0.
// The one exception is PATCH, which matches when the patches cannot be enumerated. Registry
// reads touch only the emulated registry; file probes open read-only, existing files only,
// never follow a symbolic link, never block and accept regular files only. Since they only
// read, their paths may hold ".." components.
//
// Keywords (exact, case-sensitive) and what they read:
//   REGEXISTS       op 5 / 6: the key first opens / does not open
//   REGVALUE        value second of key first against third (numbers or text by type;
//                   REG_DWORD_BIG_ENDIAN data most significant byte first, the others least)
//   PATCH           no operator: 0 when the product has the patch first, else 1
//   PRODUCT-CHECK   op 5 / 6: product first (with version second) installed / not
//   FILEEXISTS      op 5 / 6: the file first (folder keyword expanded) opens / does not
//   FILEDATE        op 101 / 103: the file's creation date against second, "mm/dd/yyyy"
//   FILEVERSION     op 1 / 9 / 11: the file first's fixed version against second, "a.b.c.d"
//   PROFILE         profile attribute first/second against third
//   M-PLATFORM, M-ARCH   "WIN64" against first
//   LOCALE          the system locale text ("ENU_USA") against first
//   PERCENTAGE      no operator: the product's segment at most the threshold second
//
// Key paths begin with a root, compared exactly on its own length: "HKCR", "HKCU", "HKLM",
// "HKU"; then "\" and the subkey. "HKPD" and "HKCC" are roots of hives the emulated
// registry does not have: their keys never open, like missing keys.
#pragma once

#include <cstdint>

struct ErrorRecord;
struct Product;
struct UpdateClient;

// Operators.
namespace cond_op {
inline constexpr std::uint32_t kEqual = 1;
inline constexpr std::uint32_t kBeginsWith = 2;
inline constexpr std::uint32_t kNotContains = 3;
inline constexpr std::uint32_t kContains = 4;
inline constexpr std::uint32_t kExists = 5;
inline constexpr std::uint32_t kNotExists = 6;
inline constexpr std::uint32_t kNoMeaning = 7;  // never matches
inline constexpr std::uint32_t kNotEqual = 8;
inline constexpr std::uint32_t kNumberGreater = 9;
inline constexpr std::uint32_t kNumberGreaterOrEqual = 10;
inline constexpr std::uint32_t kNumberLess = 11;
inline constexpr std::uint32_t kNumberLessOrEqual = 12;
inline constexpr std::uint32_t kTextGreater = 13;
inline constexpr std::uint32_t kTextGreaterOrEqual = 14;
inline constexpr std::uint32_t kTextLess = 15;
inline constexpr std::uint32_t kTextLessOrEqual = 16;
inline constexpr std::uint32_t kOnOrBefore = 101;  // FILEDATE
inline constexpr std::uint32_t kSameDay = 103;     // FILEDATE
}  // namespace cond_op

// Reads the profile attribute `group`/`name` of the product being evaluated: 1 with a new
// text in *out (tracked heap, the caller's), 0 with *out null when it is missing, deleted or
// unreadable. It records nothing anywhere: to the condition a failed read is an absent value.
using CondProfileRead = int (*)(void* context, const char* group, const char* name, char** out);

// What a condition is evaluated against: the product's facts, read by the caller. A null
// text means that the read failed, and every condition is then a non-match.
struct CondFacts {
  const char* platform;          // the product's platform; only "WIN32" and "WIN64" can match
  const char* product_code;      // PATCH enumerates this product's patches
  const char* segment;           // the profile attribute Default/SEGMENT, for PERCENTAGE
  CondProfileRead read_profile;  // for PROFILE; null: every attribute is absent
  void* profile_context;
  // The system locale text for LOCALE, read once for many conditions; null: each LOCALE
  // condition reads it.
  const char* locale;
};

// 1 when the condition holds for `facts`, else 0.
int CondEvaluateFacts(const CondFacts* facts, const char* keyword, std::uint32_t op,
                      const char* first, const char* second, const char* third);

// The condition against `product` and its profile: reads the product's platform
// (ProductGetPlatform), its profile attribute Default/SEGMENT (ProfileGetAttribute with
// `product` and `client`) and its code (ProductGetCode), then evaluates as
// CondEvaluateFacts with PROFILE read through ProfileGetAttribute(product, client, ...). One
// of those three reads that fails makes the result 0 and leaves its codes in `err`; nothing
// else is recorded there.
// Defined together with the product and profile components, which lie below this one.
int CondEvaluate(const char* keyword, std::uint32_t op, const char* first, const char* second,
                 const char* third, Product* product, UpdateClient* client, ErrorRecord* err);

// The comparison most keywords use; 1 for a match. An absent `actual` matches only a present
// `expected` under operators 3, 6 and 8; an absent `expected` never matches. Both texts are
// upper-cased (UTF-16 unit by unit) first; a text that is not valid UTF-8 never matches.
// Operators 9-12 compare numbers and match only when both sides are numeric: after blanks
// and tabs, an optional sign and decimal digits only (a sign alone reads as 0, a text of
// only blanks is not numeric); values beyond the signed 32-bit range stop at its limits.
// Operators 13-16 compare the upper-cased texts byte by byte; 5, 6, 7 and others never match.
int CondCompareText(std::uint32_t op, const char* actual, const char* expected);

// The longest folder keyword, and the room a resolved folder has in UTF-8 with its NUL.
inline constexpr std::uint32_t kFolderKeywordMax = 128;
inline constexpr std::uint32_t kFolderTextCapacity = 257;

// The folder a keyword names, as UTF-8 into `folder` (kFolderTextCapacity bytes): WINSYSDIR
// the system folder (at most 256 characters), WINDIR the Windows folder, PROGRAMFILES and
// COMMONFILES the 32-bit program folders for the platforms "WIN32", "win32" and "Win32" and
// the native ones otherwise, TARGETDIR the session's storage directory. 0 for any other
// keyword (exact, case-sensitive), a folder that is unset (the Windows folders always are on
// this system unless set up) or too long, and TARGETDIR without a storage directory.
// Nothing is recorded in `err`.
int ResolveFolderKeyword(const char* keyword, const char* platform, char* folder, ErrorRecord* err);

// `path` with its first folder keyword ("<WINDIR>") replaced by the folder, as a new text
// (tracked heap) in *out; a path without "<" comes back as a copy. 0 with *out null for a
// missing path or out slot, a "<" without a ">" after it, a keyword longer than
// kFolderKeywordMax or one that does not resolve. Later keywords stay as they are. Only a
// failed allocation is recorded in `err`.
int ExpandFolderMacro(const char* path, const char* platform, char** out, ErrorRecord* err);

// ExpandFolderMacro for paths that come from the server: the item layer hands the result to
// the application, which writes there, so a result with a ".." component (between "\" or "/"
// separators, or at either end) is refused as well (0, *out null, nothing recorded).
int ExpandPathMacros(const char* path, const char* platform, char** out, ErrorRecord* err);
