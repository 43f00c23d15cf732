// The publisher identity (unit 11): the application's identity blob, a serialised binary
// message, read into a record that request signing, response verification and the request
// envelope take their values from. The key material is kept as the bytes the blob carries;
// turning them into keys is the crypto layer's.
//
// The identity is owned by its handle. Update clients only refer to it and count themselves in
// its reference count, so that it is not destroyed under them.
#pragma once

#include <cstdint>

struct ErrorRecord;
struct SigningMacCache;

// An owned copy of a blob of the identity; null and 0 when its tag was absent.
struct IdentityBlob {
  std::uint8_t* bytes;
  std::uint32_t length;
};

// Verification key material of one key slot.
struct IdentityKey {
  std::uint8_t* bytes;  // owned; null when the slot's tag was absent
  std::uint32_t length;
  std::uint32_t kind;      // the slot it came from: 0, 1 or 4
  std::uint32_t revision;  // always 0
};

inline constexpr std::uint32_t kIdentityPublisherNameCapacity = 11;  // 10 characters and NUL
inline constexpr std::uint32_t kIdentityCryptoOptionCount = 5;
inline constexpr std::uint32_t kIdentityFlagTag277 = 1u << 1;

// States read by the application.
inline constexpr std::uint32_t kIdentityStatePlain = 1;
inline constexpr std::uint32_t kIdentityStateTag162 = 2;
inline constexpr std::uint32_t kIdentityStateTag109 = 3;

struct IdentityData {
  char publisher_name[kIdentityPublisherNameCapacity];  // tag 111
  std::uint32_t flags;                                  // kIdentityFlagTag277
  std::uint32_t signature_type;                         // tag 108: 3 or 4
  std::uint32_t algorithm_id;                           // tag 83
  IdentityKey key_slot4;                                // tag 250
  std::uint32_t flag249;                                // 1 when tag 249 is present
  std::uint32_t value252_kind;                          // 4 for a non-zero value 252, else 2
  std::uint32_t value251;
  std::uint32_t value252;
  IdentityKey key_slot0;  // tag 115
  IdentityBlob blob109;
  IdentityKey key_slot1;  // tag 140
  IdentityBlob blob137;
  IdentityBlob blob162;
  std::uint32_t blob162_words[2];  // 1 and 0 once tag 162 is read
  IdentityBlob blob161;
  std::uint32_t crypto_options[kIdentityCryptoOptionCount];  // tag 110, in element order
  IdentityBlob key_spec;  // tag 112: the request-signing key material
  char* identity_text;    // tag 128, owned; null when absent
  std::uint32_t state;
  IdentityBlob blob262;
  IdentityBlob blob296;
  std::uint32_t crypto_option_count;  // tag-110 elements read
  std::uint32_t ref_count;            // update clients that refer to the identity
  // The request MAC, set up on first use and kept until the identity is freed (identity_key.h);
  // null when it could not be allocated.
  SigningMacCache* mac_cache;
};

// Clears the error record. A null out pointer, a null blob or a length of 0 is 0x70000001.
// The blob must pass the message check and carry exactly five tag-110 values; malformed or
// wrong-typed elements are 0x70000004, a signature type other than 3 or 4 is 0x7000001F, an
// identity version other than 0 is 0x70000010. On failure nothing survives and *out is null.
int IdentityCreate(IdentityData** out, const std::uint8_t* blob, std::uint32_t length,
                   ErrorRecord* err);
// Clears the error record. A null pointer or identity is 0x70000001; an identity that an update
// client still refers to is 0x70000031 (sub-code: the reference count) and stays as it is.
// Otherwise frees everything the identity holds, key material wiped, and nulls *identity.
int IdentityDestroy(IdentityData** identity, ErrorRecord* err);

// An update client starts or stops referring to the identity. Null, an overflowing count or a
// release without a reference is 0x72000003.
int IdentityAddRef(IdentityData* identity, ErrorRecord* err);
int IdentityRelease(IdentityData* identity, ErrorRecord* err);
std::uint32_t IdentityGetRefCount(const IdentityData* identity);  // 0 for null

// Accessors, null-safe.
const char* IdentityGetVendorName(const IdentityData* identity);    // null for null
const char* IdentityGetTag128String(const IdentityData* identity);  // null when absent
std::uint32_t IdentityGetState(const IdentityData* identity);       // 0 for null
std::uint32_t IdentitySignatureType(const IdentityData* identity);  // 0 for null
std::uint32_t IdentityAlgorithmId(const IdentityData* identity);    // 0xFFFFFFFF for null
// The five crypto options; null for null.
const std::uint32_t* IdentityCryptoOptions(const IdentityData* identity);
// The key spec bytes (null and 0 when absent), owned by the identity; a null argument is
// 0x72000003.
int IdentityKeySpec(const IdentityData* identity, const std::uint8_t** bytes, std::uint32_t* length,
                    ErrorRecord* err);
// The request MAC the identity keeps for its key spec; null when it keeps none and for null.
SigningMacCache* IdentityMacCache(const IdentityData* identity);
// The key record of slot 0, 1 or 4 for revision 0; null for any other slot or revision and for
// null. A slot whose tag was absent has no bytes and length 0.
const IdentityKey* IdentityKeySlot(const IdentityData* identity, std::uint32_t slot,
                                   std::uint32_t revision);
