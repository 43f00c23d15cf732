// Message signing and verification (unit 28). Every request is signed with an HMAC made with
// the identity's signing key; every response that carries data is checked against an RSA or
// ECDSA signature of the identity's scheme, with one of its verification keys. The signature
// travels in the message as a tag-106 list: 108 signature type, 83 algorithm id, 146 key slot,
// 147 key revision and 160 extra-check value (each only when non-zero), 107 the bytes.
//
// Both sides cover the canonical form of the message: its elements in ascending tag order
// (equal tags in message order), depth first, tag-106 elements and all inside them left out;
// each element as its tag (u16 big-endian) and type byte, then its value as it travels
// (type 10 adds nothing more); a list as its tag and type followed by the canonical form of
// its own elements. No lengths, header or checksum enter it, so it does not depend on the
// order in which elements were added or sent.
//
// None of these functions clears the error record.
#pragma once

#include <cstdint>

#include "services/message/bin_element.h"

struct BinElementView;
struct BinMessage;
struct ErrorRecord;
struct IdentityData;

inline constexpr std::uint16_t kTagSignature = 106;
inline constexpr std::uint16_t kSigTagType = 108;
inline constexpr std::uint16_t kSigTagAlgorithm = 83;
inline constexpr std::uint16_t kSigTagKeySlot = 146;
inline constexpr std::uint16_t kSigTagKeyRevision = 147;
inline constexpr std::uint16_t kSigTagExtraCheck = 160;
inline constexpr std::uint16_t kSigTagValue = 107;

// What requests are signed with: an HMAC under the identity's key spec, key slot 2.
inline constexpr std::uint32_t kRequestSignatureType = 5;
inline constexpr std::uint32_t kRequestAlgorithmId = 0;
inline constexpr std::uint32_t kRequestKeySlot = 2;

// Lists nested deeper than this are refused (0x70000004), so that received bytes cannot run
// the walk out of stack.
inline constexpr std::uint32_t kCanonicalMaxDepth = 64;

// Takes canonical bytes: the MAC's or the verifier's update. 0 on failure; a failure that
// sets no error is reported as 0x70000003.
using CanonicalSinkFn = int (*)(void* context, const std::uint8_t* bytes, std::uint32_t length,
                                ErrorRecord* err);

inline constexpr std::uint32_t kCanonicalStageSize = 16384;

// Where a walk sends the canonical form. Short pieces are gathered in `staged` and handed on
// in few updates; CanonicalFeedFlush hands on the rest.
struct CanonicalFeed {
  CanonicalSinkFn sink;
  void* context;
  std::uint32_t depth;     // lists entered
  std::uint32_t used;      // bytes in `staged`
  std::uint32_t checking;  // > 0 inside a range fed by the two-pass walk
  std::uint8_t staged[kCanonicalStageSize];
};

void CanonicalFeedInit(CanonicalFeed* feed, CanonicalSinkFn sink, void* context);
int CanonicalFeedFlush(CanonicalFeed* feed, ErrorRecord* err);

using CanonicalElemFn = int (*)(CanonicalFeed* feed, const BinElement* element, ErrorRecord* err);

// The signer's walk: `callback` for each element of the in-memory list in tag order (a list
// kept in another order is visited through a temporary index). A null feed, list or callback
// is 0x72000003. Does not flush.
int CanonicalWalk(CanonicalFeed* feed, const BinElementList* list, CanonicalElemFn callback,
                  ErrorRecord* err);
// One in-memory element's canonical bytes; a list's value is walked as received bytes.
int CanonicalFeedElem(CanonicalFeed* feed, const BinElement* element, ErrorRecord* err);
// The verifier's callback for TlvWalkByTag (context: the CanonicalFeed): one received
// element's canonical bytes, a list's elements walked in tag order.
int SignedBytesFeed(void* context, const BinElementView* view, std::uint32_t* stop,
                    ErrorRecord* err);

// The MAC of the list's canonical form under the identity's signing key, in a new tracked-heap
// block of the MAC's length (*out, *length; null and 0 on failure). Null arguments are
// 0x72000003.
int MessageComputeSignature(const IdentityData* identity, const BinElementList* list,
                            std::uint8_t** out, std::uint32_t* length, ErrorRecord* err);

// A new tag-106 element with its fields in the order 108, 83, 146, 147, 160, 107; revision and
// extra-check value only when non-zero. No bytes, or a null out pointer, is 0x72000003.
int SignatureElemBuild(BinElement** out, std::uint32_t signature_type, std::uint32_t algorithm_id,
                       std::uint32_t key_revision, std::uint32_t key_slot,
                       std::uint32_t extra_check, const std::uint8_t* bytes, std::uint32_t length,
                       ErrorRecord* err);
// SignatureElemBuild, then the element into the message in tag order.
int MessageAddSignature(BinMessage* message, std::uint32_t signature_type,
                        std::uint32_t algorithm_id, std::uint32_t key_revision,
                        std::uint32_t key_slot, std::uint32_t extra_check,
                        const std::uint8_t* bytes, std::uint32_t length, ErrorRecord* err);

// Signs a request: the MAC of its canonical form as tag 106 {108: 5, 83: 0, 146: 2, 107: MAC}.
// Mode must be 0, message and identity present (0x72000003). On failure the message is as it
// was. A tag-106 element already there is not covered and stays.
int SigSignMessage(BinMessage* message, std::uint32_t mode, const IdentityData* identity,
                   ErrorRecord* err);

// Checks one serialised response against the identity: the message check (0x70000006,
// 0x7000002F, 0x70000004), then the first tag-106 element whose signature type and algorithm
// id are the identity's (none: 0x7000001E; a malformed signature element on the way:
// 0x70000004), its key (slot and revision not in the identity: 0x70000033, the revision as
// sub-code), a non-zero extra-check value (0x72000058, the value as sub-code) and the
// signature (mismatch: 0x7000001E). Only key slots 0 and 1 are accepted for responses
// (another: 0x7000001E, the slot as sub-code). On success *slot_flag (when given) is 0 for
// slot 0 and 1 for slot 1; on failure it is left alone.
int SigVerifyMessage(const IdentityData* identity, const std::uint8_t* bytes, std::uint32_t length,
                     std::uint32_t* slot_flag, ErrorRecord* err);
