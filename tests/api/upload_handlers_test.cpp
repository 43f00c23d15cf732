// The upload, dictionary and server-error-list opcodes through the exported marshall(): upload
// requests and reports checked on the server's side (checksum, MAC, elements), signed
// responses read back per entry, the caller's files left as they were, and the dictionary
// handle of an entry that must never outlive the entry's dictionary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/opcodes.h"
#include "tests/support/product_session.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/server_side.h"

namespace zyk::test {
namespace {

using Op = tzv::Opcode;

constexpr std::uint16_t kUnitUploads = 0x2009;
constexpr std::uint16_t kUnitDictApi = 0x200A;
constexpr std::uint16_t kUnitMessage = 25;

constexpr std::uint32_t kNoEntries = 0x60000011;
constexpr std::uint32_t kFileMissingOrEmpty = 0x60000012;
constexpr std::uint32_t kNoIdentity = 0x60000008;
constexpr std::uint32_t kBadParameter = 0x70000001;
constexpr std::uint32_t kDataCorrupt = 0x70000004;
constexpr std::uint32_t kIndexOutOfBounds = 0x70000014;
constexpr std::uint32_t kSignatureInvalid = 0x7000001E;
constexpr std::uint32_t kWrongMessageType = 0x70000039;

// The registry's reply statuses.
constexpr std::uint16_t kStatusUnexpectedType = 3;
constexpr std::uint16_t kStatusUnknownHandle = 6;
constexpr std::uint16_t kStatusRegistry = 8;

// The server's reading of a request: the n-th child of a tag, and how many there are.

using Node = server::Parsed;

const Node& Nth(const Node& node, std::uint16_t tag, std::size_t nth) {
  for (const Node& child : node.children) {
    if (child.tag == tag && nth-- == 0) return child;
  }
  throw std::runtime_error("no such element");
}

std::size_t CountOf(const Node& node, std::uint16_t tag) {
  std::size_t n = 0;
  for (const Node& child : node.children) n += child.tag == tag;
  return n;
}

Node ParseMessage(const Bytes& message) {
  return server::ParseMessage(message);
}

// ---------------------------------------------------------------------------------------

// A session with a storage folder, a client with an identity, a registered product and
// files to upload.
class UploadTest : public ProductSessionTest {
 protected:
  static void SetUpTestSuite() { signer_ = server::MakeRsaSigner("SHA256", 1024); }
  static void TearDownTestSuite() { signer_.reset(); }

  void SetUp() override {
    ProductSessionTest::SetUp();
    UseFolder(folder_.MakeFolder("store"));
    UseHostId("host-1");
    identity_.publisher = OwnPublisher('U');
    identity_.slot0 = identity_.slot1 = signer_->PublicKey();
    SetUpProduct(identity_, "abc-1", "2.0");
    first_ = folder_.Write("files/first.log", "0123456789");
    second_ = folder_.Write("files/second.dmp", std::string(300, 'x'));
  }

  // --- calls ---

  std::uint32_t NewDict(const std::map<std::string, std::string>& texts = {},
                        const std::map<std::string, std::int32_t>& numbers = {}) const {
    const std::uint32_t dict = NewHandle(Fields().U16(Op::kDictApiCreate).U32(record_));
    for (const auto& [key, value] : texts) {
      EXPECT_EQ(
          OkOf(
              Fields().U16(Op::kDictApiAddString).U32(dict).String(key).String(value).U32(record_)),
          1);
    }
    for (const auto& [key, value] : numbers) {
      EXPECT_EQ(
          OkOf(Fields().U16(Op::kDictApiAddU32).U32(dict).String(key).I32(value).U32(record_)), 1);
    }
    return dict;
  }
  std::uint32_t NewSet(const std::string& path, const char* text1 = "first text",
                       const char* text2 = "second text", std::uint32_t dict = 0) const {
    Fields request;
    request.U16(Op::kUploadSetCreate).U32(client_).U32(product_).String(path);
    text1 != nullptr ? request.String(text1) : request.NoString();
    text2 != nullptr ? request.String(text2) : request.NoString();
    return NewHandle(request.U32(dict).U32(record_));
  }
  std::uint8_t AddEntry(std::uint32_t set, const std::string& path, std::uint32_t dict = 0,
                        const char* text1 = "t1", const char* text2 = "t2") const {
    Fields request;
    request.U16(Op::kUploadSetAddEntry).U32(set).String(path);
    text1 != nullptr ? request.String(text1) : request.NoString();
    text2 != nullptr ? request.String(text2) : request.NoString();
    return OkOf(request.U32(dict).U32(record_));
  }
  Bytes Request(std::uint32_t set) const {
    return BytesOf(
        Fields().U16(Op::kUploadBuildRequest).U32(set).U32(client_).U32(product_).U32(record_));
  }
  Bytes Report(std::uint32_t set, std::uint32_t index, const char* text, std::uint8_t with_size) {
    return BytesOf(Fields()
                       .U16(Op::kUploadBuildReport)
                       .U32(set)
                       .U32(client_)
                       .U32(product_)
                       .U32(index)
                       .String(text)
                       .U8(with_size)
                       .U32(record_));
  }
  // 0x61's reply: ok and, when ok, the status.
  std::pair<std::uint8_t, std::int32_t> Process(std::uint32_t set, const Bytes& response,
                                                std::uint32_t errors = 0) const {
    ReplyFields reply(session_.Call(Fields()
                                        .U16(Op::kUploadProcessResponse)
                                        .U32(set)
                                        .U32(client_)
                                        .U32(product_)
                                        .Blob(response)
                                        .U32(errors)
                                        .U32(record_)));
    EXPECT_EQ(reply.Status(), 0);
    const std::uint8_t ok = reply.U8();
    const std::int32_t status = ok != 0 ? reply.I32() : -1;
    EXPECT_TRUE(reply.AtEnd());
    return {ok, status};
  }
  // A text getter of an entry; "(failed)" for ok 0.
  std::string EntryText(Op opcode, std::uint32_t set, std::uint32_t index) const {
    ReplyFields reply(session_.Call(Fields().U16(opcode).U32(set).U32(index).U32(record_)));
    EXPECT_EQ(reply.Status(), 0);
    if (reply.U8() == 0) return "(failed)";
    return Unterminated(reply.String());
  }
  static std::string Unterminated(std::string text) {
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  std::pair<std::string, std::string> Result(std::uint32_t set, std::uint32_t index) const {
    ReplyFields reply(
        session_.Call(Fields().U16(Op::kUploadEntryGetResult).U32(set).U32(index).U32(record_)));
    EXPECT_EQ(reply.Status(), 0);
    if (reply.U8() == 0) return {"(failed)", "(failed)"};
    std::string text2 = Unterminated(reply.String());
    return {text2, Unterminated(reply.String())};
  }
  std::int32_t ResultCode(std::uint32_t set, std::uint32_t index) const {
    ReplyFields reply(session_.Call(
        Fields().U16(Op::kUploadEntryGetResultCode).U32(set).U32(index).U32(record_)));
    EXPECT_EQ(reply.Status(), 0);
    EXPECT_EQ(reply.U8(), 1);
    return reply.I32();
  }
  std::uint32_t SetU32(Op opcode, std::uint32_t set) const {
    ReplyFields reply(session_.Call(Fields().U16(opcode).U32(set).U32(record_)));
    EXPECT_EQ(reply.Status(), 0);
    EXPECT_EQ(reply.U8(), 1);
    return reply.U32();
  }
  // 0x6a: the count and the borrowed handle, or nothing for ok 0.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> Attributes(std::uint32_t set,
                                                                    std::uint32_t index) const {
    ReplyFields reply(session_.Call(
        Fields().U16(Op::kUploadEntryGetAttributes).U32(set).U32(index).U32(record_)));
    EXPECT_EQ(reply.Status(), 0);
    if (reply.U8() == 0) return std::nullopt;
    const std::uint32_t count = reply.U32();
    return std::pair{count, reply.U32()};
  }
  std::uint32_t DictCount(std::uint32_t dict) const {
    ReplyFields reply(session_.Call(Fields().U16(Op::kDictApiGetCount).U32(dict).U32(record_)));
    EXPECT_EQ(reply.Status(), 0);
    EXPECT_EQ(reply.U8(), 1);
    return reply.U32();
  }

  // A response the server signed with slot 0.
  static Bytes Signed(std::vector<Bytes> elements) {
    return server::SignedResponse(std::move(elements), *signer_, server::SignatureFields{});
  }
  // A 0x4012 response: the set status, then one 0x4073 per entry.
  static Bytes UploadResponse(std::uint32_t status, std::vector<Bytes> entries,
                              std::uint32_t form = 1) {
    std::vector<Bytes> body{server::U32(0x4070, form), server::U32(0x4072, status)};
    for (Bytes& entry : entries) body.push_back(std::move(entry));
    return Signed({server::U32(1, 0x4012), server::List(0x406F, body)});
  }
  static Bytes Verdict(const char* text, std::uint32_t code) {
    return server::List(
        0x4073, {server::U32(0x4072, 1), server::Text(0x407A, text), server::U32(0x407B, code)});
  }

  // The request's MAC, checked with the identity's key as the server holds it.
  bool MacHolds(const Bytes& request) const {
    return server::VerifyRequestMac(request, identity_.mac_name, identity_.mac_key);
  }

  static inline std::unique_ptr<server::Signer> signer_;
  server::Identity identity_;
  std::string first_;
  std::string second_;
};

// ---------------------------------------------------------------------------------------
// Requests.

TEST_F(UploadTest, TheRequestCarriesEveryEntryWithItsTextsAndAttributes) {
  const std::uint32_t dict = NewDict({{"Kind", "crash"}}, {{"Build", 1234}});
  const std::uint32_t set = NewSet(first_, "first text", "second text", dict);
  ASSERT_NE(set, 0u);
  ASSERT_EQ(AddEntry(set, second_, 0, "t1", nullptr), 1);
  EXPECT_EQ(SetU32(Op::kUploadSetGetCount, set), 2u);

  const Bytes request = Request(set);
  ASSERT_FALSE(request.empty());
  EXPECT_TRUE(MacHolds(request));
  const Node message = ParseMessage(request);
  EXPECT_EQ(message.Child(1).U32(), 0x4011u);
  const Node& body = message.Child(0x406F);
  EXPECT_EQ(body.Tags(), (std::vector<std::uint16_t>{0x4070, 0x4071, 0x4073, 0x4073}));
  EXPECT_EQ(body.Child(0x4070).U32(), 1u);
  const std::string time = body.Child(0x4071).Text();
  EXPECT_TRUE(time.size() == 24 && time.back() == 'Z') << time;

  const Node& one = Nth(body, 0x4073, 0);
  EXPECT_EQ(one.Tags(), (std::vector<std::uint16_t>{0x4077, 0x4078, 0x4079, 0x407C, 0x407C}));
  EXPECT_EQ(one.Child(0x4077).Text(), first_);
  EXPECT_EQ(one.Child(0x4078).Text(), "first text");
  EXPECT_EQ(one.Child(0x4079).Text(), "second text");
  // Dictionary order: the text attribute was added first.
  const Node& text = Nth(one, 0x407C, 0);
  EXPECT_EQ(text.Tags(), (std::vector<std::uint16_t>{0x407D, 0x407E, 0x407F}));
  EXPECT_EQ(text.Child(0x407D).U32(), 1u);
  EXPECT_EQ(text.Child(0x407E).Text(), "Kind");
  EXPECT_EQ(text.Child(0x407F).Text(), "crash");
  const Node& number = Nth(one, 0x407C, 1);
  EXPECT_EQ(number.Child(0x407D).U32(), 2u);
  EXPECT_EQ(number.Child(0x407E).Text(), "Build");
  EXPECT_EQ(number.Child(0x407F).U32(), 1234u);

  const Node& two = Nth(body, 0x4073, 1);
  EXPECT_EQ(two.Tags(), (std::vector<std::uint16_t>{0x4077, 0x4078, 0x4079}));
  EXPECT_EQ(two.Child(0x4077).Text(), second_);
  EXPECT_EQ(two.Child(0x4079).type, 10) << "a text not set is an empty element";
  EXPECT_TRUE(two.Child(0x4079).value.empty());

  // The envelope names the client and the product.
  EXPECT_EQ(message.Child(0x4000).Child(7).Text(), identity_.publisher);
  EXPECT_EQ(message.Child(0x4000).Child(69).Text(), "8:host-1");
  EXPECT_EQ(message.Child(0x4002).Child(0x4003).Text(), "ABC-1");
  EXPECT_EQ(message.Child(0x4002).Child(0x4004).Text(), "2.0");
  EXPECT_EQ(CountOf(message, 106), 1u);

  // A changed value breaks the MAC, even with the checksum made good again.
  Bytes tampered = request;
  const std::string_view crash = "crash";
  const auto at = std::search(tampered.begin(), tampered.end(), crash.begin(), crash.end());
  ASSERT_NE(at, tampered.end());
  *at = 'C';
  server::Reseal(tampered);
  EXPECT_FALSE(MacHolds(tampered));
}

TEST_F(UploadTest, ANameOverrideIsSentInPlaceOfThePathUntilCleared) {
  const std::uint32_t set = NewSet(first_);
  auto sent_name = [&] {
    return ParseMessage(Request(set)).Child(0x406F).Child(0x4073).Child(0x4077).Text();
  };
  EXPECT_EQ(EntryText(Op::kUploadEntryGetName, set, 0), "") << "no override: no text";
  ASSERT_EQ(
      OkOf(Fields().U16(Op::kUploadEntrySetName).U32(set).U32(0).String("crash.log").U32(record_)),
      1);
  EXPECT_EQ(EntryText(Op::kUploadEntryGetName, set, 0), "crash.log");
  EXPECT_EQ(sent_name(), "crash.log");
  EXPECT_EQ(EntryText(Op::kUploadEntryGetPath, set, 0), first_);
  ASSERT_EQ(OkOf(Fields().U16(Op::kUploadEntrySetName).U32(set).U32(0).NoString().U32(record_)), 1);
  EXPECT_EQ(sent_name(), first_);
}

TEST_F(UploadTest, RequestsAreRefusedForAnEmptySetAndAClientWithoutIdentity) {
  const std::uint32_t set = NewSet(first_);
  ASSERT_EQ(OkOf(Fields().U16(Op::kUploadSetRemoveEntry).U32(set).U32(0).U32(record_)), 1);
  EXPECT_EQ(SetU32(Op::kUploadSetGetCount, set), 0u);
  EXPECT_TRUE(Request(set).empty());
  EXPECT_EQ(Error(), (ErrorIn{kNoEntries, 0, kUnitUploads}));

  ASSERT_EQ(AddEntry(set, second_), 1);
  const std::uint32_t bare = NewHandle(Fields().U16(Op::kClientCreate).U32(record_));
  EXPECT_TRUE(
      BytesOf(Fields().U16(Op::kUploadBuildRequest).U32(set).U32(bare).U32(product_).U32(record_))
          .empty());
  EXPECT_EQ(Error().code, kNoIdentity);
  EXPECT_TRUE(
      BytesOf(Fields().U16(Op::kUploadBuildRequest).U32(set).U32(client_).U32(0).U32(record_))
          .empty());
  EXPECT_EQ(Error(), (ErrorIn{kBadParameter, 0, kUnitUploads}));
}

// ---------------------------------------------------------------------------------------
// The caller's files.

TEST_F(UploadTest, AMissingEmptyOrIrregularFileIsRefusedAndLeftAsItIs) {
  const std::string missing = folder_.Path("files/missing.log");
  const std::string empty = folder_.Write("files/empty.log", "");
  const std::string folder = folder_.MakeFolder("files/folder");
  const std::string link = folder_.Path("files/link.log");
  std::filesystem::create_symlink(first_, link);
  struct Case {
    std::string path;
    std::uint32_t sub_code;
  };
  for (const Case& c : {Case{missing, 2}, Case{empty, 0}, Case{folder, 5}, Case{link, 1921}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(NewSet(c.path), 0u);
    EXPECT_EQ(Error(), (ErrorIn{kFileMissingOrEmpty, c.sub_code, kUnitUploads}));
  }
  const std::uint32_t set = NewSet(first_);
  EXPECT_EQ(AddEntry(set, missing), 0);
  EXPECT_EQ(AddEntry(set, empty), 0);
  EXPECT_EQ(Error().code, kFileMissingOrEmpty);
  EXPECT_EQ(SetU32(Op::kUploadSetGetCount, set), 1u) << "a refused file adds no entry";

  EXPECT_FALSE(std::filesystem::exists(missing)) << "no file is created";
  EXPECT_TRUE(std::filesystem::is_regular_file(empty)) << "an empty file is not deleted";
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// A file past 4 GiB reports both halves of its size.
TEST_F(UploadTest, AReportCarriesTheFilesSizeInTwoHalves) {
  const std::string big = folder_.Write("files/big.bin", "");
  std::filesystem::resize_file(big, (std::uint64_t{1} << 32) + 7);
  const std::uint32_t set = NewSet(first_);
  ASSERT_EQ(AddEntry(set, big), 1);

  const Bytes with_size = Report(set, 1, "sent", 1);
  ASSERT_FALSE(with_size.empty());
  EXPECT_TRUE(MacHolds(with_size));
  const Node sized = ParseMessage(with_size);
  EXPECT_EQ(sized.Child(1).U32(), 0x4011u);
  const Node& body = sized.Child(0x406F);
  EXPECT_EQ(body.Tags(), (std::vector<std::uint16_t>{0x4070, 0x4071, 0x4073}));
  EXPECT_EQ(body.Child(0x4070).U32(), 2u);
  const Node& entry = body.Child(0x4073);
  EXPECT_EQ(entry.Tags(), (std::vector<std::uint16_t>{0x4074, 0x4079, 0x407B}));
  EXPECT_EQ(entry.Child(0x4079).Text(), "sent");
  EXPECT_EQ(entry.Child(0x407B).U32(), 0u);
  EXPECT_EQ(entry.Child(0x4074).Child(0x4075).U32(), 7u);
  EXPECT_EQ(entry.Child(0x4074).Child(0x4076).U32(), 1u);

  const Bytes without = Report(set, 0, "failed", 0);
  EXPECT_TRUE(MacHolds(without));
  const Node plain = ParseMessage(without).Child(0x406F);
  EXPECT_EQ(plain.Child(0x4070).U32(), 3u);
  EXPECT_EQ(plain.Child(0x4073).Tags(), (std::vector<std::uint16_t>{0x4079, 0x407B}));
}

// ---------------------------------------------------------------------------------------
// Responses.

TEST_F(UploadTest, ASignedResponseGivesEachEntryItsVerdict) {
  const std::uint32_t set = NewSet(first_);
  ASSERT_EQ(AddEntry(set, second_), 1);
  ASSERT_EQ(AddEntry(set, first_), 1);
  const Bytes response = UploadResponse(
      2, {Verdict("accepted", 0x4000), Verdict("", 7)});  // the third entry gets no verdict
  EXPECT_EQ(Process(set, response), (std::pair<std::uint8_t, std::int32_t>{1, 2}));
  EXPECT_EQ(SetU32(Op::kUploadSetGetStatus, set), 2u);
  EXPECT_EQ(Result(set, 0), (std::pair<std::string, std::string>{"second text", "accepted"}));
  EXPECT_EQ(ResultCode(set, 0), 0x4000);
  EXPECT_EQ(Result(set, 1), (std::pair<std::string, std::string>{"t2", ""}))
      << "an empty result text is none";
  EXPECT_EQ(ResultCode(set, 1), 7);
  EXPECT_EQ(ResultCode(set, 2), 0);

  // The report carries the entry's result code.
  const Node report = ParseMessage(Report(set, 0, "done", 0));
  EXPECT_EQ(report.Child(0x406F).Child(0x4073).Child(0x407B).U32(), 0x4000u);
}

TEST_F(UploadTest, ARefusedResponseLeavesNoEntryWithAResult) {
  const std::uint32_t set = NewSet(first_);
  ASSERT_EQ(AddEntry(set, second_), 1);
  Bytes tampered = UploadResponse(1, {Verdict("fine", 1), Verdict("ok", 2)});
  const std::string_view fine = "fine";
  const auto at = std::search(tampered.begin(), tampered.end(), fine.begin(), fine.end());
  ASSERT_NE(at, tampered.end());
  *at = 'F';  // a signed value, the checksum made good again
  server::Reseal(tampered);
  const Bytes wrong_type =
      Signed({server::U32(1, 0x4001), server::List(0x406F, {server::U32(0x4070, 1)})});
  struct Case {
    const char* name;
    Bytes response;
    ErrorIn error;
  };
  const Case cases[] = {
      {"tampered", tampered, {kSignatureInvalid, 0, 79}},  // the RSA verifier's mismatch
      {"unsigned",
       server::Message({server::U32(1, 0x4012), server::List(0x406F, {server::U32(0x4070, 1)})}),
       {kSignatureInvalid, 0, 28}},
      {"another type", wrong_type, {kWrongMessageType, 0x4001, kUnitUploads}},
      {"more entries than the set",
       UploadResponse(1, {Verdict("a", 1), Verdict("b", 2), Verdict("c", 3)}),
       {kDataCorrupt, 3, kUnitUploads}},
      {"form not 1", UploadResponse(1, {Verdict("a", 1)}, 2), {kDataCorrupt, 2, kUnitUploads}},
      {"set status above 2", UploadResponse(3, {Verdict("a", 1)}), {kDataCorrupt, 3, kUnitUploads}},
      {"entry status above 2",
       UploadResponse(1, {server::List(0x4073, {server::U32(0x4072, 3), server::U32(0x407B, 1)})}),
       {kDataCorrupt, 3, kUnitUploads}},
      {"no body", Signed({server::U32(1, 0x4012)}), {kDataCorrupt, 0, kUnitUploads}},
      {"no bytes", {}, {kBadParameter, 0, kUnitUploads}},
      {"not a message list", {1, 2, 3}, {kDataCorrupt, 3, kUnitMessage}},
      {"a message and a torn one",
       Concat({UploadResponse(1, {Verdict("a", 1)}), {0, 0, 0, 64}}),
       {kDataCorrupt, 64, kUnitMessage}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Results from an earlier response, which a refused one must not leave behind.
    ASSERT_EQ(Process(set, UploadResponse(2, {Verdict("first", 5), Verdict("second", 6)})).first,
              1);
    ASSERT_EQ(ResultCode(set, 1), 6);
    EXPECT_EQ(Process(set, c.response).first, 0);
    EXPECT_EQ(Error(), c.error);
    EXPECT_EQ(Result(set, 0).second, "");
    EXPECT_EQ(ResultCode(set, 0), 0);
    EXPECT_EQ(ResultCode(set, 1), 0);
    EXPECT_EQ(SetU32(Op::kUploadSetGetStatus, set), 0u);
  }
}

// A status reply explains a failure with error details, which the server error list keeps
// until it is destroyed.
TEST_F(UploadTest, AStatusReplyFillsTheServerErrorList) {
  const std::uint32_t set = NewSet(first_);
  const std::uint32_t errors = NewHandle(Fields().U16(Op::kServerErrorListCreate).U32(record_));
  ASSERT_NE(errors, 0u);
  const Bytes reply = server::Message(
      {server::U32(1, 0), server::U32(36, 0x4009),
       server::List(124, {server::List(125, {server::U32(129, 0x4009), server::U32(126, 17),
                                             server::Text(127, "quota exceeded")}),
                          server::List(125, {server::U32(129, 3), server::U32(126, 0xFFFFFFFF),
                                             server::Text(127, "retry later")})})});
  EXPECT_EQ(Process(set, reply, errors).first, 0);
  EXPECT_EQ(Error().code, 0x7000001Cu);
  EXPECT_EQ(Error().sub_code, 0x4009u);

  ReplyFields count(
      session_.Call(Fields().U16(Op::kServerErrorListGetCount).U32(errors).U32(record_)));
  EXPECT_EQ(count.Status(), 0);
  EXPECT_EQ(count.U8(), 1);
  EXPECT_EQ(count.U32(), 2u);
  // Sub-code, text, code: in that order.
  EXPECT_EQ(
      session_.Call(Fields().U16(Op::kServerErrorListGetItem).U32(errors).U32(0).U32(record_)),
      Concat({Fields().U16(0).U8(1).I32(17).String("quota exceeded").I32(0x4009)}));
  EXPECT_EQ(
      session_.Call(Fields().U16(Op::kServerErrorListGetItem).U32(errors).U32(1).U32(record_)),
      Concat({Fields().U16(0).U8(1).I32(-1).String("retry later").I32(3)}));
  EXPECT_EQ(
      session_.Call(Fields().U16(Op::kServerErrorListGetItem).U32(errors).U32(2).U32(record_)),
      Concat({Fields().U16(0).U8(0)}));
  EXPECT_EQ(Error().code, kIndexOutOfBounds);

  EXPECT_EQ(Process(set, server::Message({server::U32(1, 0), server::U32(36, 16384)}), errors),
            (std::pair<std::uint8_t, std::int32_t>{1, 16384}));
  EXPECT_EQ(session_.Call(Fields().U16(Op::kServerErrorListDestroy).U32(errors).U32(record_)),
            Concat({Fields().U16(0).U8(1).U32(0)}));
  EXPECT_EQ(session_.Call(Fields().U16(Op::kServerErrorListGetCount).U32(errors).U32(record_)),
            Concat({Fields().U16(kStatusUnknownHandle).NoString().U32(errors)}));
}

// ---------------------------------------------------------------------------------------
// Entry accessors.

TEST_F(UploadTest, AnIndexEqualToTheCountIsRefusedByEveryAccessor) {
  const std::uint32_t set = NewSet(first_);
  const std::uint32_t dict = NewDict({{"a", "b"}});
  struct Case {
    const char* name;
    Fields request;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"text 1", Fields().U16(Op::kUploadEntryGetText1).U32(set).U32(1).U32(record_),
       kIndexOutOfBounds},
      {"path", Fields().U16(Op::kUploadEntryGetPath).U32(set).U32(1).U32(record_),
       kIndexOutOfBounds},
      {"result", Fields().U16(Op::kUploadEntryGetResult).U32(set).U32(1).U32(record_),
       kIndexOutOfBounds},
      {"result code", Fields().U16(Op::kUploadEntryGetResultCode).U32(set).U32(1).U32(record_),
       kIndexOutOfBounds},
      {"attributes", Fields().U16(Op::kUploadEntryGetAttributes).U32(set).U32(1).U32(record_),
       kIndexOutOfBounds},
      {"set attributes",
       Fields().U16(Op::kUploadEntrySetAttributes).U32(set).U32(1).U32(dict).U32(record_),
       kIndexOutOfBounds},
      {"free attributes", Fields().U16(Op::kUploadEntryFreeAttributes).U32(set).U32(1).U32(record_),
       kIndexOutOfBounds},
      {"name", Fields().U16(Op::kUploadEntryGetName).U32(set).U32(1).U32(record_),
       kIndexOutOfBounds},
      {"set name", Fields().U16(Op::kUploadEntrySetName).U32(set).U32(1).String("n").U32(record_),
       kIndexOutOfBounds},
      {"remove", Fields().U16(Op::kUploadSetRemoveEntry).U32(set).U32(1).U32(record_),
       kIndexOutOfBounds},
      {"report",
       Fields()
           .U16(Op::kUploadBuildReport)
           .U32(set)
           .U32(client_)
           .U32(product_)
           .U32(1)
           .String("r")
           .U8(1)
           .U32(record_),
       kBadParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session_.Call(c.request), Concat({Fields().U16(0).U8(0)}));
    EXPECT_EQ(Error().code, c.code);
    EXPECT_EQ(Error().unit, kUnitUploads);
  }
  EXPECT_EQ(EntryText(Op::kUploadEntryGetText1, set, 0), "first text");
}

TEST_F(UploadTest, AnEntryWithoutAttributesHandsOutNoDictionary) {
  const std::uint32_t set = NewSet(first_);
  const std::uint32_t handles = Counter(Op::kGetHandleCount);
  EXPECT_EQ(Attributes(set, 0), std::nullopt);
  EXPECT_EQ(Error(), (ErrorIn{kBadParameter, 0, kUnitDictApi}));
  EXPECT_EQ(Counter(Op::kGetHandleCount), handles);
  EXPECT_EQ(CountOf(ParseMessage(Request(set)).Child(0x406F).Child(0x4073), 0x407C), 0u);
}

// ---------------------------------------------------------------------------------------
// The entry's dictionary and its borrowed handle.

class BorrowedDictionaryTest : public UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    MakeSet();
  }

  // A set of two entries with copies of one dictionary, and the first entry's handle.
  void MakeSet() {
    const std::uint32_t source = NewDict({{"Kind", "crash"}});
    set_ = NewSet(first_, "a", "b", source);
    ASSERT_NE(set_, 0u);
    ASSERT_EQ(AddEntry(set_, second_, source), 1);
    const auto attributes = Attributes(set_, 0);
    ASSERT_TRUE(attributes.has_value());
    EXPECT_EQ(attributes->first, 1u);
    borrowed_ = attributes->second;
    ASSERT_NE(borrowed_, 0u);
  }

  // The reply of a request on a handle that is gone.
  Bytes Gone(std::uint32_t handle) const {
    return Concat({Fields().U16(kStatusUnknownHandle).NoString().U32(handle)});
  }
  Bytes CountReply() const {
    return session_.Call(Fields().U16(Op::kDictApiGetCount).U32(borrowed_).U32(record_));
  }
  std::vector<std::string> SentKeys(std::uint32_t index) const {
    std::vector<std::string> keys;
    const Node request = ParseMessage(Request(set_));
    const Node& entry = Nth(request.Child(0x406F), 0x4073, index);
    for (const Node& child : entry.children) {
      if (child.tag == 0x407C) keys.push_back(child.Child(0x407E).Text());
    }
    return keys;
  }

  std::uint32_t set_ = 0;
  std::uint32_t borrowed_ = 0;
};

TEST_F(BorrowedDictionaryTest, RequestsOnTheHandleChangeTheEntrysOwnAttributes) {
  ASSERT_EQ(
      OkOf(Fields().U16(Op::kDictApiAddU32).U32(borrowed_).String("Build").I32(9).U32(record_)), 1);
  EXPECT_EQ(SentKeys(0), (std::vector<std::string>{"Kind", "Build"}));
  EXPECT_EQ(SentKeys(1), (std::vector<std::string>{"Kind"})) << "each entry has its own copy";

  // A second handle for the same dictionary is refused after the count was written, and the
  // first one still resolves.
  EXPECT_EQ(
      session_.Call(Fields().U16(Op::kUploadEntryGetAttributes).U32(set_).U32(0).U32(record_)),
      Concat({Fields().U16(kStatusRegistry).NoString().U32(0).U32(0).U16(133)}));
  EXPECT_EQ(DictCount(borrowed_), 2u);
}

TEST_F(BorrowedDictionaryTest, DestroyingTheHandleIsRefusedAndTheEntryKeepsItsDictionary) {
  EXPECT_EQ(session_.Call(Fields().U16(Op::kDictApiDestroy).U32(borrowed_).U32(record_)),
            Concat({Fields().U16(kStatusRegistry).NoString().U32(borrowed_).U32(0).U16(240)}));
  EXPECT_EQ(DictCount(borrowed_), 1u);
  EXPECT_EQ(SentKeys(0), (std::vector<std::string>{"Kind"}));
}

// Each way in which the entry lets its dictionary go also lets the handle go.
TEST_F(BorrowedDictionaryTest, TheHandleGoesWithTheEntrysDictionary) {
  const std::uint32_t replacement = NewDict({{"Other", "x"}});
  struct Case {
    const char* name;
    std::function<Fields(std::uint32_t set)> request;
  };
  const Case cases[] = {
      {"replaced",
       [&](std::uint32_t set) {
         return Fields()
             .U16(Op::kUploadEntrySetAttributes)
             .U32(set)
             .U32(0)
             .U32(replacement)
             .U32(record_);
       }},
      {"replaced by none",
       [&](std::uint32_t set) {
         return Fields().U16(Op::kUploadEntrySetAttributes).U32(set).U32(0).U32(0).U32(record_);
       }},
      {"freed",
       [&](std::uint32_t set) {
         return Fields().U16(Op::kUploadEntryFreeAttributes).U32(set).U32(0).U32(record_);
       }},
      {"entry removed",
       [&](std::uint32_t set) {
         return Fields().U16(Op::kUploadSetRemoveEntry).U32(set).U32(0).U32(record_);
       }},
      {"set destroyed",
       [&](std::uint32_t set) {
         return Fields().U16(Op::kUploadSetDestroy).U32(set).U32(record_);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeSet();
    const Bytes reply = session_.Call(c.request(set_));
    EXPECT_EQ(ReplyFields(reply).Status(), 0);
    EXPECT_EQ(Error().code, 0u);
    EXPECT_EQ(CountReply(), Gone(borrowed_));
    EXPECT_EQ(session_.Call(Fields().U16(Op::kDictApiDestroy).U32(borrowed_).U32(record_)),
              Gone(borrowed_));
  }
}

// Copying the entry's dictionary into the entry itself frees the old one only after the copy.
TEST_F(BorrowedDictionaryTest, AnEntryTakesACopyOfItsOwnDictionary) {
  ASSERT_EQ(
      OkOf(
          Fields().U16(Op::kUploadEntrySetAttributes).U32(set_).U32(0).U32(borrowed_).U32(record_)),
      1);
  EXPECT_EQ(CountReply(), Gone(borrowed_));
  EXPECT_EQ(SentKeys(0), (std::vector<std::string>{"Kind"}));
  const auto again = Attributes(set_, 0);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->first, 1u);
}

// Whatever the session leaves registered goes with it: borrowed handles are only dropped.
TEST(UploadSession, EndingASessionWithABorrowedHandleFreesEverythingOnce) {
  Library lib;
  zyk_test::ScratchFolder folder;
  const std::string file = folder.Write("f.txt", "data");
  std::uint32_t before = 0;
  {
    ApiSession probe(lib);
    ReplyFields reply(probe.Call(Fields().U16(Op::kTrackedGetBytesInUse)));
    reply.Status();
    before = reply.U32();
  }
  {
    ApiSession session(lib);
    session.Call(Fields().U16(Op::kSetCustomHostId).String("host-2").U32(0));
    auto handle = [&](const Fields& request) {
      ReplyFields reply(session.Call(request));
      EXPECT_EQ(reply.Status(), 0);
      EXPECT_EQ(reply.U8(), 1);
      return reply.U32();
    };
    const std::uint32_t client = handle(Fields().U16(Op::kClientCreate).U32(0));
    const std::uint32_t product = handle(Fields()
                                             .U16(Op::kProductRegister)
                                             .U32(client)
                                             .String("p")
                                             .String("1")
                                             .NoString()
                                             .NoString()
                                             .U32(0));
    const std::uint32_t dict = handle(Fields().U16(Op::kDictApiCreate).U32(0));
    session.Call(Fields().U16(Op::kDictApiAddString).U32(dict).String("k").String("v").U32(0));
    const std::uint32_t set = handle(Fields()
                                         .U16(Op::kUploadSetCreate)
                                         .U32(client)
                                         .U32(product)
                                         .String(file)
                                         .NoString()
                                         .NoString()
                                         .U32(dict)
                                         .U32(0));
    ReplyFields attributes(
        session.Call(Fields().U16(Op::kUploadEntryGetAttributes).U32(set).U32(0).U32(0)));
    EXPECT_EQ(attributes.Status(), 0);
    EXPECT_EQ(attributes.U8(), 1);
    handle(Fields().U16(Op::kServerErrorListCreate).U32(0));
  }
  ApiSession probe(lib);
  ReplyFields reply(probe.Call(Fields().U16(Op::kTrackedGetBytesInUse)));
  reply.Status();
  EXPECT_EQ(reply.U32(), before);
}

// ---------------------------------------------------------------------------------------
// Dictionaries.

class DictionaryTest : public UploadTest {};

TEST_F(DictionaryTest, NumbersKeepTheir32BitsAndEachSetterChecksItsFieldType) {
  const std::uint32_t dict = NewDict();
  ASSERT_EQ(OkOf(Fields().U16(Op::kDictApiAddU32).U32(dict).String("n").I32(-1).U32(record_)), 1);
  EXPECT_EQ(session_.Call(Fields().U16(Op::kDictApiGetU32).U32(dict).String("n").U32(record_)),
            Concat({Fields().U16(0).U8(1).I32(-1)}));
  // 0x75 takes an unsigned field, 0x6f a signed one.
  const Bytes set_signed =
      session_.Call(Fields().U16(Op::kDictApiSetU32).U32(dict).String("n").I32(5).U32(record_));
  EXPECT_EQ(ReplyFields(set_signed).Status(), kStatusUnexpectedType);
  const Bytes add_unsigned =
      session_.Call(Fields().U16(Op::kDictApiAddU32).U32(dict).String("m").U32(5).U32(record_));
  EXPECT_EQ(ReplyFields(add_unsigned).Status(), kStatusUnexpectedType);
  EXPECT_EQ(DictCount(dict), 1u);
  EXPECT_EQ(session_.Call(Fields().U16(Op::kDictApiGetU32At).U32(dict).U32(0).U32(record_)),
            Concat({Fields().U16(0).U8(1).String("n").I32(-1)}));
  ASSERT_EQ(
      OkOf(Fields().U16(Op::kDictApiSetU32).U32(dict).String("n").U32(0x80000000u).U32(record_)),
      1);
  EXPECT_EQ(session_.Call(Fields().U16(Op::kDictApiGetU32).U32(dict).String("n").U32(record_)),
            Concat({Fields().U16(0).U8(1).I32(INT32_MIN)}));
}

TEST_F(DictionaryTest, TextsKeysTypesAndRemoval) {
  const std::uint32_t dict = NewDict();
  auto call = [&](const Fields& request) { return session_.Call(request); };
  auto ok = [](std::uint8_t value) { return Concat({Fields().U16(0).U8(value)}); };
  EXPECT_EQ(
      call(Fields().U16(Op::kDictApiAddString).U32(dict).String("Key").String("v1").U32(record_)),
      ok(1));
  EXPECT_EQ(
      call(Fields().U16(Op::kDictApiAddString).U32(dict).String("key").String("v2").U32(record_)),
      ok(1))
      << "keys are case-sensitive";
  EXPECT_EQ(call(Fields().U16(Op::kDictApiAddU32).U32(dict).String("Key").I32(1).U32(record_)),
            ok(0));
  EXPECT_EQ(Error().code, 0x70000015u);
  EXPECT_EQ(call(Fields().U16(Op::kDictApiAddU32).U32(dict).String("num").I32(3).U32(record_)),
            ok(1));

  EXPECT_EQ(call(Fields().U16(Op::kDictApiGetStringAt).U32(dict).U32(1).U32(record_)),
            Concat({Fields().U16(0).U8(1).String("key").String("v2")}));
  EXPECT_EQ(call(Fields().U16(Op::kDictApiGetString).U32(dict).String("Key").U32(record_)),
            Concat({Fields().U16(0).U8(1).String("v1")}));
  EXPECT_EQ(call(Fields().U16(Op::kDictApiGetString).U32(dict).String("num").U32(record_)), ok(0));
  EXPECT_EQ(Error().code, 0x70000013u);
  EXPECT_EQ(call(Fields().U16(Op::kDictApiGetTypeAt).U32(dict).U32(2).U32(record_)),
            Concat({Fields().U16(0).U8(1).U32(2)}));
  EXPECT_EQ(call(Fields().U16(Op::kDictApiGetType).U32(dict).String("Key").U32(record_)),
            Concat({Fields().U16(0).U8(1).U32(1)}));
  EXPECT_EQ(call(Fields().U16(Op::kDictApiContains).U32(dict).String("num").U32(record_)),
            Concat({Fields().U16(0).U8(1).U8(1)}));
  EXPECT_EQ(call(Fields().U16(Op::kDictApiContains).U32(dict).String("none").U32(record_)),
            Concat({Fields().U16(0).U8(1).U8(0)}));
  EXPECT_EQ(Error().code, 0u);
  EXPECT_EQ(
      call(Fields().U16(Op::kDictApiSetString).U32(dict).String("none").String("x").U32(record_)),
      ok(0));
  EXPECT_EQ(Error().code, 0x70000016u);
  EXPECT_EQ(
      call(Fields().U16(Op::kDictApiSetString).U32(dict).String("key").String("v3").U32(record_)),
      ok(1));

  EXPECT_EQ(call(Fields().U16(Op::kDictApiRemoveAt).U32(dict).U32(0).U32(record_)), ok(1));
  EXPECT_EQ(call(Fields().U16(Op::kDictApiGetStringAt).U32(dict).U32(0).U32(record_)),
            Concat({Fields().U16(0).U8(1).String("key").String("v3")}));
  EXPECT_EQ(call(Fields().U16(Op::kDictApiRemove).U32(dict).String("num").U32(record_)), ok(1));
  EXPECT_EQ(DictCount(dict), 1u);
  EXPECT_EQ(call(Fields().U16(Op::kDictApiGetU32At).U32(dict).U32(1).U32(record_)), ok(0));
  EXPECT_EQ(Error().code, kIndexOutOfBounds);

  EXPECT_EQ(call(Fields().U16(Op::kDictApiDestroy).U32(dict).U32(record_)),
            Concat({Fields().U16(0).U8(1).U32(0)}));
  EXPECT_EQ(call(Fields().U16(Op::kDictApiGetCount).U32(dict).U32(record_)),
            Concat({Fields().U16(kStatusUnknownHandle).NoString().U32(dict)}));
}

}  // namespace
}  // namespace zyk::test
