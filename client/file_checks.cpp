#include "client/file_checks.h"

#include <cstdint>
#include <cstring>

#include "client/file_signature.h"
#include "client/sync_manifest.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/hex_digits.h"
#include "services/core/program_launch.h"
#include "services/core/text.h"
#include "services/crypto/crypto_context.h"
#include "services/crypto/default_providers.h"
#include "services/store/current_session.h"
#include "services/store/store_io.h"

namespace {

constexpr std::uint16_t kItemUnit = 0x2006;
constexpr std::uint16_t kDigestUnit = 0x2005;

constexpr std::uint32_t kNotManifestItem = 0x60000009;

// Item check.
constexpr std::uint16_t kLineSha1Mismatch = 759;
constexpr std::uint16_t kLineSha1Length = 770;
constexpr std::uint16_t kLineSha1Empty = 775;
constexpr std::uint16_t kLineMd5Mismatch = 863;
constexpr std::uint16_t kLineMd5Length = 874;
constexpr std::uint16_t kLineMd5Empty = 879;
constexpr std::uint16_t kLineVerifyArgument = 908;
constexpr std::uint16_t kLineSignature = 949;
constexpr std::uint16_t kLineUnknownKind = 956;
constexpr std::uint16_t kLineNoExpected = 965;
// Binary digest check.
constexpr std::uint16_t kLineDigestLength = 64;
constexpr std::uint16_t kLineDigestEmpty = 108;
constexpr std::uint16_t kLineDigestMismatch = 116;
constexpr std::uint16_t kLineDigestArgument = 235;
constexpr std::uint16_t kLineDigestKind = 247;
// Manifest and installer.
constexpr std::uint16_t kLineManifestArgument = 649;
constexpr std::uint16_t kLineManifestType = 676;
constexpr std::uint16_t kLineInstallerArgument = 1101;

constexpr std::int32_t kTypeNoInstaller = 10;
constexpr std::int32_t kTypeManifest = 11;

constexpr std::uint32_t kPieceSize = 1024;
constexpr std::uint32_t kMaxDigestLength = 20;

constexpr char kNotSigned[] = "not signed";
constexpr char kSha1[] = "sha1";
constexpr char kMd5[] = "md5";
constexpr char kSigned[] = "signed";

// The digest `name` of the file at `path`, read in pieces through the session's table, into
// `out` (room for the digest's length). An empty file is 0x7000001e at `empty_line`.
int DigestOfFile(const char* path, const char* name, std::uint16_t unit, std::uint16_t empty_line,
                 std::uint8_t* out, ErrorRecord* err) {
  StoreIoTable table{};
  if (!SessionSelectStoreIoTable(&table, err)) return 0;
  StoreHandle file = nullptr;
  if (!table.open_existing_by_name(&file, store_type::kUpdateFile, "", path, err)) return 0;
  CryptoContext* context = nullptr;
  CryptoDigest* digest = nullptr;
  std::uint32_t size = 0;
  int result = table.size(file, &size, err);
  if (result && size == 0) result = ErrSet(err, err::kSignatureInvalid, 0, unit, empty_line);
  if (result) {
    result = table.seek(file, 0, kSeekStart, err) && CryptoCtxCreate(&context, err) &&
             CryptoDigestCreate(context, &digest, name, err);
  }
  std::uint8_t piece[kPieceSize];
  for (std::uint32_t done = 0; result && done < size;) {
    const std::uint32_t count = size - done < kPieceSize ? size - done : kPieceSize;
    result = table.read(file, piece, count, err) && CryptoDigestUpdate(digest, piece, count, err);
    done += count;
  }
  if (result) result = CryptoDigestFinal(digest, out, err);
  void* object = digest;
  CryptoObjectRelease(&object);
  CryptoCtxDestroy(&context, nullptr);
  table.close(&file, nullptr);
  return result;
}

// The hexadecimal digest check of an item: `hex` holds two digits per byte of the digest.
int MatchesHex(const char* path, const char* hex, const char* digest_name, std::uint32_t length,
               std::uint16_t length_line, std::uint16_t empty_line, std::uint16_t mismatch_line,
               ErrorRecord* err) {
  if (PlatStrLen(hex) != 2 * length) {
    return ErrSet(err, err::kSignatureInvalid, 0, kItemUnit, length_line);
  }
  std::uint8_t expected[kMaxDigestLength];
  for (std::uint32_t i = 0; i < length; ++i) {
    expected[i] = static_cast<std::uint8_t>(PlatStrToIntN(hex + 2 * i, 2, 16));
  }
  std::uint8_t actual[kMaxDigestLength];
  if (DigestOfFile(path, digest_name, kItemUnit, empty_line, actual, err) &&
      std::memcmp(actual, expected, length) == 0) {
    return 1;
  }
  return ErrSet(err, err::kSignatureInvalid, 0, kItemUnit, mismatch_line);
}

bool TypeIs(const char* item_type, std::int32_t type) {
  return item_type != nullptr && PlatStrToInt(item_type, 10) == type;
}

}  // namespace

int ItemVerifyFile(const char* signature_kind, const char* expected, const char* path,
                   ErrorRecord* err) {
  ErrClear(err);
  if (path == nullptr) return ErrSet(err, err::kBadParameter, 0, kItemUnit, kLineVerifyArgument);
  if (signature_kind == nullptr) return 0;
  if (PlatStrCmp(signature_kind, kNotSigned) == 0) return 1;
  if (expected == nullptr) {
    return ErrSet(err, err::kSignatureInvalid, 0, kItemUnit, kLineNoExpected);
  }
  if (PlatStrCmp(signature_kind, kSha1) == 0) {
    return MatchesHex(path, expected, "SHA1", 20, kLineSha1Length, kLineSha1Empty,
                      kLineSha1Mismatch, err);
  }
  if (PlatStrCmp(signature_kind, kMd5) == 0) {
    return MatchesHex(path, expected, "MD5", 16, kLineMd5Length, kLineMd5Empty, kLineMd5Mismatch,
                      err);
  }
  if (PlatStrCmp(signature_kind, kSigned) == 0) {
    if (VerifyFileSignature(path) && SignerNameMatches(path, expected)) return 1;
    return ErrSet(err, err::kSignatureInvalid, 0, kItemUnit, kLineSignature);
  }
  return ErrSet(err, err::kSignatureInvalid, 0, kItemUnit, kLineUnknownKind);
}

int UpdateFileMatchesDigest(UpdateClient* client, Product* product, const char* path,
                            std::uint32_t kind, std::uint32_t length, const std::uint8_t* digest,
                            ErrorRecord* err) {
  ErrClear(err);
  if (client == nullptr || product == nullptr || path == nullptr || digest == nullptr ||
      length == 0) {
    return ErrSet(err, err::kBadParameter, 0, kDigestUnit, kLineDigestArgument);
  }
  const char* name = nullptr;
  std::uint32_t expected_length = 0;
  if (kind == kDigestKindSha1) {
    name = "SHA1";
    expected_length = 20;
  } else if (kind == kDigestKindMd5) {
    name = "MD5";
    expected_length = 16;
  } else {
    return ErrSet(err, err::kBadParameter, 0, kDigestUnit, kLineDigestKind);
  }
  if (length != expected_length) {
    return ErrSet(err, err::kSignatureInvalid, 0, kDigestUnit, kLineDigestLength);
  }
  std::uint8_t actual[kMaxDigestLength];
  if (DigestOfFile(path, name, kDigestUnit, kLineDigestEmpty, actual, err) &&
      std::memcmp(actual, digest, length) == 0) {
    return 1;
  }
  ErrSet(err, err::kSignatureInvalid, 0, kDigestUnit, kLineDigestMismatch);
  StoreIoTable table{};
  if (SessionSelectStoreIoTable(&table, nullptr) && table.remove_by_name != nullptr) {
    table.remove_by_name(store_type::kUpdateFile, "", path, nullptr, err);
  }
  return 0;
}

int ItemRunInstaller(const char* item_type, const char* program, const char* arguments,
                     std::uint32_t* outcome, ErrorRecord* err) {
  ErrClear(err);
  if (program == nullptr || outcome == nullptr) {
    return ErrSet(err, err::kBadParameter, 0, kItemUnit, kLineInstallerArgument);
  }
  if (TypeIs(item_type, kTypeNoInstaller)) return 1;
  std::uint32_t exit_code = 0;
  if (!PlatRunProgramAndWait(program, arguments, &exit_code, err)) {
    *outcome = kInstallerNotStarted;
    return 0;
  }
  *outcome = exit_code == 0 ? kInstallerSucceeded : exit_code;
  return 1;
}

int ItemLoadManifest(const char* item_type, SyncManifest** held, const char* path,
                     std::uint32_t* count, const ByteBuffer** total, ErrorRecord* err) {
  ErrClear(err);
  if (held == nullptr || path == nullptr || count == nullptr || total == nullptr) {
    return ErrSet(err, err::kBadParameter, 0, kItemUnit, kLineManifestArgument);
  }
  *count = 0;
  *total = nullptr;
  if (!TypeIs(item_type, kTypeManifest)) {
    return ErrSet(err, kNotManifestItem, 0, kItemUnit, kLineManifestType);
  }
  SyncManifestFree(held);
  if (!SyncManifestLoad(path, held, err)) return 0;
  *count = (*held)->entry_count;
  *total = (*held)->total_size;
  return 1;
}
