#include "services/message/message_check.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "services/core/big_endian.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"

namespace {

constexpr std::uint16_t kLineCheckArgument = 580;
constexpr std::uint16_t kLineCheckShort = 583;
constexpr std::uint16_t kLineCheckLength = 587;
constexpr std::uint16_t kLineCheckVersion = 591;
constexpr std::uint16_t kLineCheckChecksum = 595;

int Fail(ErrorRecord* err, std::uint32_t code, std::uint16_t line, std::uint32_t sub_code = 0) {
  return ErrSet(err, code, sub_code, unit::kMessage, line);
}

// One block of the checksum: both sums wrap at 16 bits inside the block, then fold.
// s2 gains n * s1 plus the bytes weighted n, n-1, ..., 1; computing it that way instead of
// byte by byte breaks the chain from one byte to the next (the result is the same modulo
// 65536, and s1 never passes 16 bits within a block).
constexpr std::uint32_t kChecksumBlock = 21;

inline void FoldSums(std::uint32_t& sum1, std::uint32_t& sum2) {
  sum1 = (sum1 & 0xFF) + ((sum1 & 0xFFFF) >> 8);
  sum2 = (sum2 & 0xFF) + ((sum2 & 0xFFFF) >> 8);
}

inline void ChecksumBlock(const std::uint8_t* p, std::uint32_t n, std::uint32_t& sum1,
                          std::uint32_t& sum2) {
  std::uint32_t plain = 0;
  std::uint32_t weighted = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    plain += p[j];
    weighted += (n - j) * p[j];
  }
  sum2 += n * sum1 + weighted;
  sum1 += plain;
  FoldSums(sum1, sum2);
}

inline void ChecksumFullBlock(const std::uint8_t* p, std::uint32_t& sum1, std::uint32_t& sum2) {
  std::uint32_t plain = 0;
  std::uint32_t weighted = 0;
  for (std::uint32_t j = 0; j < kChecksumBlock; ++j) {
    plain += p[j];
    weighted += (kChecksumBlock - j) * p[j];
  }
  sum2 += kChecksumBlock * sum1 + weighted;
  sum1 += plain;
  FoldSums(sum1, sum2);
}

#if defined(__SSE2__)
// The same block with SSE2, for blocks that have 32 readable bytes from their start: the
// plain sum from byte-sum instructions, the weighted one from 16-bit multiply-adds.
inline void ChecksumFullBlockWide(const std::uint8_t* p, std::uint32_t& sum1, std::uint32_t& sum2) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i high = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                                     _mm_set_epi32(0, 0, 0xFF, -1));  // bytes 16 to 20
  const __m128i plains = _mm_add_epi64(_mm_sad_epu8(low, zero), _mm_sad_epu8(high, zero));
  const __m128i w0 = _mm_set_epi16(14, 15, 16, 17, 18, 19, 20, 21);
  const __m128i w1 = _mm_set_epi16(6, 7, 8, 9, 10, 11, 12, 13);
  const __m128i w2 = _mm_set_epi16(0, 0, 0, 1, 2, 3, 4, 5);
  __m128i weights = _mm_madd_epi16(_mm_unpacklo_epi8(low, zero), w0);
  weights = _mm_add_epi32(weights, _mm_madd_epi16(_mm_unpackhi_epi8(low, zero), w1));
  weights = _mm_add_epi32(weights, _mm_madd_epi16(_mm_unpacklo_epi8(high, zero), w2));
  weights = _mm_add_epi32(weights, _mm_shuffle_epi32(weights, 0x4E));
  weights = _mm_add_epi32(weights, _mm_shuffle_epi32(weights, 0xB1));
  const auto plain = static_cast<std::uint32_t>(
      _mm_cvtsi128_si32(_mm_add_epi32(plains, _mm_shuffle_epi32(plains, 0x4E))));
  const auto weighted = static_cast<std::uint32_t>(_mm_cvtsi128_si32(weights));
  sum2 += kChecksumBlock * sum1 + weighted;
  sum1 += plain;
  FoldSums(sum1, sum2);
}
#endif

}  // namespace

int MessageChecksum(const std::uint8_t* bytes, std::uint32_t count, std::uint16_t* checksum) {
  if (checksum != nullptr) *checksum = 0;
  if (bytes == nullptr || checksum == nullptr || count <= kMessageHeaderSize) return 0;
  std::uint32_t sum1 = 0xFF;
  std::uint32_t sum2 = 0xFF;
  // The first block holds the checksum field itself, which counts as zero.
  std::uint8_t first[kChecksumBlock];
  const std::uint32_t first_count = count < kChecksumBlock ? count : kChecksumBlock;
  std::memcpy(first, bytes, first_count);
  first[6] = 0;
  first[7] = 0;
  ChecksumBlock(first, first_count, sum1, sum2);
  std::uint32_t offset = first_count;
#if defined(__SSE2__)
  for (; count - offset >= 32; offset += kChecksumBlock) {
    ChecksumFullBlockWide(bytes + offset, sum1, sum2);
  }
#endif
  for (; count - offset >= kChecksumBlock; offset += kChecksumBlock) {
    ChecksumFullBlock(bytes + offset, sum1, sum2);
  }
  if (offset < count) ChecksumBlock(bytes + offset, count - offset, sum1, sum2);
  FoldSums(sum1, sum2);
  *checksum = static_cast<std::uint16_t>(((sum2 << 8) | sum1) & 0xFFFF);
  return 1;
}

int MessageCheck(const std::uint8_t* bytes, std::uint32_t count, BinRange* body, ErrorRecord* err) {
  if (body != nullptr) *body = BinRange{nullptr, 0};
  if (bytes == nullptr) return Fail(err, err::kInternalArgument, kLineCheckArgument);
  if (count < kMessageHeaderSize) return Fail(err, err::kDataSize, kLineCheckShort, count);
  const std::uint32_t length = LoadU32BE(bytes);
  if (length != count) return Fail(err, err::kDataSize, kLineCheckLength, length);
  const std::uint16_t version = LoadU16BE(bytes + 4);
  if (version != 0) return Fail(err, err::kDataVersion, kLineCheckVersion, version);
  std::uint16_t checksum = 0;
  if (!MessageChecksum(bytes, count, &checksum) || checksum != LoadU16BE(bytes + 6)) {
    return Fail(err, err::kDataCorrupt, kLineCheckChecksum);
  }
  if (body != nullptr) *body = BinRange{bytes + kMessageHeaderSize, count - kMessageHeaderSize};
  return 1;
}
