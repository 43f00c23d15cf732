// The update server's side of the wire, for tests: binary messages, identity blobs, the
// request MAC check and signed responses. Written from the wire format directly on OpenSSL,
// never on the library's own message or signing code, so that the two check each other.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zyk::test::server {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// Elements in wire form: u32 length (header included), u16 tag, u8 type, value.
Bytes Element(std::uint16_t tag, std::uint8_t type, ByteSpan value);
Bytes U32(std::uint16_t tag, std::uint32_t value);
Bytes Text(std::uint16_t tag, std::string_view text);  // with its NUL
Bytes Blob(std::uint16_t tag, ByteSpan bytes);
Bytes List(std::uint16_t tag, const std::vector<Bytes>& elements);

// A whole message: the 12-byte header, then the elements in the order given.
Bytes Message(const std::vector<Bytes>& elements);
std::uint16_t Checksum(ByteSpan message);
// Writes the checksum of a message whose bytes a test changed.
void Reseal(Bytes& message);

// The bytes a MAC or signature covers: every element in tag order, depth first, tag-106
// elements left out, each as tag, type and value; a list as tag and type, then its elements.
Bytes Canonical(ByteSpan message);

// One element of a received message, as the server reads it; a list's elements in `children`,
// in wire order.
struct Parsed {
  std::uint16_t tag = 0;
  std::uint8_t type = 0;
  Bytes value;
  std::vector<Parsed> children;

  std::uint32_t U32() const;                // throws unless a 4-byte type-0 element
  std::string Text() const;                 // throws unless a type-2 element ending in its NUL
  std::vector<std::uint16_t> Tags() const;  // the children's tags in wire order
  // The first child of that tag; throws when there is none.
  const Parsed& Child(std::uint16_t tag) const;
  const Parsed* Find(std::uint16_t tag) const;  // null when there is none
};

// A whole message, read as the server does: its length must be the byte count and its
// checksum must hold (both throw otherwise); the elements in wire order, lists opened.
Parsed ParseMessage(ByteSpan message);

// The request-signing key as the identity's key spec carries it.
Bytes KeySpec(std::string_view mac_name, ByteSpan key);

struct Identity {
  std::string publisher = "Acme";
  std::uint32_t signature_type = 3;
  std::uint32_t algorithm_id = 16;
  Bytes slot0;  // verification keys: RSA SubjectPublicKeyInfo DER, or an EC point
  Bytes slot1;
  Bytes slot4;
  std::array<std::uint32_t, 5> crypto_options{};
  std::string mac_name = "HmacSHA1";
  Bytes mac_key = Bytes(20, 0x4B);
  std::string text = "publisher-identity";
  std::vector<Bytes> extra;  // further elements, appended as given
};
Bytes IdentityBlob(const Identity& identity);

// True when the request carries one tag-106 element {108: 5, 83: 0, 146: 2, 107: MAC} whose
// MAC, "HmacSHA1" or "HmacMD5" with `key`, is that of the request's canonical form.
bool VerifyRequestMac(ByteSpan request, std::string_view mac_name, ByteSpan key);

// A key the server signs responses with.
class Signer {
 public:
  virtual ~Signer() = default;
  virtual Bytes PublicKey() const = 0;  // as the identity carries it
  virtual Bytes Sign(ByteSpan canonical) const = 0;
};

// RSA with PKCS #1 v1.5 over SHA-1, SHA-256 or SHA-512 ("SHA1", "SHA256", "SHA512").
std::unique_ptr<Signer> MakeRsaSigner(std::string_view digest, int bits = 2048);
// ECDSA with SHA-1 over curve 0 sect113r1, 1 sect163k1 or 2 sect239k1: r then s, each as
// wide as the curve order.
std::unique_ptr<Signer> MakeEcdsaSigner(int curve_index);

struct SignatureFields {
  std::uint32_t signature_type = 3;
  std::uint32_t algorithm_id = 16;
  std::uint32_t key_slot = 0;
  std::uint32_t key_revision = 0;
  std::uint32_t extra_check = 0;
};
// The tag-106 element signing `elements` (which it does not cover itself).
Bytes SignatureElement(const std::vector<Bytes>& elements, const Signer& signer,
                       const SignatureFields& fields);
// A response: the elements, then their signature element.
Bytes SignedResponse(std::vector<Bytes> elements, const Signer& signer,
                     const SignatureFields& fields);

}  // namespace zyk::test::server
