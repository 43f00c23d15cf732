// The profile opcodes through the exported marshall(), with the update server's side of the
// wire: the profile request byte for byte, signed profile responses, the attribute message
// and its status reply, Disallow, and the profile store's XML after each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "api/opcodes.h"
#include "tests/support/product_session.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/server_side.h"
#include "tests/support/xml_tree.h"

namespace zyk::test {
namespace {

using Op = tzv::Opcode;
using Lines = std::vector<std::string>;

constexpr std::uint32_t kSignatureInvalid = 0x7000001E;
constexpr std::uint32_t kStatusError = 0x7000001C;
constexpr std::uint32_t kTypeMismatch = 0x70000039;
constexpr std::uint16_t kUnitProfile = 0x2002;
constexpr std::uint32_t kEcdsa = 4;  // the signature type of the identity

constexpr const char* kMachineAttrs[] = {"MACHINE_NAME", "MACHINE_IP", "OS_NAME", "OS",
                                         "OS_VERSION",   "LANGUAGE",   "SEGMENT"};
constexpr const char* kIdentifying[] = {"MACHINE_NAME", "MACHINE_IP", "OS_NAME", "OS_VERSION",
                                        "OS"};

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "Group/Name=Value" of each attribute an attribute message carries, in message order.
Lines Carried(const server::Bytes& message) {
  const server::Parsed parsed = server::ParseMessage(message);
  EXPECT_EQ(parsed.Child(1).U32(), 0x4005u);
  Lines out;
  for (const server::Parsed& entry : parsed.Child(0x4007).children) {
    EXPECT_EQ(entry.tag, 0x4008);
    EXPECT_EQ(entry.Tags(), (std::vector<std::uint16_t>{0x4009, 0x400A, 0x400B}));
    out.push_back(entry.Child(0x4009).Text() + "/" + entry.Child(0x400A).Text() + "=" +
                  entry.Child(0x400B).Text());
  }
  return out;
}

class ProfileHandlersTest : public ProductSessionTest {
 protected:
  // ECDSA on the smallest curve: its keys are made in a moment, so that the suite spends
  // its time in the library.
  static void SetUpTestSuite() {
    signer_ = server::MakeEcdsaSigner(0).release();
    foreign_ = server::MakeEcdsaSigner(0).release();
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete foreign_;
  }

  // Whether the session has a storage folder; without one the stores live in the session.
  virtual bool OnFiles() const { return true; }

  void SetUp() override {
    ProductSessionTest::SetUp();
    if (OnFiles()) UseFolder(folder_.root().string());
    UseHostId("host-1");
    identity_.publisher = OwnPublisher('R');
    identity_.signature_type = kEcdsa;
    identity_.algorithm_id = 0;
    identity_.slot0 = signer_->PublicKey();
    SetUpProduct(identity_, "P-R", "1.0");
  }

  std::uint8_t Set(const char* group, const char* name, const char* value) const {
    return OkOf(Fields()
                    .U16(Op::kProfileSetAttribute)
                    .U32(product_)
                    .U32(client_)
                    .String(group)
                    .String(name)
                    .String(value)
                    .U32(record_));
  }
  // The value, or "(absent)" for ok 0.
  std::string Get(const char* group, const char* name) const {
    ReplyFields reply(session_.Call(Fields()
                                        .U16(Op::kProfileGetAttribute)
                                        .U32(product_)
                                        .U32(client_)
                                        .String(group)
                                        .String(name)
                                        .U32(record_)));
    EXPECT_EQ(reply.Status(), 0);
    if (reply.U8() == 0) return "(absent)";
    std::string text = reply.String();
    text.pop_back();
    return text;
  }
  // The bytes of 0x4a or 0x4f; fails the test on ok 0.
  server::Bytes Built(const Fields& request) const {
    ReplyFields reply(session_.Call(request));
    EXPECT_EQ(reply.Status(), 0);
    EXPECT_EQ(reply.U8(), 1);
    server::Bytes bytes = reply.Blob();
    EXPECT_TRUE(reply.AtEnd());
    return bytes;
  }
  server::Bytes AttrMessage(std::int32_t all) const {
    return Built(Fields()
                     .U16(Op::kProfileBuildAttrMessage)
                     .U32(product_)
                     .U32(client_)
                     .I32(all)
                     .U32(record_));
  }
  std::uint8_t ProcessResponse(const server::Bytes& response) const {
    return OkOf(Fields()
                    .U16(Op::kProfileProcessResponse)
                    .U32(client_)
                    .U32(product_)
                    .Blob(response)
                    .U32(0)
                    .U32(record_));
  }
  // ok and, when ok, the status.
  std::pair<std::uint8_t, std::int32_t> AttrReply(const server::Bytes& reply_bytes) const {
    ReplyFields reply(session_.Call(Fields()
                                        .U16(Op::kProfileProcessAttrReply)
                                        .U32(product_)
                                        .U32(client_)
                                        .Blob(reply_bytes)
                                        .U32(0)
                                        .U32(record_)));
    EXPECT_EQ(reply.Status(), 0);
    const std::uint8_t ok = reply.U8();
    const std::int32_t status = ok != 0 ? reply.I32() : -1;
    EXPECT_TRUE(reply.AtEnd());
    return {ok, status};
  }

  static server::Bytes ProfileResponse(const std::vector<server::Bytes>& switches,
                                       const server::Signer& signer) {
    return server::SignedResponse(
        {server::U32(1, 0x4003), server::U32(36, 16384), server::List(0x4012, switches)}, signer,
        {kEcdsa, 0, 0});
  }
  static server::Bytes Success() {
    return server::Message({server::U32(1, 0), server::U32(36, 16384)});
  }

  std::filesystem::path ProfileFile() const { return folder_.root() / "P-R.pf.xml"; }
  Lines Document() const { return zyk_test::XmlElements(ProfileFile().string()); }
  // "Group/Name status" of every attribute in the store, in document order.
  Lines Statuses() const { return zyk_test::ProfileStatuses(Document()); }
  // "Group/Name=Value" of the attributes of status 1, in document order.
  Lines ToSend() const {
    Lines out;
    for (const std::string& entry : Statuses()) {
      if (!entry.ends_with(" 1")) continue;
      const std::string path = entry.substr(0, entry.size() - 2);
      const std::size_t slash = path.find('/');
      out.push_back(path + "=" +
                    Get(path.substr(0, slash).c_str(), path.substr(slash + 1).c_str()));
    }
    return out;
  }

  static inline server::Signer* signer_ = nullptr;
  static inline server::Signer* foreign_ = nullptr;
  server::Identity identity_;
};

// The profile request is the envelope alone, as the server reads it.
TEST_F(ProfileHandlersTest, TheProfileRequestIsTheSignedEnvelope) {
  const server::Bytes request =
      Built(Fields().U16(Op::kProfileBuildRequest).U32(client_).U32(product_).U32(record_));
  ASSERT_TRUE(server::VerifyRequestMac(request, identity_.mac_name, identity_.mac_key));
  const server::Parsed parsed = server::ParseMessage(request);
  const server::Bytes expected = server::Message({
      server::U32(1, 0x4002),
      server::List(106, {server::U32(108, 5), server::U32(83, 0), server::U32(146, 2),
                         server::Blob(107, parsed.Child(106).Child(107).value)}),
      server::List(173, {server::U32(174, 2018), server::U32(175, 2), server::U32(176, 1)}),
      server::U32(202, 6),
      server::List(0x4000,
                   {server::Text(7, identity_.publisher), server::Text(69, "8:host-1"),
                    server::Text(128, identity_.text), server::Text(0x4001, "Windows {0.0.0}")}),
      server::List(0x4002, {server::Text(0x4003, "P-R"), server::Text(0x4004, "1.0"),
                            server::Text(0x4005, "1033"), server::Text(0x4019, "WIN64")}),
  });
  EXPECT_EQ(request, expected);
  EXPECT_EQ(parsed.Child(0x4000).Tags(), (std::vector<std::uint16_t>{7, 69, 128, 0x4001}));

  // The client's handle comes first here.
  EXPECT_EQ(
      session_.Call(Fields().U16(Op::kProfileBuildRequest).U32(product_).U32(client_).U32(record_)),
      Concat({Fields().U16(7).NoString().U32(product_).U32(6).U32(5)}));
}

TEST_F(ProfileHandlersTest, RequestsNeedTheClientsIdentity) {
  const std::uint32_t bare = NewHandle(Fields().U16(Op::kClientCreate).U32(record_));
  EXPECT_EQ(OkOf(Fields().U16(Op::kProfileBuildRequest).U32(bare).U32(product_).U32(record_)), 0);
  EXPECT_EQ(Error(), (ErrorSummary{0x60000008, 0, kUnitProfile, 1184}));
  EXPECT_EQ(
      OkOf(Fields().U16(Op::kProfileBuildAttrMessage).U32(product_).U32(bare).I32(1).U32(record_)),
      0);
  EXPECT_EQ(Error(), (ErrorSummary{0x60000008, 0, kUnitProfile, 724}));
}

// The whole exchange: the server asks for one system attribute, the attribute message
// carries exactly what is to be sent, the reply marks it sent, and an attribute changed in
// between stays to be sent.
TEST_F(ProfileHandlersTest, AttributesRoundTripWithTheServer) {
  ASSERT_EQ(OkOf(Fields().U16(Op::kProfileCreate).U32(product_).U32(client_).U32(record_)), 1);
  ASSERT_EQ(ProcessResponse(
                ProfileResponse({server::Text(0x4013, "true"),
                                 server::List(0x4014, {server::Text(0x4015, "QDX:LOCALE"),
                                                       server::Text(0x4015, "QDX:ELSEWHERE")})},
                                *signer_)),
            1);
  EXPECT_NE(Get("Default", "QDX:LOCALE"), "(absent)");
  for (const char* other : {"QDX:TIMEZONE", "QDX:OS", "QDX:OS_DETAILS", "QDX:BROWSER"}) {
    EXPECT_EQ(Get("Default", other), "(absent)") << other;
  }
  EXPECT_EQ(Get("Default", "TARGETING_PROFILE"), "yes");
  EXPECT_EQ(Get("Default", "PRODUCT_GUID"), "P-R");
  EXPECT_EQ(Get("Default", "PRODUCT_VERSION"), "1.0");
  ASSERT_EQ(Set("App", "edition", "Pro"), 1);
  ASSERT_EQ(Set("HIDDENUPDATES", "item-1", "1"), 1);

  Lines expected_carried;
  for (const std::string& entry : ToSend()) {
    if (entry.starts_with("Default/SEGMENT=") || entry.starts_with("HIDDENUPDATES/")) continue;
    expected_carried.push_back(entry);
  }
  const server::Bytes message = AttrMessage(0);
  ASSERT_TRUE(server::VerifyRequestMac(message, identity_.mac_name, identity_.mac_key));
  EXPECT_EQ(Carried(message), expected_carried);
  EXPECT_GE(expected_carried.size(), 6u);
  EXPECT_EQ(expected_carried.back(), "App/edition=Pro");

  ASSERT_EQ(Set("App", "edition", "Ultimate"), 1);
  EXPECT_EQ(AttrReply(Success()), std::make_pair(std::uint8_t{1}, std::int32_t{16384}));

  // Element by element: what was carried is sent (0), the changed attribute and what no
  // message carries are still to be sent (1).
  Lines document = {"ProductProfile", "ProductProfile/Collection name=ProductProfile id=P-R",
                    "ProductProfile/Collection/Group name=Default"};
  for (const char* name : kMachineAttrs) {
    const std::string value = Get("Default", name);
    if (value == "(absent)") continue;
    const char* status = std::string(name) == "SEGMENT" ? "1" : "0";
    document.push_back(std::string("ProductProfile/Collection/Group/Attribute name=") + name +
                       " status=" + status + " = " + value);
  }
  const std::string locale = Get("Default", "QDX:LOCALE");
  for (const std::string& line : {"name=QDX:LOCALE status=0 = " + locale,
                                  std::string("name=TARGETING_PROFILE status=0 = yes"),
                                  std::string("name=PRODUCT_GUID status=0 = P-R"),
                                  std::string("name=PRODUCT_VERSION status=0 = 1.0")}) {
    document.push_back("ProductProfile/Collection/Group/Attribute " + line);
  }
  document.push_back("ProductProfile/Collection/Group name=App");
  document.push_back("ProductProfile/Collection/Group/Attribute name=edition status=1 = Ultimate");
  document.push_back("ProductProfile/Collection/Group name=HIDDENUPDATES");
  document.push_back("ProductProfile/Collection/Group/Attribute name=item-1 status=1 = 1");
  EXPECT_EQ(Document(), document);

  EXPECT_EQ(Carried(AttrMessage(0)), (Lines{"App/edition=Ultimate"}));
  EXPECT_EQ(AttrReply(Success()).first, 1);
  // Nothing is left to send: ok, and a bytes field of length 0.
  EXPECT_EQ(session_.Call(Fields()
                              .U16(Op::kProfileBuildAttrMessage)
                              .U32(product_)
                              .U32(client_)
                              .I32(0)
                              .U32(record_)),
            Concat({Fields().U16(0).U8(1).Blob({})}));
}

// A reply that is not a success, or not a status reply, marks nothing.
TEST_F(ProfileHandlersTest, OnlyASuccessfulStatusReplyMarksSent) {
  ASSERT_EQ(Set("App", "edition", "Pro"), 1);
  ASSERT_FALSE(Carried(AttrMessage(0)).empty());
  const Lines before = Statuses();
  EXPECT_EQ(AttrReply(server::Message({server::U32(1, 0), server::U32(36, 0x4009)})).first, 0);
  EXPECT_EQ(Error(), (ErrorSummary{kStatusError, 0x4009, 0x2001, 234}));
  EXPECT_EQ(AttrReply(server::Message({server::U32(1, 0x4005), server::U32(36, 16384)})).first, 0);
  EXPECT_EQ(Error(), (ErrorSummary{kStatusError, 0x4005, kUnitProfile, 502}));
  EXPECT_EQ(Statuses(), before);
}

// A profile response acts only when it verifies: a changed byte or another key changes
// nothing in the store.
TEST_F(ProfileHandlersTest, AnUnverifiedProfileResponseChangesNothing) {
  ASSERT_EQ(OkOf(Fields().U16(Op::kProfileCreate).U32(product_).U32(client_).U32(record_)), 1);
  const std::string before = FileBytes(ProfileFile());
  const std::vector<server::Bytes> switches = {
      server::Text(0x4013, "true"), server::List(0x4014, {server::Text(0x4015, "QDX:TIMEZONE")})};

  server::Bytes tampered = ProfileResponse(switches, *signer_);
  const std::string timezone = "QDX:TIMEZONE";
  const auto at = std::search(tampered.begin(), tampered.end(), timezone.begin(), timezone.end());
  ASSERT_NE(at, tampered.end());
  at[4] = 'Z';
  server::Reseal(tampered);
  for (const server::Bytes& response : {tampered, ProfileResponse(switches, *foreign_)}) {
    EXPECT_EQ(ProcessResponse(response), 0);
    EXPECT_EQ(Error().code, kSignatureInvalid);
    EXPECT_EQ(FileBytes(ProfileFile()), before);
  }
  // Unsigned: the same.
  EXPECT_EQ(ProcessResponse(server::Message(
                {server::U32(1, 0x4003), server::U32(36, 16384), server::List(0x4012, switches)})),
            0);
  EXPECT_EQ(FileBytes(ProfileFile()), before);
  EXPECT_EQ(ProcessResponse(server::Message({server::U32(1, 0x4001), server::U32(36, 16384)})), 0);
  EXPECT_EQ(Error(), (ErrorSummary{kTypeMismatch, 0x4001, kUnitProfile, 1243}));

  EXPECT_EQ(ProcessResponse(ProfileResponse(switches, *signer_)), 1);
  EXPECT_NE(Get("Default", "QDX:TIMEZONE"), "(absent)");
}

// Without collecting, or with Disallow, a response takes the system and identifying
// attributes away; an attribute message under Disallow never carries them, nor SEGMENT nor
// the hidden items.
TEST_F(ProfileHandlersTest, DisallowKeepsIdentifyingAttributesOut) {
  ASSERT_EQ(Set("HIDDENMESSAGES", "m-1", "1"), 1);
  ASSERT_EQ(
      OkOf(Fields().U16(Op::kProfileSetDisallow).U32(product_).U32(client_).I32(1).U32(record_)),
      1);
  ReplyFields disallow(
      session_.Call(Fields().U16(Op::kProfileGetDisallow).U32(product_).U32(client_).U32(record_)));
  EXPECT_EQ(disallow.Status(), 0);
  EXPECT_EQ(disallow.U8(), 1);
  EXPECT_EQ(disallow.I32(), 1);

  const Lines carried = Carried(AttrMessage(1));
  EXPECT_NE(std::find(carried.begin(), carried.end(), "Default/Disallow=true"), carried.end());
  for (const std::string& entry : carried) {
    for (const char* name : kIdentifying) {
      EXPECT_FALSE(entry.starts_with(std::string("Default/") + name + "=")) << entry;
    }
    EXPECT_FALSE(entry.starts_with("Default/SEGMENT=")) << entry;
    EXPECT_FALSE(entry.starts_with("HIDDENMESSAGES/")) << entry;
  }

  ASSERT_EQ(
      ProcessResponse(ProfileResponse({server::Text(0x4013, "true"),
                                       server::List(0x4014, {server::Text(0x4015, "QDX:LOCALE")})},
                                      *signer_)),
      1);
  for (const char* name : kIdentifying) EXPECT_EQ(Get("Default", name), "(absent)") << name;
  EXPECT_EQ(Get("Default", "QDX:LOCALE"), "(absent)");
  EXPECT_EQ(Get("Default", "TARGETING_PROFILE"), "(absent)");
}

TEST_F(ProfileHandlersTest, AResponseThatDoesNotCollectDeletesTheMachineFacts) {
  ASSERT_EQ(ProcessResponse(ProfileResponse({server::Text(0x4013, "true")}, *signer_)), 1);
  ASSERT_NE(Get("Default", "MACHINE_NAME"), "(absent)");
  ASSERT_EQ(ProcessResponse(ProfileResponse(
                {server::List(0x4014, {server::Text(0x4015, "QDX:LOCALE")})}, *signer_)),
            1);
  for (const char* name : kIdentifying) EXPECT_EQ(Get("Default", name), "(absent)") << name;
  EXPECT_EQ(Get("Default", "QDX:LOCALE"), "(absent)");
  EXPECT_NE(Get("Default", "LANGUAGE"), "(absent)");
}

// Opcode 0x4c keeps the product's profile: the attribute message built before it is still
// the one its reply marks sent.
TEST_F(ProfileHandlersTest, CreatingTheProfileAgainKeepsIt) {
  ASSERT_EQ(Set("App", "edition", "Pro"), 1);
  ASSERT_FALSE(Carried(AttrMessage(0)).empty());
  ASSERT_EQ(OkOf(Fields().U16(Op::kProfileCreate).U32(product_).U32(client_).U32(record_).U32(9)),
            1)
      << "whatever follows the error record is not read";
  EXPECT_EQ(AttrReply(Success()).first, 1);
  EXPECT_EQ(session_.Call(Fields()
                              .U16(Op::kProfileBuildAttrMessage)
                              .U32(product_)
                              .U32(client_)
                              .I32(0)
                              .U32(record_)),
            Concat({Fields().U16(0).U8(1).Blob({})}));
}

// A stored language that breaks the language rule is no language: the profile's defaults take
// the language as the product's getter gives it, and leave LANGUAGE out when it refuses it.
TEST_F(ProfileHandlersTest, AStoredLanguageThatIsNoneStaysOutOfTheDefaults) {
  const std::filesystem::path config = folder_.root() / "productconfig.xml";
  std::string stored = FileBytes(config);
  const std::size_t at = stored.find(">1033<");
  ASSERT_NE(at, std::string::npos);
  stored.replace(at + 1, 4, "abcd");
  std::ofstream(config, std::ios::binary | std::ios::trunc) << stored;
  product_ = NewHandle(Fields().U16(Op::kProductOpen).U32(client_).String("P-R").U32(record_));
  ASSERT_NE(product_, 0u);
  EXPECT_EQ(session_.Call(Fields().U16(Op::kProductGetLanguage).U32(product_).U32(record_)),
            Concat({Fields().U16(0).U8(0)}));
  EXPECT_EQ(Error(), (ErrorSummary{0x60000001, 0, 0x2001, 865}));

  ASSERT_EQ(OkOf(Fields().U16(Op::kProfileCreate).U32(product_).U32(client_).U32(record_)), 1);
  EXPECT_EQ(Get("Default", "LANGUAGE"), "(absent)");
  Lines expected;
  for (const char* name : kMachineAttrs) {
    if (Get("Default", name) != "(absent)")
      expected.push_back(std::string("Default/") + name + " 1");
  }
  EXPECT_EQ(Statuses(), expected);
  ASSERT_GE(expected.size(), 2u);
  EXPECT_EQ(expected.end()[-2], "Default/OS_VERSION 1") << "SEGMENT directly follows OS_VERSION";

  // Nor does a message carry it once the product has a language again.
  ASSERT_EQ(OkOf(Fields().U16(Op::kProductSetLanguage).U32(product_).String("0409").U32(record_)),
            1);
  for (const std::string& carried : Carried(AttrMessage(1))) {
    EXPECT_FALSE(carried.starts_with("Default/LANGUAGE=")) << carried;
  }
}

TEST_F(ProfileHandlersTest, GroupsAndAttributesAreDeleted) {
  ASSERT_EQ(Set("App", "a", "1"), 1);
  ASSERT_EQ(Set("App", "b", "2"), 1);
  ASSERT_EQ(OkOf(Fields()
                     .U16(Op::kProfileDeleteAttribute)
                     .U32(product_)
                     .U32(client_)
                     .String("App")
                     .String("a")
                     .U32(record_)),
            1);
  EXPECT_EQ(Get("App", "a"), "(absent)");
  EXPECT_EQ(Error().code, 0u);
  ASSERT_EQ(OkOf(Fields()
                     .U16(Op::kProfileDeleteGroup)
                     .U32(product_)
                     .U32(client_)
                     .String("App")
                     .U32(record_)),
            1);
  EXPECT_EQ(Get("App", "b"), "(absent)");
  EXPECT_EQ(
      OkOf(
          Fields().U16(Op::kProfileDeleteGroup).U32(product_).U32(client_).NoString().U32(record_)),
      0);
  EXPECT_EQ(Error(), (ErrorSummary{0x70000001, 0, kUnitProfile, 583}));
}

// Groups, names and values that hold markup characters or characters beyond ASCII travel in
// the attribute message as they were set, and its reply marks them sent where they are.
class ProfileMarkupTest : public ProfileHandlersTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool OnFiles() const override { return GetParam(); }
};

std::string StoresName(const ::testing::TestParamInfo<bool>& param) {
  return param.param ? "Files" : "Memory";
}
INSTANTIATE_TEST_SUITE_P(Stores, ProfileMarkupTest, ::testing::Bool(), StoresName);

TEST_P(ProfileMarkupTest, MarkupNamesAreSentAndMarkedSentWhereTheyAre) {
  const char* const names[] = {"R&D", "a<b>c", "say \"hi\"", "it's",
                               "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"};
  ASSERT_FALSE(AttrMessage(1).empty());
  ASSERT_EQ(AttrReply(Success()).first, 1);
  Lines expected;
  for (const std::string name : names) {
    SCOPED_TRACE(name);
    const std::string value = name + " & <value>";
    ASSERT_EQ(Set(name.c_str(), name.c_str(), value.c_str()), 1);
    EXPECT_EQ(Get(name.c_str(), name.c_str()), value);
    expected.push_back(name + "/" + name + "=" + value);
  }
  EXPECT_EQ(Carried(AttrMessage(0)), expected);
  EXPECT_EQ(AttrReply(Success()).first, 1);
  // Everything carried is marked sent: the next message has nothing to carry, and no group
  // was added on the way.
  EXPECT_EQ(session_.Call(Fields()
                              .U16(Op::kProfileBuildAttrMessage)
                              .U32(product_)
                              .U32(client_)
                              .I32(0)
                              .U32(record_)),
            Concat({Fields().U16(0).U8(1).Blob({})}));
  const Lines document = OnFiles() ? Document() : Lines{};
  if (OnFiles()) {
    EXPECT_EQ(std::count_if(document.begin(), document.end(),
                            [](const std::string& line) {
                              return line.starts_with("ProductProfile/Collection/Group ");
                            }),
              1 + std::ssize(names))
        << "Default and one group of each name";
  }
  for (const std::string name : names) {
    SCOPED_TRACE(name);
    const std::string value = name + " & <value>";
    EXPECT_EQ(Get(name.c_str(), name.c_str()), value);
    if (!OnFiles()) continue;
    EXPECT_EQ(std::count(document.begin(), document.end(),
                         "ProductProfile/Collection/Group name=" + name),
              1);
    EXPECT_EQ(std::count(document.begin(), document.end(),
                         "ProductProfile/Collection/Group/Attribute name=" + name +
                             " status=0 = " + value),
              1);
  }
}

}  // namespace
}  // namespace zyk::test
