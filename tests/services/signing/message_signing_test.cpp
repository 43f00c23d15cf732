#include "services/signing/message_signing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/memory.h"
#include "services/core/ptr_array.h"
#include "services/message/bin_element.h"
#include "services/message/bin_message.h"
#include "services/message/element_list.h"
#include "services/message/message_check.h"
#include "services/message/request_message.h"
#include "services/message/tlv_walk.h"
#include "services/signing/identity_data.h"
#include "services/signing/identity_key.h"
#include "tests/services/signing/signing_fixture.h"
#include "tests/support/server_side.h"

namespace {

namespace server = zyk::test::server;
using server::Bytes;
using zyk::test::signing::Concat;
using zyk::test::signing::IdentityWithSpec;
using zyk::test::signing::SigningFixture;

Bytes Serialize(const BinMessage* message) {
  std::uint32_t size = 0;
  EXPECT_EQ(MsgSerialize(message, nullptr, &size, nullptr), 1);
  Bytes out(size);
  EXPECT_EQ(MsgSerialize(message, out.data(), &size, nullptr), 1);
  return out;
}

// --- the canonical form ---

struct Collector {
  Bytes bytes;
  int updates = 0;
  bool fail = false;
};

int Collect(void* context, const std::uint8_t* bytes, std::uint32_t length, ErrorRecord*) {
  auto* collector = static_cast<Collector*>(context);
  if (collector->fail) return 0;
  collector->bytes.insert(collector->bytes.end(), bytes, bytes + length);
  ++collector->updates;
  return 1;
}

// Elements of every type, nested lists out of order, equal tags, a type-10 element carrying
// bytes, a long blob and many short elements.
std::vector<Bytes> VariedElements() {
  std::vector<Bytes> elements = {
      server::Text(20, "second of tag 20"),
      server::U32(1, 0x4001),
      server::Text(20, "first? no: later in the message"),
      server::Blob(30, Bytes(5000, 0x3C)),
      server::List(40, {server::U32(45, 7), server::Text(41, "x"), server::U32(45, 8),
                        server::List(43, {server::U32(2, 1), server::Blob(1, Bytes{9})}),
                        server::List(106, {server::U32(108, 5)})}),
      server::Element(50, 10, Bytes{9, 9, 9}),
      server::Element(60, 12, Bytes{0, 1, 2, 3, 4, 5, 6, 7}),
      server::Element(70, 13, Bytes{0xEE, 0xEF}),
      server::List(106, {server::U32(108, 3), server::Blob(107, Bytes{1})}),
  };
  for (std::uint16_t tag = 300; tag < 700; ++tag) elements.push_back(server::U32(tag, tag));
  return elements;
}

TEST_F(SigningFixture, SignerAndVerifierFeedTheServersCanonicalForm) {
  const Bytes wire = server::Message(VariedElements());
  const Bytes expected = server::Canonical(wire);

  BinRange body{};
  ASSERT_EQ(MessageCheck(wire.data(), static_cast<std::uint32_t>(wire.size()), &body, err_), 1);
  Collector received;
  CanonicalFeed feed;
  CanonicalFeedInit(&feed, Collect, &received);
  ASSERT_EQ(TlvWalkByTag(body.bytes, body.count, &feed, SignedBytesFeed, err_), 1);
  ASSERT_EQ(CanonicalFeedFlush(&feed, err_), 1);
  EXPECT_EQ(received.bytes, expected);
  // Short pieces are gathered, not handed on one by one.
  EXPECT_LT(received.updates, 16);

  BinMessage* message = nullptr;
  ASSERT_EQ(MsgParse(&message, wire.data(), static_cast<std::uint32_t>(wire.size()), err_), 1);
  Collector in_memory;
  CanonicalFeedInit(&feed, Collect, &in_memory);
  ASSERT_EQ(CanonicalWalk(&feed, message->elements, CanonicalFeedElem, err_), 1);
  ASSERT_EQ(CanonicalFeedFlush(&feed, err_), 1);
  EXPECT_EQ(in_memory.bytes, expected);
  MsgFree(&message);
}

// Nested lists are staged in one pass while they are well formed, in order and fit the stage,
// and fed again by the sorted walk when they are not: shapes that leave that pass at every
// depth and at the stage's edge must give the server's bytes all the same.
TEST_F(SigningFixture, NestedListsGiveTheServersFormWhateverPassFeedsThem) {
  const Bytes in_order = server::List(
      10, {server::U32(1, 1), server::Text(2, "two"), server::Element(3, 10, Bytes{7, 7})});
  const Bytes late_disorder = server::List(
      20, {server::U32(1, 1),
           server::List(
               2, {server::U32(1, 1), server::List(3, {server::U32(9, 9), server::U32(8, 8)})}),
           server::U32(3, 3)});
  const Bytes signature_inside = server::List(
      30, {server::U32(200, 1), server::List(106, {server::U32(108, 1)}), server::U32(201, 2)});
  const Bytes over_the_stage =
      server::List(40, {server::U32(1, 1), server::Blob(2, Bytes(kCanonicalStageSize + 100, 5))});
  std::vector<Bytes> many;  // small lists that fill the stage many times over
  for (std::uint16_t tag = 100; tag < 160; ++tag) {
    many.push_back(server::List(
        tag, {server::U32(1, tag), server::Blob(2, Bytes(tag, 1)), server::Text(3, "item")}));
  }
  const struct {
    const char* name;
    std::vector<Bytes> elements;
  } cases[] = {
      {"in order", {server::U32(1, 1), in_order}},
      {"disorder three lists down", {late_disorder, in_order}},
      {"signature inside a list", {signature_inside}},
      {"list over the stage", {in_order, over_the_stage}},
      {"lists across the stage's edge", many},
      {"out of order around lists", {late_disorder, server::U32(5, 5), in_order}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes wire = server::Message(c.elements);
    const Bytes expected = server::Canonical(wire);
    BinRange body{};
    ASSERT_EQ(MessageCheck(wire.data(), static_cast<std::uint32_t>(wire.size()), &body, err_), 1);
    Collector received;
    CanonicalFeed feed;
    CanonicalFeedInit(&feed, Collect, &received);
    ASSERT_EQ(TlvWalkByTag(body.bytes, body.count, &feed, SignedBytesFeed, err_), 1);
    ASSERT_EQ(CanonicalFeedFlush(&feed, err_), 1);
    EXPECT_EQ(received.bytes, expected);

    BinMessage* message = nullptr;
    ASSERT_EQ(MsgParse(&message, wire.data(), static_cast<std::uint32_t>(wire.size()), err_), 1);
    Collector in_memory;
    CanonicalFeedInit(&feed, Collect, &in_memory);
    ASSERT_EQ(CanonicalWalk(&feed, message->elements, CanonicalFeedElem, err_), 1);
    ASSERT_EQ(CanonicalFeedFlush(&feed, err_), 1);
    EXPECT_EQ(in_memory.bytes, expected);
    MsgFree(&message);
  }
}

TEST_F(SigningFixture, CanonicalFeedFailures) {
  const Bytes wire = server::Message({server::U32(1, 1), server::Text(2, "text")});
  BinRange body{};
  ASSERT_EQ(MessageCheck(wire.data(), static_cast<std::uint32_t>(wire.size()), &body, err_), 1);
  Collector silent;
  silent.fail = true;
  CanonicalFeed feed;
  CanonicalFeedInit(&feed, Collect, &silent);
  ASSERT_EQ(TlvWalkByTag(body.bytes, body.count, &feed, SignedBytesFeed, err_), 1);
  EXPECT_EQ(CanonicalFeedFlush(&feed, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kCalloutNoInfo);
  EXPECT_EQ(ErrGetUnit(err_), unit::kMessageSignature);

  // Nesting beyond the bound is refused instead of recursing on.
  const auto nested = [](int depth) {
    Bytes element = server::U32(1, 1);
    for (int i = 0; i < depth; ++i) element = server::List(5, {element});
    return server::Message({element});
  };
  for (int depth :
       {static_cast<int>(kCanonicalMaxDepth), static_cast<int>(kCanonicalMaxDepth) + 1}) {
    const Bytes deep = nested(depth);
    ASSERT_EQ(MessageCheck(deep.data(), static_cast<std::uint32_t>(deep.size()), &body, err_), 1);
    Collector collector;
    CanonicalFeedInit(&feed, Collect, &collector);
    ErrClear(err_);
    const int ok = TlvWalkByTag(body.bytes, body.count, &feed, SignedBytesFeed, err_) &&
                   CanonicalFeedFlush(&feed, err_);
    if (depth == static_cast<int>(kCanonicalMaxDepth)) {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(collector.bytes, server::Canonical(deep));
    } else {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(ErrGetCode(err_), err::kDataCorrupt);
    }
  }
  EXPECT_EQ(CanonicalWalk(nullptr, nullptr, CanonicalFeedElem, err_), 0);
}

// --- signing requests ---

class RequestSigningTest : public SigningFixture {
 protected:
  void TearDown() override {
    MsgFree(&message_);
    SigningFixture::TearDown();
  }

  // A request with elements of every kind, added out of tag order.
  void BuildRequest() {
    ASSERT_EQ(MsgCreate(&message_, err_), 1);
    BinElementList* nested = nullptr;
    ASSERT_EQ(ElemListCreate(&nested, err_), 1);
    ASSERT_EQ(ElemListAddU32(nested, 9, 99, err_), 1);
    ASSERT_EQ(ElemListAddString(nested, 3, "nested", err_), 1);
    ASSERT_EQ(MsgAddList(message_, 140, nested, err_), 1);
    ElemListFree(&nested, err_);
    ASSERT_EQ(MsgAddString(message_, 128, "publisher-identity", err_), 1);
    ASSERT_EQ(MsgAddU32(message_, 1, 0x1001, err_), 1);
    BinElement* element = nullptr;
    const std::uint32_t words[2] = {0x89ABCDEF, 0x01234567};
    ASSERT_EQ(ElemCreate(&element, 90, err_), 1);
    ASSERT_EQ(ElemSetU64(element, words, err_), 1);
    ASSERT_EQ(MessageAddElem(message_, element, err_), 1);
    ElemFree(&element);
    ASSERT_EQ(ElemCreateBlob(&element, 95, Bytes(300, 0x77).data(), 300, err_), 1);
    ASSERT_EQ(MessageAddElem(message_, element, err_), 1);
    ElemFree(&element);
    ASSERT_EQ(ElemCreate(&element, 96, err_), 1);  // stays empty: type 10
    ASSERT_EQ(MessageAddElem(message_, element, err_), 1);
    ElemFree(&element);
  }

  BinMessage* message_ = nullptr;
};

TEST_F(RequestSigningTest, ServerAcceptsTheMac) {
  struct Case {
    const char* mac;
    Bytes key;
  };
  const Case cases[] = {
      {"HmacSHA1", Bytes(20, 0x4B)},
      {"HmacMD5", Bytes(16, 0x2D)},
      {"HmacSHA1", Bytes(32, 0x91)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mac) + " " + std::to_string(c.key.size()));
    server::Identity identity;
    identity.mac_name = c.mac;
    identity.mac_key = c.key;
    UseIdentity(identity);
    MsgFree(&message_);
    BuildRequest();
    const std::uint32_t before = MsgGetElemCount(message_);
    ASSERT_EQ(SigSignMessage(message_, 0, identity_, err_), 1);
    EXPECT_EQ(MsgGetElemCount(message_), before + 1);
    const Bytes wire = Serialize(message_);
    EXPECT_TRUE(server::VerifyRequestMac(wire, c.mac, c.key));
    Bytes other_key = c.key;
    other_key[0] ^= 1;
    EXPECT_FALSE(server::VerifyRequestMac(wire, c.mac, other_key));
  }
}

TEST_F(RequestSigningTest, SignatureElementKeepsItsFieldOrder) {
  UseIdentity(server::Identity{});
  BuildRequest();
  ASSERT_EQ(SigSignMessage(message_, 0, identity_, err_), 1);
  const BinElement* signature = nullptr;
  for (std::uint32_t i = 0; i < MsgGetElemCount(message_); ++i) {
    const BinElement* element = nullptr;
    ASSERT_EQ(MsgGetElemAt(message_, &element, i, err_), 1);
    if (ElemGetTag(element) == kTagSignature) signature = element;
  }
  ASSERT_NE(signature, nullptr);
  const std::uint8_t* value = ElemGetListBytes(signature);
  const Bytes nested(value, value + ElemGetLength(signature));
  const Bytes mac(nested.end() - 20, nested.end());
  EXPECT_EQ(nested, Concat({server::U32(108, 5), server::U32(83, 0), server::U32(146, 2),
                            server::Blob(107, mac)}));

  BinElement* built = nullptr;
  const Bytes bytes = {0xAB, 0xCD};
  ASSERT_EQ(SignatureElemBuild(&built, 3, 16, 7, 1, 9, bytes.data(), 2, err_), 1);
  const std::uint8_t* list = ElemGetListBytes(built);
  EXPECT_EQ(Bytes(list, list + ElemGetLength(built)),
            Concat({server::U32(108, 3), server::U32(83, 16), server::U32(146, 1),
                    server::U32(147, 7), server::U32(160, 9), server::Blob(107, bytes)}));
  ElemFree(&built);
  EXPECT_EQ(SignatureElemBuild(&built, 3, 16, 0, 0, 0, nullptr, 0, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kInternalArgument);
}

TEST_F(RequestSigningTest, MacIgnoresOrderAndEarlierSignatures) {
  UseIdentity(server::Identity{});
  const auto mac_of = [this](const BinElementList* list) {
    std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
    EXPECT_EQ(MessageComputeSignature(identity_, list, &bytes, &length, err_), 1);
    Bytes out(bytes, bytes + length);
    MemFree(bytes);
    return out;
  };
  BinElementList* sorted = nullptr;
  ASSERT_EQ(ElemListCreate(&sorted, err_), 1);
  // Insertion order, adopting: the walk must still go by tag.
  BinElementList* unsorted = nullptr;
  ASSERT_EQ(PtrArrayCreate(&unsorted, nullptr, ElemFreeItem, nullptr, 0, err_), 1);
  const std::uint16_t tags[] = {50, 3, 50, 1, 7};
  std::uint32_t n = 0;
  for (std::uint16_t tag : tags) {
    ASSERT_EQ(ElemListAddU32(sorted, tag, ++n, err_), 1);
  }
  n = 0;
  for (std::uint16_t tag : tags) {
    BinElement* element = nullptr;
    ASSERT_EQ(ElemCreate(&element, tag, err_), 1);
    ASSERT_EQ(ElemSetU32(element, ++n, err_), 1);
    ASSERT_EQ(ElemListAdd(unsorted, element, err_), 1);
  }
  const Bytes expected = mac_of(sorted);
  EXPECT_EQ(mac_of(unsorted), expected);
  EXPECT_EQ(expected.size(), 20u);

  ASSERT_EQ(ElemListAddU32(sorted, kTagSignature, 1, err_), 1);
  EXPECT_EQ(mac_of(sorted), expected);

  // The same elements added to messages in two orders.
  BinMessage* first = nullptr;
  BinMessage* second = nullptr;
  ASSERT_EQ(MsgCreate(&first, err_), 1);
  ASSERT_EQ(MsgCreate(&second, err_), 1);
  ASSERT_EQ(MsgAddU32(first, 1, 5, err_), 1);
  ASSERT_EQ(MsgAddString(first, 128, "text", err_), 1);
  ASSERT_EQ(MsgAddString(second, 128, "text", err_), 1);
  ASSERT_EQ(MsgAddU32(second, 1, 5, err_), 1);
  EXPECT_EQ(mac_of(first->elements), mac_of(second->elements));
  MsgFree(&first);
  MsgFree(&second);
  ElemListFree(&sorted, err_);
  ElemListFree(&unsorted, err_);
}

TEST_F(RequestSigningTest, FailedSigningLeavesTheMessageAlone) {
  UseIdentity(server::Identity{});
  BuildRequest();
  const Bytes before = Serialize(message_);
  EXPECT_EQ(SigSignMessage(nullptr, 0, identity_, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kInternalArgument);
  ErrClear(err_);
  EXPECT_EQ(SigSignMessage(message_, 0, nullptr, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kInternalArgument);
  ErrClear(err_);
  EXPECT_EQ(SigSignMessage(message_, 1, identity_, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kInternalArgument);
  EXPECT_EQ(ErrGetUnit(err_), unit::kMessageSignature);

  const Bytes bad_spec = Concat({server::Text(1, "HmacSHA1"), server::U32(2, 160)});
  UseIdentity(IdentityWithSpec(&bad_spec));
  ErrClear(err_);
  EXPECT_EQ(SigSignMessage(message_, 0, identity_, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kDataCorrupt);

  server::Identity unknown_mac;
  unknown_mac.mac_name = "HmacSHA256";
  UseIdentity(unknown_mac);
  ErrClear(err_);
  EXPECT_EQ(SigSignMessage(message_, 0, identity_, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kNoSuchAlgorithm);
  EXPECT_EQ(Serialize(message_), before);
}

// The identity keeps its MAC between signatures; one that fails part way must leave none of
// its data in the kept MAC.
TEST_F(RequestSigningTest, EachSignatureOfTheKeptMacCoversItsOwnMessageOnly) {
  const server::Identity identity;
  UseIdentity(identity);
  const auto sign_and_check = [&](std::uint32_t round) {
    MsgFree(&message_);
    BuildRequest();
    ASSERT_EQ(MsgAddU32(message_, 200, round, err_), 1);
    ASSERT_EQ(SigSignMessage(message_, 0, identity_, err_), 1) << round;
    EXPECT_TRUE(server::VerifyRequestMac(Serialize(message_), identity.mac_name, identity.mac_key))
        << round;
  };
  for (std::uint32_t round = 0; round < 3; ++round) sign_and_check(round);

  bool signed_once = false;
  for (long successes = 0; !signed_once && successes < 64; ++successes) {
    MsgFree(&message_);
    BuildRequest();
    {
      plat::testing::HeapFailureScope no_memory(successes);
      signed_once = SigSignMessage(message_, 0, identity_, err_) == 1;
    }
    ErrClear(err_);
    sign_and_check(static_cast<std::uint32_t>(successes));
  }
  EXPECT_TRUE(signed_once);

  // Without a kept MAC each signature sets one up.
  SigningMacCacheFree(&identity_->mac_cache);
  sign_and_check(99);
}

// --- verifying responses ---

class ResponseVerifyTest : public SigningFixture {
 protected:
  static void SetUpTestSuite() {
    rsa_sha1_ = server::MakeRsaSigner("SHA1", 1024);
    rsa_sha256_ = server::MakeRsaSigner("SHA256", 1024);
    rsa_sha512_ = server::MakeRsaSigner("SHA512", 1024);
    for (int curve = 0; curve < 3; ++curve) ecdsa_[curve] = server::MakeEcdsaSigner(curve);
  }
  static void TearDownTestSuite() {
    rsa_sha1_.reset();
    rsa_sha256_.reset();
    rsa_sha512_.reset();
    for (auto& signer : ecdsa_) signer.reset();
  }

  // An RSA identity (type 3, algorithm 16) with the SHA-256 key in slots 0, 1 and 4.
  void UseRsaIdentity(std::uint32_t algorithm_id = 16, const server::Signer* signer = nullptr) {
    if (signer == nullptr) signer = rsa_sha256_.get();
    server::Identity identity;
    identity.algorithm_id = algorithm_id;
    identity.slot0 = identity.slot1 = identity.slot4 = signer->PublicKey();
    UseIdentity(identity);
  }

  // The code the record holds after verifying (0 on success).
  std::uint32_t Verify(const Bytes& response, std::uint32_t* flag = nullptr) {
    ErrClear(err_);
    const int ok = SigVerifyMessage(identity_, response.data(),
                                    static_cast<std::uint32_t>(response.size()), flag, err_);
    EXPECT_EQ(ok == 1, ErrGetCode(err_) == 0);
    return ErrGetCode(err_);
  }

  static std::vector<Bytes> Body() {
    return {server::U32(1, 0x4002), server::Text(20, "product"), server::Blob(30, Bytes{1, 2, 3}),
            server::List(40, {server::U32(41, 7), server::Text(42, "nested"),
                              server::List(43, {server::U32(2, 1), server::U32(3, 2)})}),
            server::Element(50, 10, Bytes{9, 9})};
  }

  static inline std::unique_ptr<server::Signer> rsa_sha1_;
  static inline std::unique_ptr<server::Signer> rsa_sha256_;
  static inline std::unique_ptr<server::Signer> rsa_sha512_;
  static inline std::unique_ptr<server::Signer> ecdsa_[3];
};

TEST_F(ResponseVerifyTest, RsaAlgorithmsRoundTrip) {
  struct Case {
    std::uint32_t id;
    const server::Signer* signer;
  };
  const Case cases[] = {{0, rsa_sha1_.get()},    {4, rsa_sha1_.get()},    {16, rsa_sha256_.get()},
                        {20, rsa_sha256_.get()}, {32, rsa_sha512_.get()}, {35, rsa_sha512_.get()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    UseRsaIdentity(c.id, c.signer);
    std::uint32_t flag = 7;
    EXPECT_EQ(Verify(server::SignedResponse(Body(), *c.signer, {3, c.id, 0}), &flag), 0u);
    EXPECT_EQ(flag, 0u);
    // Nor does it under another key.
    const server::Signer* other = c.signer == rsa_sha1_.get() ? rsa_sha256_.get() : rsa_sha1_.get();
    server::Identity identity;
    identity.algorithm_id = c.id;
    identity.slot0 = other->PublicKey();
    UseIdentity(identity);
    EXPECT_EQ(Verify(server::SignedResponse(Body(), *c.signer, {3, c.id, 0})),
              err::kSignatureInvalid);
  }
}

TEST_F(ResponseVerifyTest, EcdsaCurvesRoundTrip) {
  for (std::uint32_t curve = 0; curve < 3; ++curve) {
    SCOPED_TRACE(curve);
    server::Identity identity;
    identity.signature_type = 4;
    identity.algorithm_id = curve;
    identity.slot1 = ecdsa_[curve]->PublicKey();
    UseIdentity(identity);
    std::uint32_t flag = 7;
    Bytes response = server::SignedResponse(Body(), *ecdsa_[curve], {4, curve, 1});
    EXPECT_EQ(Verify(response, &flag), 0u);
    EXPECT_EQ(flag, 1u);
    response[22] ^= 1;  // the first element's value
    server::Reseal(response);
    EXPECT_NE(Verify(response), 0u);
  }
}

TEST_F(ResponseVerifyTest, KeySlotsAndRevisions) {
  struct Case {
    const char* label;
    std::uint32_t slot;
    std::uint32_t revision;
    bool slot1_present;
    std::uint32_t code;
    std::uint32_t sub_code;
    std::uint32_t flag;
  };
  const Case cases[] = {
      {"slot 0", 0, 0, true, 0, 0, 0},
      {"slot 1", 1, 0, true, 0, 0, 1},
      {"slot 4 verifies, then is refused", 4, 0, true, err::kSignatureInvalid, 4, 99},
      {"slot 3 is not in the identity", 3, 0, true, err::kKeyRevisionMissing, 0, 99},
      {"slot 2 is not in the identity", 2, 0, true, err::kKeyRevisionMissing, 0, 99},
      {"revision 1", 0, 1, true, err::kKeyRevisionMissing, 1, 99},
      {"slot 1 absent", 1, 0, false, err::kKeyRevisionMissing, 0, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server::Identity identity;
    identity.slot0 = identity.slot4 = rsa_sha256_->PublicKey();
    if (c.slot1_present) identity.slot1 = identity.slot0;
    UseIdentity(identity);
    std::uint32_t flag = 99;
    EXPECT_EQ(
        Verify(server::SignedResponse(Body(), *rsa_sha256_, {3, 16, c.slot, c.revision}), &flag),
        c.code);
    EXPECT_EQ(ErrGetSubCode(err_), c.sub_code);
    EXPECT_EQ(flag, c.flag);
    if (c.code != 0) {
      EXPECT_EQ(ErrGetUnit(err_), unit::kMessageSignature);
    }
  }
  // A slot-4 signature that does not match fails as a mismatch, before the slot is looked at.
  UseRsaIdentity();
  Bytes response = server::SignedResponse(Body(), *rsa_sha256_, {3, 16, 4});
  response[response.size() - 1] ^= 1;
  server::Reseal(response);
  EXPECT_EQ(Verify(response), err::kSignatureInvalid);
  EXPECT_EQ(ErrGetSubCode(err_), 0u);
}

TEST_F(ResponseVerifyTest, FirstMatchingSignatureElementDecides) {
  UseRsaIdentity();
  const std::vector<Bytes> body = Body();
  const Bytes good = server::SignatureElement(body, *rsa_sha256_, {3, 16, 0});
  const Bytes bad_ecdsa = server::SignatureElement(body, *ecdsa_[1], {4, 16, 0});
  const Bytes other_algorithm = server::SignatureElement(body, *rsa_sha1_, {3, 0, 0});
  Bytes wrong_bytes = good;
  wrong_bytes[wrong_bytes.size() - 1] ^= 1;
  const auto response = [&body](std::vector<Bytes> signatures) {
    std::vector<Bytes> elements = body;
    elements.insert(elements.end(), signatures.begin(), signatures.end());
    return server::Message(elements);
  };
  EXPECT_EQ(Verify(response({bad_ecdsa, other_algorithm, good})), 0u);
  EXPECT_EQ(Verify(response({wrong_bytes, good})), err::kSignatureInvalid);
  // A later malformed element is not looked at once a match is found.
  EXPECT_EQ(Verify(response({good, server::Blob(106, Bytes{1})})), 0u);
  EXPECT_EQ(Verify(response({bad_ecdsa, other_algorithm})), err::kSignatureInvalid);
  EXPECT_EQ(Verify(server::Message(body)), err::kSignatureInvalid);
}

TEST_F(ResponseVerifyTest, MalformedSignatureElements) {
  UseRsaIdentity();
  const std::vector<Bytes> body = Body();
  const Bytes mac = rsa_sha256_->Sign(server::Canonical(server::Message(body)));
  const Bytes type = server::U32(108, 3);
  const Bytes algorithm = server::U32(83, 16);
  const Bytes slot = server::U32(146, 0);
  const Bytes value = server::Blob(107, mac);
  struct Case {
    const char* label;
    Bytes signature;
  };
  const Case cases[] = {
      {"not a list", server::Blob(106, Concat({type, algorithm, slot, value}))},
      {"type as text", server::List(106, {server::Text(108, "3"), algorithm, slot, value})},
      {"algorithm of two bytes",
       server::List(106, {type, server::Element(83, 0, Bytes{0, 16}), slot, value})},
      {"slot of five bytes",
       server::List(106, {type, algorithm, server::Element(146, 0, Bytes{0, 0, 0, 0, 0}), value})},
      {"revision as blob",
       server::List(106, {type, algorithm, slot, server::Blob(147, Bytes{1}), value})},
      {"extra check as text",
       server::List(106, {type, algorithm, slot, server::Text(160, "1"), value})},
      {"empty signature", server::List(106, {type, algorithm, slot, server::Element(107, 11, {})})},
      {"signature as u32", server::List(106, {type, algorithm, slot, server::U32(107, 1)})},
      {"signature twice", server::List(106, {type, algorithm, slot, value, value})},
      {"type twice", server::List(106, {type, algorithm, slot, type, value})},
      {"cut nested element", server::Element(106, 5, Bytes{0, 0, 0, 20, 0, 108, 0})},
      {"other scheme, malformed",
       server::List(106, {server::U32(108, 4), server::Text(83, "x"), value})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Bytes> elements = body;
    elements.push_back(c.signature);
    elements.push_back(server::SignatureElement(body, *rsa_sha256_, {3, 16, 0}));
    EXPECT_EQ(Verify(server::Message(elements)), err::kDataCorrupt);
  }
  // Unknown nested fields are ignored; fields may come in any order.
  std::vector<Bytes> elements = body;
  elements.push_back(server::List(106, {value, server::Text(200, "note"), slot, algorithm, type}));
  EXPECT_EQ(Verify(server::Message(elements)), 0u);
}

TEST_F(ResponseVerifyTest, ExtraCheckValueIsRefused) {
  UseRsaIdentity();
  EXPECT_EQ(Verify(server::SignedResponse(Body(), *rsa_sha256_, {3, 16, 0, 0, 0x1234})),
            err::kExtraCheckUnsupported);
  EXPECT_EQ(ErrGetSubCode(err_), 0x1234u);
}

TEST_F(ResponseVerifyTest, MessageCheckComesFirst) {
  UseRsaIdentity();
  const Bytes response = server::SignedResponse(Body(), *rsa_sha256_, {3, 16, 0});
  ASSERT_EQ(Verify(response), 0u);
  EXPECT_EQ(Verify(Concat({response, response})), err::kDataSize);
  Bytes version = response;
  version[5] = 1;
  server::Reseal(version);
  EXPECT_EQ(Verify(version), err::kDataVersion);
  Bytes checksum = response;
  checksum[7] ^= 1;
  EXPECT_EQ(Verify(checksum), err::kDataCorrupt);
  EXPECT_EQ(Verify(Bytes(response.begin(), response.begin() + 12)), err::kDataSize);
  ErrClear(err_);
  EXPECT_EQ(SigVerifyMessage(identity_, nullptr, 0, nullptr, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), err::kInternalArgument);
  ErrClear(err_);
  EXPECT_EQ(SigVerifyMessage(nullptr, response.data(), static_cast<std::uint32_t>(response.size()),
                             nullptr, err_),
            0);
  EXPECT_EQ(ErrGetCode(err_), err::kInternalArgument);
}

TEST_F(ResponseVerifyTest, AnyChangedByteIsRefused) {
  struct Case {
    const char* label;
    std::uint32_t type;
    std::uint32_t algorithm;
    const server::Signer* signer;
  };
  const Case cases[] = {{"rsa", 3, 16, rsa_sha256_.get()}, {"ecdsa", 4, 2, ecdsa_[2].get()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server::Identity identity;
    identity.signature_type = c.type;
    identity.algorithm_id = c.algorithm;
    identity.slot0 = c.signer->PublicKey();
    UseIdentity(identity);
    const std::vector<Bytes> body = Body();
    const Bytes signature = server::SignatureElement(body, *c.signer, {c.type, c.algorithm, 0});
    std::vector<Bytes> elements = body;
    elements.push_back(signature);
    const Bytes response = server::Message(elements);
    ASSERT_EQ(Verify(response), 0u);
    // Every byte of the signed elements, then the signature bytes at the end. The body ends
    // with the type-10 element, whose two value bytes are no part of the canonical form (nor
    // of the message: they are dropped when it is read).
    const std::size_t signed_end = response.size() - signature.size();
    const std::size_t value_start = response.size() - c.signer->Sign({}).size();
    for (std::size_t i = 12; i < response.size(); ++i) {
      if (i >= signed_end && i < value_start) continue;
      const bool uncovered = i >= signed_end - 2 && i < signed_end;
      for (std::uint8_t flip : {0x01, 0x80}) {
        Bytes changed = response;
        changed[i] ^= flip;
        server::Reseal(changed);
        EXPECT_EQ(Verify(changed) == 0, uncovered) << "byte " << i << " ^ " << int{flip};
      }
    }
  }
}

TEST_F(ResponseVerifyTest, WireOrderDoesNotMatter) {
  UseRsaIdentity();
  const std::vector<Bytes> body = {
      server::U32(1, 0x4002), server::Text(20, "product"),
      server::List(40, {server::U32(41, 7), server::Text(42, "nested"), server::U32(44, 3)}),
      server::Blob(60, Bytes{5, 6})};
  const Bytes signature = server::SignatureElement(body, *rsa_sha256_, {3, 16, 0});
  const std::vector<Bytes> reordered = {
      signature, server::Blob(60, Bytes{5, 6}),
      server::List(40, {server::U32(44, 3), server::U32(41, 7), server::Text(42, "nested")}),
      server::Text(20, "product"), server::U32(1, 0x4002)};
  EXPECT_EQ(Verify(server::Message(reordered)), 0u);

  // Equal tags are covered in message order: swapping them is a change.
  const std::vector<Bytes> twins = {server::U32(1, 1), server::Text(20, "a"),
                                    server::Text(20, "b")};
  const Bytes twin_signature = server::SignatureElement(twins, *rsa_sha256_, {3, 16, 0});
  EXPECT_EQ(Verify(server::Message({twins[0], twins[1], twins[2], twin_signature})), 0u);
  EXPECT_EQ(Verify(server::Message({twins[2], twins[0], twins[1], twin_signature})),
            err::kSignatureInvalid);
}

TEST_F(ResponseVerifyTest, VariedResponseVerifies) {
  UseRsaIdentity();
  EXPECT_EQ(Verify(server::SignedResponse(VariedElements(), *rsa_sha256_, {3, 16, 0})), 0u);
}

}  // namespace
