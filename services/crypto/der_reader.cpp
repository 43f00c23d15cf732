#include "services/crypto/der_reader.h"

#include <cstring>
#include <iterator>

#include "services/core/error_codes.h"
#include "services/core/error_record.h"

namespace {

constexpr std::uint16_t kLineParsePrivate = 398;
constexpr std::uint16_t kLineParsePublic = 438;

constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagBitString = 0x03;
constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagNull = 0x05;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint32_t kMaxDepth = 8;

// 1.2.840.113549.1.1.1
constexpr std::uint8_t kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

constexpr std::uint8_t kPrivateKeyInfo[] = {0x30, 0x02, 0x30, 0x06, 0x04, 0};
constexpr std::uint8_t kRsaPrivateKey[] = {0x30, 0x02, 0x02, 0x02, 0x02, 0x02,
                                           0x02, 0x02, 0x02, 0x02, 0};
constexpr std::uint8_t kSubjectPublicKeyInfo[] = {0x30, 0x30, 0x06, 0x03, 0};
constexpr std::uint8_t kRsaPublicKey[] = {0x30, 0x02, 0x02, 0};

std::uint32_t TakeTemplate(DerTemplate* cursor, std::uint8_t tag) {
  const std::uint8_t expected = cursor->tags[cursor->index];
  if (expected == 0) return kDerTemplateEnd;
  if (expected != tag) return kDerTemplateMismatch;
  ++cursor->index;
  return kDerOk;
}

struct Integers {
  DerInteger items[9];
  std::uint32_t count;
};

std::uint32_t CollectInteger(std::uint8_t tag, const std::uint8_t* content, std::uint32_t length,
                             void* first, void* /*second*/) {
  auto* integers = static_cast<Integers*>(first);
  if (tag != kTagInteger) return kDerUnexpectedTag;
  if (integers->count == std::size(integers->items)) return kDerIntegerCount;
  integers->items[integers->count++] = {content, length};
  return kDerOk;
}

// The outer structure: a version, the algorithm, and the key inside a string.
std::uint32_t OuterElement(std::uint8_t tag, const std::uint8_t* content, std::uint32_t length,
                           void* first, void* second) {
  switch (tag) {
    case kTagInteger:
      return kDerOk;  // PrivateKeyInfo's version
    case kTagOid:
      if (length != sizeof(kRsaEncryption) ||
          std::memcmp(content, kRsaEncryption, sizeof(kRsaEncryption)) != 0) {
        return kDerNotRsa;
      }
      return kDerOk;
    case kTagBitString:
    case kTagOctetString: {
      DerTemplate inner = {static_cast<const std::uint8_t*>(second), 0};
      return DerWalk(content, length, CollectInteger, &inner, first, nullptr);
    }
    default:
      return kDerUnexpectedTag;
  }
}

}  // namespace

std::uint32_t DerWalk(const std::uint8_t* data, std::uint32_t length, DerCallback callback,
                      DerTemplate* cursor, void* first, void* second) {
  if (data == nullptr || cursor == nullptr || cursor->tags == nullptr) return kDerPastEnd;
  std::uint32_t position = 0;
  std::uint32_t end = length;
  std::uint32_t sequence_ends[kMaxDepth];
  std::uint32_t depth = 0;
  while (position < end) {
    while (depth > 0 && position == sequence_ends[depth - 1]) --depth;
    if (depth > 0 && position > sequence_ends[depth - 1]) return kDerPastSequence;

    const std::uint8_t tag = data[position++];
    if (position >= end) return kDerPastEnd;
    std::uint32_t content_length = data[position++];
    if (content_length == 0x81 || content_length == 0x82) {
      const std::uint32_t count = content_length - 0x80;
      if (end - position < count) return kDerPastEnd;
      content_length = 0;
      for (std::uint32_t i = 0; i < count; ++i)
        content_length = content_length << 8 | data[position++];
    } else if (content_length == 0x80) {
      content_length = 0;
    } else if (content_length > 0x82) {
      return kDerLongLength;
    }
    if (content_length > end - position) return kDerPastEnd;
    if (content_length == 0 && tag != kTagNull) return kDerEmpty;
    if (tag < 2 || tag > 48) return kDerBadTag;

    const std::uint8_t* content = data + position;
    std::uint32_t result = kDerOk;
    switch (tag) {
      case kTagSequence:
        result = TakeTemplate(cursor, tag);
        if (result != kDerOk) return result;
        if (depth == kMaxDepth) return kDerTooDeep;
        sequence_ends[depth++] = position + content_length;
        continue;  // into the content
      case kTagInteger:
      case kTagOid:
        result = TakeTemplate(cursor, tag);
        if (result == kDerOk) result = callback(tag, content, content_length, first, second);
        if (result != kDerOk) return result;
        position += content_length;
        continue;
      case kTagBitString:
      case kTagOctetString: {
        std::uint32_t skip = 0;
        if (tag == kTagBitString) {
          if (content[0] != 0) return kDerBitStringPadding;
          skip = 1;
        }
        result = TakeTemplate(cursor, tag);
        if (result == kDerOk) {
          result = callback(tag, content + skip, content_length - skip, first, second);
        }
        if (result != kDerOk) return result;
        end = position + content_length;
        position = end;
        continue;
      }
      case kTagNull:
        if (content_length != 0) return kDerNullContent;
        continue;
      default:
        return kDerBadTag;
    }
  }
  return kDerOk;
}

int DerParseRsaPrivate(const std::uint8_t* data, std::uint32_t length, RsaPrivateParts* out,
                       ErrorRecord* err) {
  if (data == nullptr || out == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kCrypto, kLineParsePrivate);
  }
  Integers integers = {};
  DerTemplate cursor = {kPrivateKeyInfo, 0};
  std::uint32_t result = DerWalk(data, length, OuterElement, &cursor, &integers,
                                 const_cast<std::uint8_t*>(kRsaPrivateKey));
  if (result == kDerOk && integers.count != 9) result = kDerIntegerCount;
  if (result == kDerOk && (integers.items[0].length != 1 || integers.items[0].bytes[0] != 0)) {
    result = kDerBadVersion;
  }
  if (result != kDerOk) {
    return ErrSet(err, err::kDerMalformed, result, unit::kCrypto, kLineParsePrivate);
  }
  *out = {integers.items[1], integers.items[2], integers.items[3], integers.items[4],
          integers.items[5], integers.items[6], integers.items[7], integers.items[8]};
  return 1;
}

int DerParseRsaPublic(const std::uint8_t* data, std::uint32_t length, RsaPublicParts* out,
                      ErrorRecord* err) {
  if (data == nullptr || out == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kCrypto, kLineParsePublic);
  }
  Integers integers = {};
  DerTemplate cursor = {kSubjectPublicKeyInfo, 0};
  std::uint32_t result = DerWalk(data, length, OuterElement, &cursor, &integers,
                                 const_cast<std::uint8_t*>(kRsaPublicKey));
  if (result == kDerOk && integers.count != 2) result = kDerIntegerCount;
  if (result != kDerOk) {
    return ErrSet(err, err::kDerMalformed, result, unit::kCrypto, kLineParsePublic);
  }
  *out = {integers.items[0], integers.items[1]};
  return 1;
}
