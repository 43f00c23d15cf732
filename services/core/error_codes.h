// Error codes and source units shared by the plain-function layers. A location is
// unit << 16 | line; the line ids are fixed by each component and written at the call.
#pragma once

#include <cstdint>

namespace err {

// Public errors of the services.
inline constexpr std::uint32_t kBadParameter = 0x70000001;
inline constexpr std::uint32_t kBufferTooSmallPublic = 0x70000002;
inline constexpr std::uint32_t kCalloutNoInfo = 0x70000003;
inline constexpr std::uint32_t kDataCorrupt = 0x70000004;
inline constexpr std::uint32_t kDataSize = 0x70000006;
inline constexpr std::uint32_t kIdentityVersion = 0x70000010;
inline constexpr std::uint32_t kItemWrongType = 0x70000013;
inline constexpr std::uint32_t kIndexOutOfBounds = 0x70000014;
inline constexpr std::uint32_t kKeyExists = 0x70000015;
inline constexpr std::uint32_t kKeyNotFound = 0x70000016;
inline constexpr std::uint32_t kSignatureInvalid = 0x7000001E;
inline constexpr std::uint32_t kSignatureType = 0x7000001F;
inline constexpr std::uint32_t kDataVersion = 0x7000002F;
inline constexpr std::uint32_t kInUse = 0x70000031;
inline constexpr std::uint32_t kKeyRevisionMissing = 0x70000033;
inline constexpr std::uint32_t kCalloutBadCode = 0x70000041;
inline constexpr std::uint32_t kCalloutBadUnit = 0x70000042;

// Internal errors.
inline constexpr std::uint32_t kInternalArgument = 0x72000003;
inline constexpr std::uint32_t kCryptoProvider = 0x7200002B;
inline constexpr std::uint32_t kNoSuchAlgorithm = 0x7200002E;
inline constexpr std::uint32_t kAesKeySize = 0x7200002F;
inline constexpr std::uint32_t kCipherFailed = 0x72000031;
inline constexpr std::uint32_t kDigestFailed = 0x72000032;
inline constexpr std::uint32_t kHmacFailed = 0x72000033;
inline constexpr std::uint32_t kCipherNotReady = 0x72000034;
inline constexpr std::uint32_t kKeyUnwrap = 0x72000035;
inline constexpr std::uint32_t kEcbLength = 0x72000036;
inline constexpr std::uint32_t kEcdsaCurve = 0x72000039;
inline constexpr std::uint32_t kEcdsaCreate = 0x7200003A;
inline constexpr std::uint32_t kEcdsaUpdate = 0x7200003B;
inline constexpr std::uint32_t kRemoveIndex = 0x7200003D;
inline constexpr std::uint32_t kBufferTooSmall = 0x72000040;
inline constexpr std::uint32_t kUnknownValueType = 0x72000041;
inline constexpr std::uint32_t kMessageSerialize = 0x72000042;
inline constexpr std::uint32_t kSignatureAlgorithm = 0x72000052;
inline constexpr std::uint32_t kSignerKeyLength = 0x72000053;
inline constexpr std::uint32_t kSignatureRoom = 0x72000054;
inline constexpr std::uint32_t kEcdsaSigner = 0x72000055;
inline constexpr std::uint32_t kExtraCheckUnsupported = 0x72000058;
inline constexpr std::uint32_t kDerMalformed = 0x7200005A;
inline constexpr std::uint32_t kKeyKind = 0x7200005B;
inline constexpr std::uint32_t kRsaCallFailed = 0x7200005C;
inline constexpr std::uint32_t kElementValueSet = 0x7200005D;
inline constexpr std::uint32_t kTextConversion = 0x7200007B;
inline constexpr std::uint32_t kNoActiveContext = 0x7200007C;
inline constexpr std::uint32_t kNoStorePath = 0x72000086;

// Platform-callout errors.
inline constexpr std::uint32_t kUnexpectedEnum = 0x73000002;
inline constexpr std::uint32_t kOutOfMemory = 0x73000021;
inline constexpr std::uint32_t kFileOpen = 0x73000041;
inline constexpr std::uint32_t kFileClose = 0x73000042;
inline constexpr std::uint32_t kFileSeek = 0x73000043;
inline constexpr std::uint32_t kFileTell = 0x73000044;
inline constexpr std::uint32_t kFileRead = 0x73000045;
inline constexpr std::uint32_t kFileWrite = 0x73000046;
inline constexpr std::uint32_t kFileFlush = 0x73000047;
inline constexpr std::uint32_t kFileSize = 0x73000048;
inline constexpr std::uint32_t kFileResize = 0x73000049;
inline constexpr std::uint32_t kFileDelete = 0x7300004A;
inline constexpr std::uint32_t kFileRename = 0x7300004D;
inline constexpr std::uint32_t kFileAttributes = 0x7300004E;
inline constexpr std::uint32_t kPathGeneration = 0x73000071;
inline constexpr std::uint32_t kDeviceNotPresent = 0x73000092;
inline constexpr std::uint32_t kDeviceNotSupported = 0x73000093;
inline constexpr std::uint32_t kExecutionFailure = 0x730000A9;
inline constexpr std::uint32_t kScriptCondition = 0x730000AA;

// Family bounds that the class tests and the held-error rule rely on.
inline constexpr std::uint32_t kPublicFirst = 0x70000001;
inline constexpr std::uint32_t kPublicLast = 0x72000000;
inline constexpr std::uint32_t kClientFirst = 0x60000001;
inline constexpr std::uint32_t kClientLast = 0x60000013;
inline constexpr std::uint32_t kInternalFirst = 0x72000002;
inline constexpr std::uint32_t kInternalLast = 0x7200008D;
inline constexpr std::uint32_t kCalloutBits = 0x73000000;
inline constexpr std::uint16_t kCalloutUnitBit = 0x4000;

}  // namespace err

// Source units: the high half of an error location.
namespace unit {

inline constexpr std::uint16_t kMemory = 6;
inline constexpr std::uint16_t kIdentity = 11;
inline constexpr std::uint16_t kCrypto = 13;
inline constexpr std::uint16_t kHostIdValue = 17;
inline constexpr std::uint16_t kEcdsaVerifier = 23;
inline constexpr std::uint16_t kMessage = 25;
inline constexpr std::uint16_t kPtrArray = 26;
inline constexpr std::uint16_t kMessageSignature = 28;
inline constexpr std::uint16_t kText = 33;
inline constexpr std::uint16_t kVersionElem = 34;
inline constexpr std::uint16_t kDict = 35;
inline constexpr std::uint16_t kServerErrorFill = 37;
inline constexpr std::uint16_t kEcdsaSigner = 64;
inline constexpr std::uint16_t kRsaVerifier = 79;
inline constexpr std::uint16_t kRsaSigner = 80;
inline constexpr std::uint16_t kByteBuffer = 124;
inline constexpr std::uint16_t kSignatureDispatch = 135;
inline constexpr std::uint16_t kSessionContext = 138;
inline constexpr std::uint16_t kStorePaths = 139;
inline constexpr std::uint16_t kHostIdProvider = 140;
inline constexpr std::uint16_t kBigEndian = 143;
inline constexpr std::uint16_t kServerErrorDetail = 176;
inline constexpr std::uint16_t kServerErrorList = 177;
inline constexpr std::uint16_t kElementReader = 185;
inline constexpr std::uint16_t kClient = 0x2000;
inline constexpr std::uint16_t kProduct =
    0x2001;  // also the request envelope and the UTC time text
inline constexpr std::uint16_t kProfile = 0x2002;
inline constexpr std::uint16_t kUsageData = 0x2003;
inline constexpr std::uint16_t kScriptSite = 0x2006;  // errors a script reported
inline constexpr std::uint16_t kUploads = 0x2009;
inline constexpr std::uint16_t kDictApi = 0x200A;
inline constexpr std::uint16_t kScriptCondition = 0x200B;
inline constexpr std::uint16_t kHostIdPlatform = 0x4004;
inline constexpr std::uint16_t kHeap = 0x4005;
inline constexpr std::uint16_t kStorePathBuild = 0x4006;
inline constexpr std::uint16_t kStoreIo = 0x4007;
inline constexpr std::uint16_t kXmlStorage = 0x400A;
inline constexpr std::uint16_t kLaunch = 0x400B;
inline constexpr std::uint16_t kScriptEngine = 0x400C;
}  // namespace unit
