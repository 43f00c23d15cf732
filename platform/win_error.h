// Windows error numbers for the layers above: the platform layer keeps a per-thread "last
// error" in Windows numbering, and errno is translated in exactly one place.
#pragma once

#include <cstdint>

namespace win {

inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kTooManyOpenFiles = 4;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kInvalidData = 13;
inline constexpr std::uint32_t kNotSameDevice = 17;
inline constexpr std::uint32_t kWriteProtect = 19;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kHandleEof = 38;
inline constexpr std::uint32_t kBadNetPath = 53;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kBufferOverflow = 111;
inline constexpr std::uint32_t kDiskFull = 112;
inline constexpr std::uint32_t kInsufficientBuffer = 122;
inline constexpr std::uint32_t kInvalidName = 123;
inline constexpr std::uint32_t kModNotFound = 126;
inline constexpr std::uint32_t kProcNotFound = 127;
inline constexpr std::uint32_t kNegativeSeek = 131;
inline constexpr std::uint32_t kBadExeFormat = 193;
inline constexpr std::uint32_t kFilenameTooLong = 206;
inline constexpr std::uint32_t kFileTooLarge = 223;
inline constexpr std::uint32_t kNoData = 232;
inline constexpr std::uint32_t kMoreData = 234;
inline constexpr std::uint32_t kNoMoreItems = 259;
inline constexpr std::uint32_t kNoUnicodeTranslation = 1113;
inline constexpr std::uint32_t kIoDevice = 1117;
inline constexpr std::uint32_t kUnknownProduct = 1605;
inline constexpr std::uint32_t kUnknownProperty = 1608;
inline constexpr std::uint32_t kResourceDataNotFound = 1812;
inline constexpr std::uint32_t kResourceTypeNotFound = 1813;
inline constexpr std::uint32_t kResourceNameNotFound = 1814;
inline constexpr std::uint32_t kResourceLangNotFound = 1815;
inline constexpr std::uint32_t kCantResolveFilename = 1921;

// CryptoAPI provider errors (NTE_*), as HRESULT bit patterns.
inline constexpr std::uint32_t kNteBadHash = 0x80090002;
inline constexpr std::uint32_t kNteBadKey = 0x80090003;
inline constexpr std::uint32_t kNteBadLen = 0x80090004;
inline constexpr std::uint32_t kNteBadData = 0x80090005;
inline constexpr std::uint32_t kNteBadSignature = 0x80090006;
inline constexpr std::uint32_t kNteBadVer = 0x80090007;
inline constexpr std::uint32_t kNteBadAlgId = 0x80090008;
inline constexpr std::uint32_t kNteBadFlags = 0x80090009;
inline constexpr std::uint32_t kNteBadType = 0x8009000A;
inline constexpr std::uint32_t kNteBadKeyState = 0x8009000B;
inline constexpr std::uint32_t kNteBadHashState = 0x8009000C;
inline constexpr std::uint32_t kNteNoKey = 0x8009000D;
inline constexpr std::uint32_t kNteNoMemory = 0x8009000E;
inline constexpr std::uint32_t kNteBadProvType = 0x80090014;
inline constexpr std::uint32_t kNteBadKeyset = 0x80090016;
inline constexpr std::uint32_t kNteKeysetNotDef = 0x80090019;
inline constexpr std::uint32_t kNteFail = 0x80090020;

// The Windows number for an errno value. `parent_missing` tells ENOENT for a missing
// folder (3) from a missing file (2).
std::uint32_t FromErrno(int error, bool parent_missing = false);

// The calling thread's last error, as GetLastError / SetLastError keep it.
std::uint32_t GetLastError();
void SetLastError(std::uint32_t error);
// SetLastError(FromErrno(error)) and return the number.
std::uint32_t SetLastErrorFromErrno(int error, bool parent_missing = false);

}  // namespace win
