// The update check through the exported marshall(), against the update server's side of
// tests/support: the request the client builds, the signed response it processes, the items
// it keeps and the status reports it yields, and what the application reads of the items.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/opcodes.h"
#include "tests/support/product_session.h"
#include "tests/support/server_side.h"

namespace zyk::test {
namespace {

namespace server = zyk::test::server;
using Op = tzv::Opcode;

constexpr std::uint32_t kSuccess = 16384;
constexpr std::uint16_t kUnitItems = 0x2005;

// Messages back to back, split as the server reads them.
std::vector<Bytes> SplitMessages(const Bytes& bytes) {
  std::vector<Bytes> messages;
  std::size_t offset = 0;
  while (offset + 4 <= bytes.size()) {
    const std::size_t length = static_cast<std::size_t>(bytes[offset]) << 24 |
                               static_cast<std::size_t>(bytes[offset + 1]) << 16 |
                               static_cast<std::size_t>(bytes[offset + 2]) << 8 | bytes[offset + 3];
    if (length < 12 || offset + length > bytes.size()) break;
    messages.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                          bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
    offset += length;
  }
  EXPECT_EQ(offset, bytes.size()) << "messages back to back";
  return messages;
}

// One condition {id, keyword, operator, arguments...}.
Bytes Condition(const std::string& id, const std::string& keyword, const std::string& op,
                const std::vector<std::string>& args) {
  std::vector<Bytes> fields{server::Text(0x4061, id), server::Text(0x4062, keyword),
                            server::Text(0x4063, op)};
  for (std::size_t i = 0; i < args.size(); ++i) {
    fields.push_back(server::Text(static_cast<std::uint16_t>(0x4064 + i), args[i]));
  }
  return server::List(0x4070, fields);
}

Bytes Conditions(const std::vector<Bytes>& conditions, const std::vector<std::string>& group) {
  std::vector<Bytes> ids;
  for (const auto& id : group) ids.push_back(server::Text(0x4068, id));
  return server::List(0x405E, {server::List(0x405F, conditions), server::List(0x4067, ids)});
}

struct ItemSpec {
  std::string id;
  std::string kind;  // "U" or "M"
  std::uint32_t type;
  std::vector<Bytes> extra;
};
Bytes Item(const ItemSpec& spec) {
  std::vector<Bytes> children{server::Text(0x4030, spec.id), server::Text(0x403C, spec.kind),
                              server::U32(0x4037, spec.type),
                              server::Text(0x402B, "Title of " + spec.id),
                              server::Text(0x4055, "key-" + spec.id)};
  for (const auto& e : spec.extra) children.push_back(e);
  return server::List(0x4031, children);
}

// The offer of the tests: met, unmet, unconditional and script-conditioned items.
std::vector<Bytes> OfferBody() {
  const Bytes met = Conditions(
      {Condition("1", "M-PLATFORM", "1", {"WIN64"}), Condition("2", "M-ARCH", "1", {"WIN32"})},
      {"1"});
  const Bytes unmet = Conditions({Condition("1", "M-PLATFORM", "1", {"WIN32"})}, {"1"});
  const Bytes script = Conditions(
      {Condition("5", "WIN-VBSCRIPT", "0", {"Function F(a)\nF = True\nEnd Function", "F"})}, {"5"});
  return {server::U32(1, 0x4001), server::U32(36, kSuccess),
          server::List(
              0x401C,
              {Item({"upd-1", "U", 3, {met, server::Text(0x4041, "<TARGETDIR>\\a.exe")}}),
               Item({"upd-2", "U", 3, {unmet}}),
               Item({"msg-3", "M", 1, {server::Text(0x4041, "dir\\..\\evil.exe")}}),
               Item({"upd-4", "Update", 12, {script, server::Text(0x4041, "plain\\setup.exe")}})})};
}

class ItemHandlersTest : public ProductSessionTest {
 protected:
  static void SetUpTestSuite() {
    rsa_ = server::MakeRsaSigner("SHA256", 1024);
    ecdsa_ = server::MakeEcdsaSigner(2);
    other_ = server::MakeRsaSigner("SHA256", 1024);
  }
  static void TearDownTestSuite() {
    rsa_.reset();
    ecdsa_.reset();
    other_.reset();
  }

  void SetUp() override {
    ProductSessionTest::SetUp();
    UseHostId("host-7");
  }

  // A client with an identity whose response key is `signer`'s, and a registered product.
  void Connect(const server::Signer& signer, std::uint32_t type, std::uint32_t algorithm) {
    identity_.signature_type = type;
    identity_.algorithm_id = algorithm;
    identity_.slot0 = signer.PublicKey();
    fields_ = {type, algorithm, 0};
    SetUpProduct(identity_, "PROD-A", "1.0");
  }

  Bytes Sign(const std::vector<Bytes>& body, const server::Signer& signer) const {
    return server::SignedResponse(body, signer, fields_);
  }

  struct Processed {
    std::uint8_t ok = 0;
    std::int32_t status = 0;
    Bytes reports;
  };
  Processed Process(const Bytes& response, std::int32_t replace = 0,
                    std::uint32_t server_errors = 0) const {
    ReplyFields reply(session_.Call(Fields()
                                        .U16(Op::kUpdateProcessResponse)
                                        .U32(product_)
                                        .U32(client_)
                                        .Blob(response)
                                        .I32(replace)
                                        .U32(server_errors)
                                        .U32(record_)));
    EXPECT_EQ(reply.Status(), 0);
    Processed result;
    result.ok = reply.U8();
    if (result.ok != 0) {
      result.status = reply.I32();
      result.reports = reply.Blob();
    }
    EXPECT_TRUE(reply.AtEnd());
    return result;
  }

  // The count of the product's list, or -1 when it has none.
  int Count() const {
    ReplyFields reply(session_.Call(
        Fields().U16(Op::kUpdateListGetCount).U32(client_).U32(product_).U32(record_)));
    EXPECT_EQ(reply.Status(), 0);
    return reply.U8() != 0 ? static_cast<int>(reply.U32()) : -1;
  }
  // A property of item `index`, or "(none)".
  std::string Field(std::uint32_t index, std::uint32_t field) const {
    ReplyFields reply(session_.Call(Fields()
                                        .U16(Op::kUpdateItemGetField)
                                        .U32(client_)
                                        .U32(product_)
                                        .U32(index)
                                        .U32(field)
                                        .U32(record_)));
    EXPECT_EQ(reply.Status(), 0);
    if (reply.U8() == 0) return "(none)";
    std::string text = reply.String();
    text.pop_back();
    return text;
  }
  std::uint32_t ItemNumber(Op opcode, std::uint32_t index) const {
    ReplyFields reply(
        session_.Call(Fields().U16(opcode).U32(client_).U32(product_).U32(index).U32(record_)));
    EXPECT_EQ(reply.Status(), 0);
    EXPECT_EQ(reply.U8(), 1);
    return opcode == Op::kUpdateItemGetCondResult ? reply.U8() : reply.U32();
  }

  // The reports: signed with the request key, event 8, status 16384, the ids given.
  void ExpectReports(const Bytes& reports, const std::vector<std::string>& ids) const {
    const std::vector<Bytes> messages = SplitMessages(reports);
    ASSERT_EQ(messages.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(ids[i]);
      EXPECT_TRUE(server::VerifyRequestMac(messages[i], identity_.mac_name, identity_.mac_key));
      const server::Parsed report = server::ParseMessage(messages[i]);
      EXPECT_EQ(report.Child(1).U32(), 0x4010u);
      const server::Parsed& body = report.Child(0x405A);
      EXPECT_EQ(body.Child(0x405B).U32(), 8u);
      EXPECT_EQ(body.Child(0x4030).Text(), ids[i]);
      EXPECT_EQ(body.Child(0x4058).Text(), "key-" + ids[i]);
      EXPECT_EQ(body.Child(36).U32(), kSuccess);
      EXPECT_EQ(report.Child(0x4002).Child(0x4003).Text(), "PROD-A");
    }
  }

  // The request's messages, each checked: its checksum (ParseMessage) and its MAC; the
  // update check last.
  std::vector<Bytes> CheckRequest() const {
    ReplyFields built(session_.Call(
        Fields().U16(Op::kUpdateBuildCheckRequest).U32(product_).U32(client_).U32(record_)));
    EXPECT_EQ(built.Status(), 0);
    EXPECT_EQ(built.U8(), 1);
    const Bytes request = built.Blob();
    EXPECT_TRUE(built.AtEnd());
    const std::vector<Bytes> messages = SplitMessages(request);
    for (const Bytes& message : messages) {
      EXPECT_TRUE(server::VerifyRequestMac(message, identity_.mac_name, identity_.mac_key));
    }
    if (messages.empty()) return messages;
    const server::Parsed check = server::ParseMessage(messages.back());
    EXPECT_EQ(check.Child(1).U32(), 0x4000u);
    EXPECT_EQ(check.Child(0x4000).Child(69).Text(), "8:host-7");
    EXPECT_EQ(check.Child(0x4002).Child(0x4003).Text(), "PROD-A");
    return messages;
  }

  // The whole exchange: request checked, response processed, items read.
  void UpdateCheck(const server::Signer& signer) {
    // The profile's attributes to send come first, in their own signed message.
    const std::vector<Bytes> messages = CheckRequest();
    ASSERT_EQ(messages.size(), 2u);
    const server::Parsed attributes = server::ParseMessage(messages[0]);
    EXPECT_EQ(attributes.Child(1).U32(), 0x4005u);
    EXPECT_NE(attributes.Child(0x4007).children.size(), 0u);

    const Processed processed = Process(Sign(OfferBody(), signer));
    ASSERT_EQ(processed.ok, 1) << Error();
    EXPECT_EQ(processed.status, static_cast<std::int32_t>(kSuccess));
    ExpectReports(processed.reports, {"upd-1", "msg-3", "upd-4"});

    ASSERT_EQ(Count(), 3);
    EXPECT_EQ(Field(0, 4), "upd-1");
    EXPECT_EQ(Field(0, 1), "Title of upd-1");
    EXPECT_EQ(Field(0, 24), "0") << "not hidden";
    EXPECT_EQ(Field(0, 31), "key-upd-1");
    EXPECT_EQ(Field(0, 12), "3");
    EXPECT_EQ(Field(1, 4), "msg-3");
    EXPECT_EQ(Field(2, 4), "upd-4");
    EXPECT_EQ(Field(0, 0), "(none)");
    EXPECT_EQ(ItemNumber(Op::kUpdateItemGetKind, 0), 0u);
    EXPECT_EQ(ItemNumber(Op::kUpdateItemGetKind, 1), 1u);
    EXPECT_EQ(ItemNumber(Op::kUpdateItemGetKind, 2), 0u) << "only the first character counts";
    EXPECT_EQ(ItemNumber(Op::kUpdateItemGetType, 1), 1u);
    EXPECT_EQ(ItemNumber(Op::kUpdateItemGetType, 2), 0u) << "type 12 is no type";
    EXPECT_EQ(ItemNumber(Op::kUpdateItemGetScriptCondCount, 2), 1u);
    EXPECT_EQ(ItemNumber(Op::kUpdateItemGetCondResult, 2), 1u);
    // The server accepted the attributes with its success status: nothing is left to send.
    EXPECT_EQ(CheckRequest().size(), 1u);
  }

  server::Identity identity_;
  server::SignatureFields fields_;
  static inline std::unique_ptr<server::Signer> rsa_;
  static inline std::unique_ptr<server::Signer> ecdsa_;
  static inline std::unique_ptr<server::Signer> other_;
};

TEST_F(ItemHandlersTest, UpdateCheckWithAnRsaSignedResponse) {
  Connect(*rsa_, 3, 16);
  UpdateCheck(*rsa_);
}

TEST_F(ItemHandlersTest, UpdateCheckWithAnEcdsaSignedResponse) {
  Connect(*ecdsa_, 4, 2);
  UpdateCheck(*ecdsa_);
}

// A response holding two messages: each is verified over its own bytes.
TEST_F(ItemHandlersTest, EachMessageOfAResponseIsVerifiedOnItsOwn) {
  Connect(*rsa_, 3, 16);
  Bytes response = Sign(OfferBody(), *rsa_);
  const Bytes second = Sign({server::U32(1, 0x4001), server::U32(36, kSuccess),
                             server::List(0x401C, {Item({"upd-9", "U", 3, {}})})},
                            *rsa_);
  response.insert(response.end(), second.begin(), second.end());
  const Processed processed = Process(response);
  ASSERT_EQ(processed.ok, 1) << Error();
  EXPECT_EQ(Count(), 4);
  ExpectReports(processed.reports, {"upd-1", "msg-3", "upd-4", "upd-9"});
}

// Every value byte of the signed elements, changed with the checksum made whole again, is
// refused as a bad signature, and no item is kept.
TEST_F(ItemHandlersTest, EveryChangedValueByteIsRefused) {
  for (const bool ecdsa : {false, true}) {
    SCOPED_TRACE(ecdsa ? "ecdsa" : "rsa");
    if (ecdsa) {
      session_.Call(Fields().U16(Op::kUpdateListFree).U32(client_).U32(product_).U32(record_));
      Connect(*ecdsa_, 4, 2);
    } else {
      Connect(*rsa_, 3, 16);
    }
    const Bytes response = Sign(OfferBody(), ecdsa ? *ecdsa_ : *rsa_);
    // The value bytes of the leaf elements before the signature element, found by walking.
    std::vector<std::size_t> values;
    struct Walk {
      static void Run(const Bytes& bytes, std::size_t begin, std::size_t end,
                      std::vector<std::size_t>& out) {
        for (std::size_t at = begin; at + 7 <= end;) {
          const std::size_t length = static_cast<std::size_t>(bytes[at]) << 24 |
                                     static_cast<std::size_t>(bytes[at + 1]) << 16 |
                                     static_cast<std::size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
          const std::uint16_t tag = static_cast<std::uint16_t>(bytes[at + 4] << 8 | bytes[at + 5]);
          if (tag == 106) break;
          if (bytes[at + 6] == 5) {
            Run(bytes, at + 7, at + length, out);
          } else {
            for (std::size_t i = at + 7; i < at + length; ++i) out.push_back(i);
          }
          at += length;
        }
      }
    };
    Walk::Run(response, 12, response.size(), values);
    ASSERT_GT(values.size(), 200u);
    for (const std::size_t at : values) {
      Bytes changed = response;
      changed[at] ^= 0x01;
      server::Reseal(changed);
      const Processed processed = Process(changed);
      ASSERT_EQ(processed.ok, 0) << "byte " << at;
      ASSERT_EQ(Error().code, 0x7000001Eu) << "byte " << at;
      ASSERT_EQ(Count(), -1) << "byte " << at;
    }
  }
}

TEST_F(ItemHandlersTest, AResponseSignedWithAnotherKeyIsRefused) {
  Connect(*rsa_, 3, 16);
  EXPECT_EQ(Process(Sign(OfferBody(), *other_)).ok, 0);
  EXPECT_EQ(Error().code, 0x7000001Eu);
  EXPECT_EQ(Count(), -1);
}

// A list in place is replaced only when asked to; a failed processing leaves none.
TEST_F(ItemHandlersTest, ReplaceFlagRule) {
  Connect(*rsa_, 3, 16);
  const Bytes response = Sign(OfferBody(), *rsa_);
  ASSERT_EQ(Process(response).ok, 1);
  EXPECT_EQ(Process(response).ok, 0);
  EXPECT_EQ(Error(), (ErrorAt{0x60000010, kUnitItems, 2236}));
  EXPECT_EQ(Count(), 3) << "the old list stays";
  const Bytes smaller = Sign({server::U32(1, 0x4001), server::U32(36, kSuccess),
                              server::List(0x401C, {Item({"upd-9", "U", 3, {}})})},
                             *rsa_);
  const Processed replaced = Process(smaller, 1);
  ASSERT_EQ(replaced.ok, 1);
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(Field(0, 4), "upd-9");
  ExpectReports(replaced.reports, {"upd-9"});
  // A failing response with the flag: the old list is gone and no new one is left.
  const Bytes failing = Sign({server::U32(1, 0x4001), server::U32(36, 0x4005)}, *rsa_);
  EXPECT_EQ(Process(failing, 1).ok, 0);
  EXPECT_EQ(Error(), (ErrorAt{0x7000001C, kUnitItems, 2032}));
  EXPECT_EQ(Count(), -1);
  // Without status and items: success with status 0 and an empty list, no reports.
  const Processed empty = Process(Sign({server::U32(1, 0x4001)}, *rsa_));
  ASSERT_EQ(empty.ok, 1);
  EXPECT_EQ(empty.status, 0);
  EXPECT_TRUE(empty.reports.empty()) << "a length-0 bytes field";
  EXPECT_EQ(Count(), 0);
}

TEST_F(ItemHandlersTest, ScriptConditionsAreHandedToTheApplication) {
  Connect(*rsa_, 3, 16);
  ASSERT_EQ(Process(Sign(OfferBody(), *rsa_)).ok, 1);
  ReplyFields cond(session_.Call(Fields()
                                     .U16(Op::kUpdateItemGetScriptCond)
                                     .U32(client_)
                                     .U32(product_)
                                     .U32(2)
                                     .U32(0)
                                     .U32(record_)));
  ASSERT_EQ(cond.Status(), 0);
  ASSERT_EQ(cond.U8(), 1);
  EXPECT_EQ(cond.String(), std::string("WIN-VBSCRIPT") + '\0');
  EXPECT_EQ(cond.String(), std::string("Function F(a)\nF = True\nEnd Function") + '\0');
  EXPECT_EQ(cond.String(), std::string("F") + '\0');
  EXPECT_EQ(cond.String(), "") << "no third text: an empty text field";
  EXPECT_TRUE(cond.AtEnd());
  // The application's result takes effect in the combined result.
  EXPECT_EQ(OkOf(Fields()
                     .U16(Op::kUpdateItemSetScriptCondResult)
                     .U32(client_)
                     .U32(product_)
                     .U32(2)
                     .U32(0)
                     .U8(0)
                     .U32(record_)),
            1);
  EXPECT_EQ(ItemNumber(Op::kUpdateItemGetCondResult, 2), 0u);
  // Out of range, and a result field of the wrong length.
  EXPECT_EQ(OkOf(Fields()
                     .U16(Op::kUpdateItemSetScriptCondResult)
                     .U32(client_)
                     .U32(product_)
                     .U32(2)
                     .U32(1)
                     .U8(1)
                     .U32(record_)),
            0);
  EXPECT_EQ(Error(), (ErrorAt{0x70000001, kUnitItems, 2483}));
  Bytes wide = Fields()
                   .U16(Op::kUpdateItemSetScriptCondResult)
                   .U32(client_)
                   .U32(product_)
                   .U32(2)
                   .U32(0)
                   .U16(1)
                   .U32(record_);
  // Make the u16 field (behind the opcode's 8 bytes and four u32 fields) a type-0 field of
  // length 2.
  const std::size_t at = 8 + 4 * 10;
  wide[at] = 0;
  wide[at + 1] = 0;
  EXPECT_EQ(ReplyFields(session_.Call(wide)).Status(), 4);
  EXPECT_EQ(ItemNumber(Op::kUpdateItemGetCondResult, 2), 0u) << "nothing stored";
}

TEST_F(ItemHandlersTest, FieldsKindsAndPathsOfTheItems) {
  Connect(*rsa_, 3, 16);
  ASSERT_EQ(Process(Sign(OfferBody(), *rsa_)).ok, 1);
  EXPECT_EQ(Field(0, 33), "(none)");
  EXPECT_EQ(Error(), (ErrorAt{0x70000001, 0x2006, 599}));
  EXPECT_EQ(Field(3, 4), "(none)");
  EXPECT_EQ(Error(), (ErrorAt{0x60000006, kUnitItems, 306}));
  // Setting the title and the hidden flag.
  EXPECT_EQ(OkOf(Fields()
                     .U16(Op::kUpdateItemSetField)
                     .U32(client_)
                     .U32(product_)
                     .U32(0)
                     .U32(1)
                     .String("New title")
                     .U32(record_)),
            1);
  EXPECT_EQ(Field(0, 1), "New title");
  EXPECT_EQ(OkOf(Fields()
                     .U16(Op::kUpdateItemSetField)
                     .U32(client_)
                     .U32(product_)
                     .U32(0)
                     .U32(24)
                     .String("1")
                     .U32(record_)),
            1);
  EXPECT_EQ(Field(0, 24), "1");
  EXPECT_EQ(OkOf(Fields()
                     .U16(Op::kUpdateItemSetField)
                     .U32(client_)
                     .U32(product_)
                     .U32(0)
                     .U32(2)
                     .String("x")
                     .U32(record_)),
            0);
  EXPECT_EQ(Error(), (ErrorAt{0x70000001, 0x2006, 443}));
  // The hidden flag is kept in the profile: the next response reads it back.
  const Processed again = Process(Sign(OfferBody(), *rsa_), 1);
  ASSERT_EQ(again.ok, 1);
  EXPECT_EQ(Field(0, 24), "1");
  EXPECT_EQ(Field(1, 24), "0");
  // An item of another kind than 'M' or 'U' keeps its text but fails.
  EXPECT_EQ(OkOf(Fields()
                     .U16(Op::kUpdateItemSetField)
                     .U32(client_)
                     .U32(product_)
                     .U32(2)
                     .U32(24)
                     .String("1")
                     .U32(record_)),
            1)
      << "'Update' begins with U";
  // The paths: a folder keyword without a storage directory does not expand, a path that
  // climbs out with ".." is refused, a plain one comes back as it is.
  auto expanded = [&](std::uint32_t index) {
    ReplyFields path(session_.Call(Fields()
                                       .U16(Op::kUpdateItemGetExpandedPath)
                                       .U32(client_)
                                       .U32(product_)
                                       .U32(index)
                                       .U32(record_)));
    EXPECT_EQ(path.Status(), 0);
    return path.U8() != 0 ? path.String() : std::string("(failed)");
  };
  EXPECT_EQ(expanded(0), "(failed)");
  EXPECT_EQ(expanded(1), "(failed)");
  EXPECT_EQ(expanded(2), std::string("plain\\setup.exe") + '\0');
  // A usage-data record handle in the client field: status 7 before any operation.
  EXPECT_EQ(
      ReplyFields(
          session_.Call(
              Fields().U16(Op::kUpdateItemGetKind).U32(record_).U32(product_).U32(0).U32(record_)))
          .Status(),
      7);
  // A status report of an item: ok and exactly one bytes field; of no item: ok 0 alone.
  ReplyFields report(session_.Call(Fields()
                                       .U16(Op::kUpdateBuildStatusReport)
                                       .U32(client_)
                                       .U32(product_)
                                       .U32(1)
                                       .U32(8)
                                       .U32(9)
                                       .U32(record_)));
  ASSERT_EQ(report.Status(), 0);
  ASSERT_EQ(report.U8(), 1);
  const server::Parsed sent = server::ParseMessage(report.Blob());
  EXPECT_TRUE(report.AtEnd());
  EXPECT_EQ(sent.Child(0x405A).Child(36).U32(), 0x4009u);
  EXPECT_EQ(sent.Child(0x405A).Child(0x4030).Text(), "msg-3");
  EXPECT_EQ(OkOf(Fields()
                     .U16(Op::kUpdateBuildStatusReport)
                     .U32(client_)
                     .U32(product_)
                     .U32(7)
                     .U32(8)
                     .U32(0)
                     .U32(record_)),
            0);
  // A manifest for an item whose type is not 11.
  EXPECT_EQ(OkOf(Fields()
                     .U16(Op::kUpdateItemLoadManifest)
                     .U32(client_)
                     .U32(product_)
                     .U32(0)
                     .String("m.txt")
                     .U32(record_)),
            0);
  EXPECT_EQ(Error(), (ErrorAt{0x60000009, 0x2006, 676}));
  // Entry readers without a manifest: 0 and nothing recorded.
  EXPECT_EQ(OkOf(Fields()
                     .U16(Op::kUpdateManifestGetEntryPath)
                     .U32(client_)
                     .U32(product_)
                     .U32(0)
                     .U32(0)
                     .U32(record_)),
            0);
  EXPECT_EQ(Error().code, 0u);
  // Response bytes of length 0: passed as no data, refused.
  EXPECT_EQ(Process(Bytes{}, 1).ok, 0);
  EXPECT_EQ(Error(), (ErrorAt{0x70000001, kUnitItems, 2230}));
  // Freeing the list.
  EXPECT_EQ(OkOf(Fields().U16(Op::kUpdateListFree).U32(client_).U32(product_).U32(record_)), 1);
  EXPECT_EQ(Count(), -1);
  EXPECT_EQ(OkOf(Fields().U16(Op::kUpdateListFree).U32(client_).U32(product_).U32(record_)), 1);
}

// What a PROFILE condition cannot read (an attribute or a group that is not there, or no group
// at all) is a non-match and nothing more: a successful processing leaves an empty record, and
// a malformed item after it reports its own error.
TEST_F(ItemHandlersTest, ProfileConditionsLeaveNoErrorBehind) {
  Connect(*rsa_, 3, 16);
  const auto profile_item = [](const std::string& id, const std::vector<std::string>& args) {
    return Item({id, "U", 3, {Conditions({Condition("1", "PROFILE", "8", args)}, {"1"})}});
  };
  const std::vector<Bytes> items{
      profile_item("no-attribute", {"Default", "NOT_THERE", "x"}),
      profile_item("no-group", {"Nowhere", "NOT_THERE", "x"}),
      profile_item("empty-group", {"", "NOT_THERE", "x"}),
  };
  const auto offer = [&](const std::vector<Bytes>& offered) {
    return Sign({server::U32(1, 0x4001), server::U32(36, kSuccess), server::List(0x401C, offered)},
                *rsa_);
  };
  const Processed processed = Process(offer(items));
  ASSERT_EQ(processed.ok, 1) << Error();
  EXPECT_EQ(Error(), (ErrorSummary{}));
  EXPECT_EQ(Count(), 3) << "an absent attribute is not equal to x";
  // A group before any condition.
  const Bytes malformed = Item(
      {"bad", "U", 3, {server::List(0x405E, {server::List(0x4067, {server::Text(0x4068, "1")})})}});
  for (const Bytes& first : items) {
    EXPECT_EQ(Process(offer({first, malformed}), 1).ok, 0);
    EXPECT_EQ(Error(), (ErrorAt{0x70000004, kUnitItems, 1387}));
    EXPECT_EQ(Count(), -1);
  }
}

// The messages of a response are taken in order and the last one decides: the result, the
// status and the record are those of the last message; the items of every message are kept
// when it succeeds. A message that does not verify or cannot be read ends the processing
// there. Each case sends an attribute of its own, which a success status marks sent.
TEST_F(ItemHandlersTest, TheLastMessageOfAResponseDecides) {
  Connect(*rsa_, 3, 16);
  const auto reply = [](std::uint32_t status) {
    return server::Message({server::U32(1, 0), server::U32(36, status)});
  };
  const auto offer = [&](std::uint32_t status, const std::string& id,
                         const server::Signer& signer) {
    std::vector<Bytes> body{server::U32(1, 0x4001)};
    if (status != 0) body.push_back(server::U32(36, status));
    body.push_back(server::List(0x401C, {Item({id, "U", 3, {}})}));
    return Sign(body, signer);
  };
  // A status reply whose last element claims more bytes than the message has.
  Bytes overlong = server::U32(36, kSuccess);
  overlong[3] = 64;
  const Bytes unreadable = server::Message({server::U32(1, 0), overlong});
  // What the call ends with, and whether the attribute sent was marked sent.
  struct Outcome {
    std::uint8_t ok;
    std::uint32_t status;           // of a success
    std::vector<std::string> kept;  // the items of a success, each with its report
    ErrorIn error;
    bool marked;
  };
  const auto succeeds = [](std::uint32_t status, std::vector<std::string> kept, bool marked) {
    return Outcome{1, status, std::move(kept), {0, 0, 0}, marked};
  };
  const auto fails = [](ErrorIn error, bool marked) { return Outcome{0, 0, {}, error, marked}; };
  const ErrorIn bad_signature{0x7000001E, 0, 79};
  struct Case {
    const char* name;
    std::vector<Bytes> messages;
    Outcome outcome;
  };
  const std::vector<Case> cases{
      {"a failed status reply, then a good one",
       {reply(0x4004), reply(kSuccess)},
       succeeds(kSuccess, {}, true)},
      {"a good status reply, then a failed one",
       {reply(kSuccess), reply(0x4004)},
       fails({0x7000001C, 0x4004, 0x2001}, true)},
      {"a failed update response, then a good one",
       {offer(0x4005, "A", *rsa_), offer(kSuccess, "B", *rsa_)},
       succeeds(kSuccess, {"B"}, true)},
      {"a good update response, then a failed one",
       {offer(kSuccess, "A", *rsa_), offer(0x4005, "B", *rsa_)},
       fails({0x7000001C, 0x4005, kUnitItems}, true)},
      {"a failed status reply, then an update response",
       {reply(0x4004), offer(kSuccess, "B", *rsa_)},
       succeeds(kSuccess, {"B"}, true)},
      {"two update responses, the last without status",
       {offer(kSuccess, "A", *rsa_), offer(0, "B", *rsa_)},
       succeeds(0, {"A", "B"}, true)},
      {"a failed update response, then one without status",
       {offer(0x4005, "A", *rsa_), offer(0, "B", *rsa_)},
       succeeds(0, {"B"}, false)},
      {"a bad signature in the middle",
       {offer(kSuccess, "A", *rsa_), offer(kSuccess, "B", *other_), offer(kSuccess, "C", *rsa_)},
       fails(bad_signature, true)},
      {"a failed message, then a bad signature",
       {offer(0x4005, "A", *rsa_), offer(kSuccess, "B", *other_)},
       fails(bad_signature, false)},
      {"a message that cannot be read, then a good one",
       {unreadable, reply(kSuccess)},
       fails({0x70000004, 64, 25}, false)},
      {"a failed message, then one of another type",
       {offer(0x4005, "A", *rsa_), Sign({server::U32(1, 0x4003)}, *rsa_)},
       fails({0x70000039, 0x4003, kUnitItems}, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(OkOf(Fields()
                       .U16(Op::kProfileSetAttribute)
                       .U32(product_)
                       .U32(client_)
                       .String("App")
                       .String("case")
                       .String(c.name)
                       .U32(record_)),
              1);
    ASSERT_EQ(CheckRequest().size(), 2u);
    Bytes response;
    for (const Bytes& message : c.messages) {
      response.insert(response.end(), message.begin(), message.end());
    }
    const Outcome& expected = c.outcome;
    const Processed processed = Process(response, 1);
    EXPECT_EQ(processed.ok, expected.ok);
    EXPECT_EQ(Error(), expected.error);
    if (expected.ok != 0) {
      EXPECT_EQ(processed.status, static_cast<std::int32_t>(expected.status));
      std::vector<std::string> ids;
      for (int i = 0; i < Count(); ++i) ids.push_back(Field(static_cast<std::uint32_t>(i), 4));
      EXPECT_EQ(ids, expected.kept);
      ExpectReports(processed.reports, expected.kept);
    } else {
      EXPECT_EQ(Count(), -1);
    }
    EXPECT_EQ(CheckRequest().size(), expected.marked ? 1u : 2u) << "marked sent";
  }
  // The error details of an earlier status reply stay in the list given, behind a success.
  const std::uint32_t errors = NewHandle(Fields().U16(Op::kServerErrorListCreate).U32(record_));
  ASSERT_NE(errors, 0u);
  Bytes response = server::Message(
      {server::U32(1, 0), server::U32(36, 0x4004),
       server::List(124, {server::List(125, {server::U32(129, 0x4004), server::U32(126, 3),
                                             server::Text(127, "busy")})})});
  const Bytes good = offer(kSuccess, "B", *rsa_);
  response.insert(response.end(), good.begin(), good.end());
  const Processed processed = Process(response, 1, errors);
  ASSERT_EQ(processed.ok, 1) << Error();
  EXPECT_EQ(Error(), (ErrorSummary{}));
  ReplyFields count(
      session_.Call(Fields().U16(Op::kServerErrorListGetCount).U32(errors).U32(record_)));
  ASSERT_EQ(count.Status(), 0);
  ASSERT_EQ(count.U8(), 1);
  EXPECT_EQ(count.U32(), 1u);
}

// File conditions only look, so a path that climbs with ".." is probed like any other; the
// item's own path, which the application writes to, still refuses it.
TEST_F(ItemHandlersTest, FileConditionsProbePathsWithParentComponents) {
  UseFolder(folder_.MakeFolder("store"));
  folder_.Write("shared/tool.dat", "x");
  Connect(*rsa_, 3, 16);
  const std::string climbing = "<TARGETDIR>..\\shared\\tool.dat";
  const auto file_item = [&](const std::string& id, const std::string& keyword,
                             const std::string& op, const std::vector<std::string>& args) {
    const Bytes conditions = Conditions({Condition("1", keyword, op, args)}, {"1"});
    return Item({id, "U", 3, {conditions, server::Text(0x4041, climbing)}});
  };
  const Processed processed = Process(Sign(
      {server::U32(1, 0x4001), server::U32(36, kSuccess),
       server::List(0x401C, {file_item("exists", "FILEEXISTS", "5", {climbing}),
                             file_item("not-exists", "FILEEXISTS", "6", {climbing}),
                             file_item("other-missing", "FILEEXISTS", "6",
                                       {"<TARGETDIR>..\\shared\\other.dat"}),
                             file_item("dated", "FILEDATE", "101", {climbing, "12/31/9999"})})},
      *rsa_));
  ASSERT_EQ(processed.ok, 1) << Error();
  ASSERT_EQ(Count(), 3);
  EXPECT_EQ(Field(0, 4), "exists");
  EXPECT_EQ(Field(1, 4), "other-missing");
  EXPECT_EQ(Field(2, 4), "dated");
  ReplyFields path(session_.Call(
      Fields().U16(Op::kUpdateItemGetExpandedPath).U32(client_).U32(product_).U32(0).U32(record_)));
  ASSERT_EQ(path.Status(), 0);
  EXPECT_EQ(path.U8(), 0) << "the item's path is refused";
}

// The hidden flags of items whose ids hold markup characters or characters beyond ASCII are
// read back by the next response, for updates and messages alike.
TEST_F(ItemHandlersTest, HiddenFlagsOfIdsWithMarkupCharactersAreReadBack) {
  Connect(*rsa_, 3, 16);
  const std::vector<Bytes> body = {
      server::U32(1, 0x4001), server::U32(36, kSuccess),
      server::List(0x401C, {Item({"u&<1>", "U", 3, {}}), Item({"m\"'\xC3\xA9&", "M", 1, {}}),
                            Item({"plain", "U", 3, {}})})};
  ASSERT_EQ(Process(Sign(body, *rsa_)).ok, 1);
  for (const std::uint32_t index : {0u, 1u}) {
    EXPECT_EQ(OkOf(Fields()
                       .U16(Op::kUpdateItemSetField)
                       .U32(client_)
                       .U32(product_)
                       .U32(index)
                       .U32(24)
                       .String("1")
                       .U32(record_)),
              1);
  }
  ASSERT_EQ(Process(Sign(body, *rsa_), 1).ok, 1);
  EXPECT_EQ(Field(0, 24), "1");
  EXPECT_EQ(Field(1, 24), "1");
  EXPECT_EQ(Field(2, 24), "0");
}

}  // namespace
}  // namespace zyk::test
