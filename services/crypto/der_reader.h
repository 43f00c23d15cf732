// The DER reader of the crypto layer (unit 13): a template-driven walk over the few ASN.1
// structures an RSA key arrives in, and the two key parsers on top of it.
#pragma once

#include <cstdint>

struct ErrorRecord;

// Results of DerWalk and of the parsers' callbacks; 0 is success.
enum DerResult : std::uint32_t {
  kDerOk = 0,
  kDerBadTag = 1,
  kDerPastEnd = 2,
  kDerLongLength = 3,  // more than two length bytes
  kDerEmpty = 4,       // zero length on anything but NULL
  kDerNotRsa = 5,      // algorithm other than rsaEncryption
  kDerIntegerCount = 6,
  kDerPastSequence = 7,
  kDerNullContent = 8,
  kDerTemplateEnd = 9,
  kDerTemplateMismatch = 10,
  kDerUnexpectedTag = 11,
  kDerBadVersion = 12,
  kDerBitStringPadding = 13,
  kDerTooDeep = 14,   // more nested sequences than the reader follows
  kDerTooLarge = 15,  // a number wider than its key-blob field
};

// Called for each INTEGER, OBJECT IDENTIFIER, BIT STRING (without its unused-bits byte) and
// OCTET STRING; a non-zero result ends the walk with it.
using DerCallback = std::uint32_t (*)(std::uint8_t tag, const std::uint8_t* content,
                                      std::uint32_t length, void* first, void* second);

// The expected tags in order, ending in 0, and how many have been consumed.
struct DerTemplate {
  const std::uint8_t* tags;
  std::uint32_t index;
};

std::uint32_t DerWalk(const std::uint8_t* data, std::uint32_t length, DerCallback callback,
                      DerTemplate* cursor, void* first, void* second);

// An INTEGER's big-endian content, pointing into the parsed text.
struct DerInteger {
  const std::uint8_t* bytes;
  std::uint32_t length;
};

struct RsaPrivateParts {
  DerInteger modulus;
  DerInteger public_exponent;
  DerInteger private_exponent;
  DerInteger prime1;
  DerInteger prime2;
  DerInteger exponent1;
  DerInteger exponent2;
  DerInteger coefficient;
};

struct RsaPublicParts {
  DerInteger modulus;
  DerInteger public_exponent;
};

// A PrivateKeyInfo (PKCS#8) holding an RSAPrivateKey; 0x7200005A with the DER result as
// sub-code when malformed.
int DerParseRsaPrivate(const std::uint8_t* data, std::uint32_t length, RsaPrivateParts* out,
                       ErrorRecord* err);
// A SubjectPublicKeyInfo holding an RSAPublicKey; as above.
int DerParseRsaPublic(const std::uint8_t* data, std::uint32_t length, RsaPublicParts* out,
                      ErrorRecord* err);
