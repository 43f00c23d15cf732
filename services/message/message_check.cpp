#include "services/message/message_check.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZYK_CHECKSUM_AVX2 1
#endif

#include "services/core/big_endian.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"

namespace {

constexpr ErrorSite kSite{unit::kMessage};

constexpr std::uint16_t kLineCheckArgument = 580;
constexpr std::uint16_t kLineCheckShort = 583;
constexpr std::uint16_t kLineCheckLength = 587;
constexpr std::uint16_t kLineCheckVersion = 591;
constexpr std::uint16_t kLineCheckChecksum = 595;

// The format defines the checksum over blocks of 21 bytes, with two 16-bit sums that start at
// 0xFF and are folded after every block (low byte plus high byte). A fold keeps a sum's value
// modulo 255 (256 is 1 modulo 255), the sums never reach 0, and they never pass 16 bits: after
// a fold sum1 is at most 276 and sum2 at most 509, so one block takes sum2 to at most
// 509 + 21 * 276 + 255 * (21 + 20 + ... + 1) = 65210. The folded sums of the whole message are
// therefore the residues modulo 255, with 255 for 0, of the sum of its bytes and of the sum of
// each byte times its distance from the message's end. That form is linear: pieces of the
// message add up in any order, many bytes at a time.
constexpr std::uint32_t kChunk = 4096;  // the exact sums of a chunk fit the lanes below
constexpr std::uint32_t kFieldAt = 6;   // the checksum field, bytes 6 and 7, counts as zero

// For `count` <= kChunk bytes: plain = sum of q[j], weighted = sum of (count - j) * q[j].
inline void ChunkSums(const std::uint8_t* p, std::uint32_t count, std::uint64_t* plain,
                      std::uint64_t* weighted) {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint32_t done = 0;
#if defined(__SSE2__)
  const std::uint32_t vectors = count / 16;
  if (vectors != 0) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low_weights = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
    const __m128i high_weights = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    __m128i sums = zero;     // bytes of the vectors so far, two 64-bit lanes
    __m128i earlier = zero;  // those sums added once per later vector
    __m128i inner = zero;    // bytes weighted by their distance from their vector's end
    for (std::uint32_t t = 0; t < vectors; ++t) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * t));
      earlier = _mm_add_epi64(earlier, sums);
      sums = _mm_add_epi64(sums, _mm_sad_epu8(v, zero));
      inner = _mm_add_epi32(inner, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), low_weights));
      inner = _mm_add_epi32(inner, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), high_weights));
    }
    const auto lane64 = [](__m128i x) {
      return static_cast<std::uint64_t>(_mm_cvtsi128_si64(x)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(x, x)));
    };
    inner = _mm_add_epi32(inner, _mm_shuffle_epi32(inner, 0x4E));
    inner = _mm_add_epi32(inner, _mm_shuffle_epi32(inner, 0xB1));
    a = lane64(sums);
    b = 16 * lane64(earlier) + static_cast<std::uint32_t>(_mm_cvtsi128_si32(inner));
    done = vectors * 16;
  }
#endif
  // The rest one byte at a time; the bytes before it move r further from the end.
  std::uint64_t tail = 0;
  std::uint64_t tail_weighted = 0;
  for (std::uint32_t j = done; j < count; ++j) {
    tail += p[j];
    tail_weighted += tail;
  }
  *plain = a + tail;
  *weighted = b + (count - done) * a + tail_weighted;
}

#if defined(ZYK_CHECKSUM_AVX2)
// ChunkSums 32 bytes at a time, for processors that have AVX2: byte sums from sum-of-absolute-
// differences, the weights 32 to 1 from unsigned-by-signed multiply-adds (a pair of weighted
// bytes fits 16 bits, the sums of a chunk's vectors 32).
__attribute__((target("avx2"))) void ChunkSumsWide(const std::uint8_t* p, std::uint32_t count,
                                                   std::uint64_t* plain, std::uint64_t* weighted) {
  const std::uint32_t vectors = count / 32;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i weights =
      _mm256_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                      23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i sums = zero;
  __m256i earlier = zero;
  __m256i inner = zero;
  for (std::uint32_t t = 0; t < vectors; ++t) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * t));
    earlier = _mm256_add_epi64(earlier, sums);
    sums = _mm256_add_epi64(sums, _mm256_sad_epu8(v, zero));
    inner = _mm256_add_epi32(inner, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
  }
  alignas(32) std::uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
  const std::uint64_t a = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), earlier);
  const std::uint64_t e = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  alignas(32) std::uint32_t words[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(words), inner);
  std::uint64_t b = 0;
  for (const std::uint32_t word : words) b += word;
  b += 32 * e;
  const std::uint32_t done = vectors * 32;
  std::uint64_t tail = 0;
  std::uint64_t tail_weighted = 0;
  for (std::uint32_t j = done; j < count; ++j) {
    tail += p[j];
    tail_weighted += tail;
  }
  *plain = a + tail;
  *weighted = b + (count - done) * a + tail_weighted;
}

const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

void ChecksumBegin(ChecksumParts* parts, std::uint32_t total) {
  *parts = ChecksumParts{total, 0, 0};
}

void ChecksumAdd(ChecksumParts* parts, const std::uint8_t* bytes, std::uint32_t offset,
                 std::uint32_t count) {
  std::uint64_t plain = parts->plain;
  std::uint64_t weighted = parts->weighted;
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t n = count - done < kChunk ? count - done : kChunk;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
#if defined(ZYK_CHECKSUM_AVX2)
    if (kHasAvx2) {
      ChunkSumsWide(bytes + done, n, &a, &b);
    } else {
      ChunkSums(bytes + done, n, &a, &b);
    }
#else
    ChunkSums(bytes + done, n, &a, &b);
#endif
    // Every byte of the chunk is also as far from the message's end as the chunk's end is.
    const std::uint64_t behind = parts->total - offset - done - n;
    plain = (plain + a) % 255;
    weighted = (weighted + (behind % 255) * (a % 255) + b) % 255;
    done += n;
  }
  for (std::uint32_t at = kFieldAt; at < kFieldAt + 2; ++at) {
    if (at < offset || at - offset >= count) continue;
    const std::uint32_t byte = bytes[at - offset];
    plain = (plain + 255 - byte) % 255;
    weighted = (weighted + 255 - (std::uint64_t{parts->total - at} % 255) * byte % 255) % 255;
  }
  parts->plain = static_cast<std::uint32_t>(plain);
  parts->weighted = static_cast<std::uint32_t>(weighted);
}

std::uint16_t ChecksumEnd(const ChecksumParts* parts) {
  const std::uint32_t sum1 = parts->plain != 0 ? parts->plain : 255;
  const std::uint32_t sum2 = parts->weighted != 0 ? parts->weighted : 255;
  return static_cast<std::uint16_t>(sum2 << 8 | sum1);
}

int MessageChecksum(const std::uint8_t* bytes, std::uint32_t count, std::uint16_t* checksum) {
  if (checksum != nullptr) *checksum = 0;
  if (bytes == nullptr || checksum == nullptr || count <= kMessageHeaderSize) return 0;
  ChecksumParts parts{};
  ChecksumBegin(&parts, count);
  ChecksumAdd(&parts, bytes, 0, count);
  *checksum = ChecksumEnd(&parts);
  return 1;
}

int MessageCheck(const std::uint8_t* bytes, std::uint32_t count, BinRange* body, ErrorRecord* err) {
  if (body != nullptr) *body = BinRange{nullptr, 0};
  if (bytes == nullptr) return kSite.MissingInternal(kLineCheckArgument, err);
  if (count < kMessageHeaderSize) return kSite.Fail(err::kDataSize, count, kLineCheckShort, err);
  const std::uint32_t length = LoadU32BE(bytes);
  if (length != count) return kSite.Fail(err::kDataSize, length, kLineCheckLength, err);
  const std::uint16_t version = LoadU16BE(bytes + 4);
  if (version != 0) return kSite.Fail(err::kDataVersion, version, kLineCheckVersion, err);
  std::uint16_t checksum = 0;
  if (!MessageChecksum(bytes, count, &checksum) || checksum != LoadU16BE(bytes + 6)) {
    return kSite.Fail(err::kDataCorrupt, kLineCheckChecksum, err);
  }
  if (body != nullptr) *body = BinRange{bytes + kMessageHeaderSize, count - kMessageHeaderSize};
  return 1;
}
