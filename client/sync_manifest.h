// File-synchronisation manifests (unit 0x2006): the text file an item of type 11 names, the
// files it lists with their sizes and digests. An item owns its manifest.
//
// The text: lines separated by LF, a CR at a line's end dropped; a line that is empty or
// begins with CR, '#' or ';' is not significant. The first significant line is exactly
// "1.0"; every further one is an entry of fields separated by ';', by position: path
// (blanks and tabs around it removed), size (decimal, of any length), digest kind ("sha1" or
// "md5"), digest (hexadecimal, 40 or 32 digits of either case), flag ("yes" sets it), extra
// text. An empty field keeps its position; fields after the sixth are ignored.
//
// Paths come from the server and the application writes files there, so a path with a ".."
// component is refused. A size whose value needs more than 16 bytes (above 2^128 - 1) is
// refused too, so the total of any number of entries fits in 21 bytes.
#pragma once

#include <cstdint>

struct ByteBuffer;
struct ErrorRecord;

// Digest kinds of manifest entries and of UpdateFileMatchesDigest.
inline constexpr std::uint32_t kDigestKindMd5 = 0;
inline constexpr std::uint32_t kDigestKindSha1 = 1;

// The longest entry size, in bytes of its big-endian value.
inline constexpr std::uint32_t kManifestSizeBytesMax = 16;

struct SyncManifestEntry {
  char* path;                 // owned; null when the entry has none
  ByteBuffer* size;           // owned: big-endian, minimal length; one zero byte for a size
                              // that is not decimal digits; null when the field is empty
  std::uint32_t digest_kind;  // kDigestKind...; MD5 when the field is empty
  std::uint8_t* digest;       // owned: 16 or 20 bytes, or null
  std::uint32_t digest_length;
  std::uint32_t flag;  // 1 for "yes"
  char* extra;         // owned or null
};

struct SyncManifest {
  ByteBuffer* total_size;  // owned: the sum of the entry sizes as above; null when none was read
  std::uint32_t entry_count;
  std::uint32_t capacity;       // grows by 10
  SyncManifestEntry** entries;  // owned, with the entries
};

// Reads a manifest from `text` (up to `length` bytes or its first NUL). Failures:
// 0x6000000a (line 493) when the first significant line is not "1.0" or there is none;
// 0x6000000b for a digest kind other than "sha1"/"md5" (541), a digest of the wrong length
// for its kind (563), a line without any field, an SHA-1 entry without digest or a failed
// copy (616), a path with a ".." component (617), or a size above kManifestSizeBytesMax
// bytes (618). *out is null first and stays null on failure; nothing built is kept. The
// record is not cleared.
int SyncManifestParse(const char* text, std::uint32_t length, SyncManifest** out, ErrorRecord* err);
// Reads the file at `path` through the session's store table (opened by name, store type 7, for
// reading only; a missing file is not created) and parses it. A file that cannot be opened,
// sized or held in memory is 0x6000000b (line 623), a failed read 0x6000000b (line 461),
// each with the failed call's sub-code.
int SyncManifestLoad(const char* path, SyncManifest** out, ErrorRecord* err);
// Frees the manifest with its entries and nulls *manifest; null is ignored.
void SyncManifestFree(SyncManifest** manifest);

// The entry readers. Without a manifest they return 0 and record nothing; out pointers may
// not be null (0x70000001 at the given line).
//
// A copy of entry `index`'s path and its size (owned by the entry, may be null): 0 without
// error when the index is not below the count or the entry has no path (line 703).
int SyncManifestGetEntryPath(const SyncManifest* manifest, std::uint32_t index, char** path,
                             const ByteBuffer** size, ErrorRecord* err);
// Kind, length and a new copy of the digest (null when the entry has none); when the index is
// not below the count or the entry has no path: 1 with the outs untouched (line 751).
int SyncManifestGetEntryDigest(const SyncManifest* manifest, std::uint32_t index,
                               std::uint32_t* kind, std::uint32_t* length, std::uint8_t** digest,
                               ErrorRecord* err);
// The flag and a copy of the entry's extra text, else of `fallback` (the item's own text, may
// be null); 1 with nothing written when the index is out of range, and with only the flag
// when neither text exists (line 801).
int SyncManifestGetEntryExtra(const SyncManifest* manifest, std::uint32_t index,
                              const char* fallback, std::uint32_t* flag, char** extra,
                              ErrorRecord* err);
