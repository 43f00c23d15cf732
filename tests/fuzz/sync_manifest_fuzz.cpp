// libFuzzer target for the file-synchronisation manifest reader: any bytes are read as a
// manifest. A refusal is one of the manifest's two codes and leaves nothing; an accepted
// manifest has no path with a ".." component, digests that fit their kinds, sizes of at most
// 16 bytes and a total that is their sum; the entry readers hand out copies of what the
// entries hold; every input gives back all the memory it took.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "client/sync_manifest.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

bool HasParentComponent(std::string_view path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (path.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

// a += b, both big-endian, a kept at its minimal length.
void AddBigEndian(std::vector<std::uint8_t>& a, const std::uint8_t* b, std::uint32_t length) {
  if (a.size() < length) a.insert(a.begin(), length - a.size(), 0);
  unsigned carry = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t from_end = i + 1;
    unsigned sum = a[a.size() - from_end] + carry;
    if (from_end <= length) sum += b[length - from_end];
    a[a.size() - from_end] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  if (carry != 0) a.insert(a.begin(), static_cast<std::uint8_t>(carry));
  while (a.size() > 1 && a[0] == 0) a.erase(a.begin());
}

void CheckEntries(const SyncManifest* manifest, ErrorRecord* err) {
  Check(manifest->entry_count <= manifest->capacity);
  std::vector<std::uint8_t> sum;
  bool any_size = false;
  for (std::uint32_t i = 0; i < manifest->entry_count; ++i) {
    const SyncManifestEntry* entry = manifest->entries[i];
    Check(entry != nullptr);
    Check(entry->path == nullptr || (entry->path[0] != '\0' && !HasParentComponent(entry->path)));
    if (entry->digest_kind == kDigestKindSha1) {
      Check(entry->digest != nullptr && entry->digest_length == 20);
    } else {
      Check(entry->digest_kind == kDigestKindMd5);
      Check(entry->digest == nullptr ? entry->digest_length == 0 : entry->digest_length == 16);
    }
    Check(entry->flag <= 1);
    if (entry->size != nullptr) {
      const std::uint32_t length = entry->size->length;
      Check(length >= 1 && length <= kManifestSizeBytesMax);
      Check(length == 1 || entry->size->data[0] != 0);
      AddBigEndian(sum, entry->size->data, length);
      any_size = true;
    }

    char* path = nullptr;
    const ByteBuffer* size = nullptr;
    const int found = SyncManifestGetEntryPath(manifest, i, &path, &size, err);
    Check(found == (entry->path != nullptr ? 1 : 0));
    Check(found == 0 || (std::strcmp(path, entry->path) == 0 && size == entry->size));
    TrackedFree(path);
    std::uint32_t kind = 9;
    std::uint32_t length = 0;
    std::uint8_t* digest = nullptr;
    Check(SyncManifestGetEntryDigest(manifest, i, &kind, &length, &digest, err) == 1);
    Check(entry->path == nullptr ||
          (kind == entry->digest_kind && length == entry->digest_length &&
           (length == 0 || std::memcmp(digest, entry->digest, length) == 0)));
    TrackedFree(digest);
    std::uint32_t flag = 9;
    char* extra = nullptr;
    Check(SyncManifestGetEntryExtra(manifest, i, nullptr, &flag, &extra, err) == 1);
    Check(flag == entry->flag);
    Check((extra == nullptr) == (entry->extra == nullptr));
    Check(extra == nullptr || std::strcmp(extra, entry->extra) == 0);
    TrackedFree(extra);
  }
  Check(any_size == (manifest->total_size != nullptr));
  if (any_size) {
    Check(manifest->total_size->length == sum.size());
    Check(std::memcmp(manifest->total_size->data, sum.data(), sum.size()) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x10000) return 0;
  // Heap copy so that ASan sees every byte past the end.
  std::vector<char> input(data, data + size);
  ErrorRecord* err = nullptr;
  if (ErrCreate(&err, 0) == 0) return 0;
  const std::uint32_t before = TrackedGetBytesInUse();

  SyncManifest* manifest = nullptr;
  if (SyncManifestParse(input.data(), static_cast<std::uint32_t>(size), &manifest, err) == 1) {
    Check(manifest != nullptr && ErrGetCode(err) == 0);
    CheckEntries(manifest, err);
    SyncManifestFree(&manifest);
    Check(manifest == nullptr);
  } else {
    Check(manifest == nullptr);
    const std::uint32_t code = ErrGetCode(err);
    // An allocation the fuzz build's heap refuses is the manifest's failure too.
    Check(code == 0x6000000A || code == 0x6000000B || code == 0x73000021);
  }
  Check(TrackedGetBytesInUse() == before);
  ErrDestroy(&err);
  return 0;
}
