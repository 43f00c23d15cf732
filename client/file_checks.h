// What the client does with the files an item offers once the application has downloaded
// them: checks a file against the item's digest or publisher signature, checks manifest
// entries by digest, loads an item's manifest, launches the installer and builds the status
// report that tells the server how the item fared. The client downloads nothing itself.
//
// The item operations find their item and hand its texts here, so that these steps take only
// the properties they read. Errors carry unit 0x2006, those of UpdateFileMatchesDigest unit
// 0x2005. Every function clears the record on entry and returns 1 or 0.
//
// Digests read the file through the session's store table, opened by name (store type 7, the
// path as the name) for reading only: a missing file is the check's failure and nothing is
// created. A session without a storage directory reads its memory files, which hold no
// downloads, so its digest checks fail. The signature check reads the file itself, also
// read-only (platform/trust.h).
#pragma once

#include <cstdint>

struct ByteBuffer;
struct ErrorRecord;
struct Product;
struct SyncManifest;
struct UpdateClient;

// Outcomes of the installer launch.
inline constexpr std::uint32_t kInstallerSucceeded = 16384;
inline constexpr std::uint32_t kInstallerNotStarted = 16393;

// Checks the file at `path` against an item whose signature kind (property 20) and expected
// value (property 21) are given:
// - no kind: 0 without an error; "not signed": 1, nothing is read;
// - no expected value: 0x7000001e (line 965);
// - "sha1" / "md5": the expected value must have 40 / 32 characters (0x7000001e, lines 770 /
//   874), read as hexadecimal byte pairs (a character that is no hex digit counts as 0); the
//   file must not be empty (775 / 879) and its digest must equal them (759 / 863); an error
//   of the file table (the file cannot be opened or read) is kept as the first error;
// - "signed": the file's publisher signature must be valid and trusted and its signer's
//   display name must equal the expected value (0x7000001e, line 949); a failed verification
//   writes its one line to the standard output;
// - any other kind: 0x7000001e (line 956).
// A missing path is 0x70000001 (line 908).
int ItemVerifyFile(const char* signature_kind, const char* expected, const char* path,
                   ErrorRecord* err);

// 1 when the file's digest of `kind` (kDigestKindMd5 or kDigestKindSha1, sync_manifest.h)
// equals the `length` bytes of `digest`. Client and product are required, as are the path, a
// digest and a non-zero length (0x70000001, line 235); another kind is 0x70000001 (line 247);
// a length other than 16 for MD5 or 20 for SHA-1 is 0x7000001e (line 64). When the file is
// empty (0x7000001e, line 108), cannot be opened or digested, or its digest differs, the call
// fails with 0x7000001e (line 116) unless an earlier error is recorded, and the file is
// deleted through the table's delete by name.
int UpdateFileMatchesDigest(UpdateClient* client, Product* product, const char* path,
                            std::uint32_t kind, std::uint32_t length, const std::uint8_t* digest,
                            ErrorRecord* err);

// Launches the installer of an item whose type text (property 12) is given. An item of type
// 10 has none: 1 and *outcome left alone. Otherwise the program is started (arguments may be
// null) in its own folder and waited for: 1 with its exit code as *outcome, 16384 for an exit
// code of 0; a program that cannot be started is 0 with the launcher's error (0x730000a9 with
// the Windows error) and *outcome 16393. A missing program or outcome is 0x70000001 (line 1101).
int ItemRunInstaller(const char* item_type, const char* program, const char* arguments,
                     std::uint32_t* outcome, ErrorRecord* err);

// Loads the manifest at `path` for an item whose type text (property 12) is given and whose
// manifest is *held: *count is 0 first; the type must read as 11 (0x60000009, line 676); the
// manifest held is freed and the new one (SyncManifestLoad) put in its place, with its entry
// count and its total size (owned by the manifest, may be null) handed out. On failure *held
// is null. Missing arguments are 0x70000001 (line 649).
int ItemLoadManifest(const char* item_type, SyncManifest** held, const char* path,
                     std::uint32_t* count, const ByteBuffer** total, ErrorRecord* err);
