// The request envelope read back by the server's side of the wire, the test-update file's
// search and reading, and the status scan of responses.
#include "client/envelope.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "platform/known_folders.h"
#include "platform/testing.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/message/bin_message.h"
#include "services/message/server_error.h"
#include "services/signing/message_signing.h"
#include "tests/support/client_fixture.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/server_side.h"

namespace {

namespace server = zyk::test::server;
using server::Bytes;

constexpr std::uint32_t kStatusError = 0x7000001C;
constexpr std::uint16_t kUnitProduct = 0x2001;

// The test-update file's three folders, each made a folder of the scratch area: the
// documents folder through the XDG user-dirs file, the executable's through the module
// table's seam. The Windows folder stays unset unless a test sets it.
class PinFolders {
 public:
  PinFolders() {
    scratch_.Write("root/home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    scratch_.MakeFolder("root/home/Docs");
    scratch_.MakeFolder("bin");
    plat::testing::SetXdgRoot(scratch_.Path("root").c_str(), nullptr);
    plat::testing::SetExecutablePath(scratch_.Path("bin/app").c_str());
  }
  ~PinFolders() {
    plat::testing::SetXdgRoot(nullptr, nullptr);
    plat::testing::SetExecutablePath(nullptr);
    plat::testing::ClearSpecialFolders();
  }
  PinFolders(const PinFolders&) = delete;
  PinFolders& operator=(const PinFolders&) = delete;

  std::string Documents(const std::string& bytes) const {
    return scratch_.Write("root/home/Docs/TestUpdate.pin", bytes);
  }
  std::string Executable(const std::string& bytes) const {
    return scratch_.Write("bin/TestUpdate.pin", bytes);
  }
  const zyk_test::ScratchFolder& scratch() const { return scratch_; }

 private:
  zyk_test::ScratchFolder scratch_;
};

// What ReadTestUpdatePin finds: "(none)" when no file opened, "(unread)" for a file that
// opened but gave no text.
std::string ReadPin() {
  char* text = nullptr;
  if (ReadTestUpdatePin(nullptr, nullptr, &text) == 0) {
    EXPECT_EQ(text, nullptr);
    return "(none)";
  }
  if (text == nullptr) return "(unread)";
  std::string copy = text;
  TrackedFree(text);
  return copy;
}

class EnvelopeTest : public zyk::test::ClientFixture {
 protected:
  // The signed request of `type`, serialised.
  Bytes SignedRequest(std::uint32_t type) {
    BinMessage* message = nullptr;
    EXPECT_EQ(RequestCreate(&message, client_, product_, type, err_), 1);
    EXPECT_EQ(SigSignMessage(message, 0, identity_data_, err_), 1);
    ByteBuffer* buffer = nullptr;
    EXPECT_EQ(MsgToBuffer(message, &buffer, err_), 1);
    MsgFree(&message);
    return zyk::test::TakeBytes(&buffer);
  }
};

// The whole request as the server expects it, byte for byte, its MAC made with the
// identity's key.
TEST_F(EnvelopeTest, TheEnvelopeIsWhatTheServerExpects) {
  const Bytes request = SignedRequest(msg_type::kProfileRequest);
  ASSERT_TRUE(server::VerifyRequestMac(request, identity_.mac_name, identity_.mac_key));
  const server::Parsed parsed = server::ParseMessage(request);
  ASSERT_EQ(parsed.Tags(), (std::vector<std::uint16_t>{1, 106, 173, 202, 0x4000, 0x4002}));
  const Bytes mac = parsed.Child(106).Child(107).value;

  const Bytes expected = server::Message({
      server::U32(1, 0x4002),
      server::List(106, {server::U32(108, 5), server::U32(83, 0), server::U32(146, 2),
                         server::Blob(107, mac)}),
      server::List(173, {server::U32(174, 2018), server::U32(175, 2), server::U32(176, 1)}),
      server::U32(202, 6),
      server::List(0x4000, {server::Text(7, "Acme"), server::Text(69, "8:host-7"),
                            server::Text(128, "publisher-identity"),
                            server::Text(0x4001, "Windows {0.0.0}")}),
      server::List(0x4002, {server::Text(0x4003, "AB-12"), server::Text(0x4004, "2.5"),
                            server::Text(0x4005, "1031"), server::Text(0x4019, "WIN64")}),
  });
  EXPECT_EQ(request, expected);
}

// An update check carries the test-update file's text in 0x4069: none without a file, an
// empty text for an empty file.
TEST_F(EnvelopeTest, AnUpdateCheckCarriesTheTestUpdateText) {
  const struct {
    const char* label;
    std::optional<std::string> file;
    std::optional<std::string> text;
  } cases[] = {
      {"a text", "pinned", "pinned"},
      {"an empty file", "", ""},
      {"no file", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PinFolders folders;
    if (c.file) folders.Documents(*c.file);
    const server::Parsed check = server::ParseMessage(SignedRequest(msg_type::kUpdateCheck));
    EXPECT_EQ(check.Child(1).U32(), 0x4000u);
    if (!c.text) {
      EXPECT_EQ(check.Find(0x4069), nullptr);
      continue;
    }
    ASSERT_NE(check.Find(0x4069), nullptr);
    EXPECT_EQ(check.Child(0x4069).Text(), *c.text);
  }
}

// Only update checks look for the test-update file.
TEST_F(EnvelopeTest, OnlyUpdateChecksCarryTheTestUpdateText) {
  PinFolders folders;
  folders.Documents("pinned");
  for (std::uint32_t type :
       {msg_type::kProfileRequest, msg_type::kUsageData, msg_type::kProfileAttributes,
        msg_type::kStatusReport, msg_type::kUpload}) {
    const server::Parsed other = server::ParseMessage(SignedRequest(type));
    EXPECT_EQ(other.Find(0x4069), nullptr) << std::hex << type;
  }
}

// Each failure leaves no message behind and names its cause.
TEST_F(EnvelopeTest, FailuresLeaveNoMessage) {
  BinMessage* message = reinterpret_cast<BinMessage*>(&err_);
  EXPECT_EQ(RequestCreate(&message, nullptr, product_, 0x4002, err_), 0);
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(ErrGetCode(err_), 0x70000001u);
  EXPECT_EQ(ErrGetUnit(err_), 0x2003);
  EXPECT_EQ(ErrGetLine(err_), 119);
  ErrClear(err_);
  EXPECT_EQ(RequestCreate(&message, client_, nullptr, 0x4002, err_), 0);
  EXPECT_EQ(RequestCreate(nullptr, client_, product_, 0x4002, err_), 0);

  UpdateClient* bare = nullptr;
  ASSERT_EQ(ClientCreate(&bare, err_), 1);
  EXPECT_EQ(RequestCreate(&message, bare, product_, 0x4002, err_), 0);
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(ErrGetCode(err_), 0x60000008u) << "a client without identity";
  EXPECT_EQ(ClientDestroy(&bare, nullptr), 1);
}

TEST(TestUpdatePin, TheDocumentsFolderComesBeforeTheExecutables) {
  PinFolders folders;
  EXPECT_EQ(ReadPin(), "(none)");
  folders.Executable("from the executable's folder");
  EXPECT_EQ(ReadPin(), "from the executable's folder");
  folders.Documents("from the documents");
  EXPECT_EQ(ReadPin(), "from the documents");
}

// The parent of the Windows folder comes first once there is one; here there is none unless
// a test sets it.
TEST(TestUpdatePin, TheWindowsFoldersParentComesFirstWhenThereIsOne) {
  PinFolders folders;
  folders.Documents("from the documents");
  folders.scratch().Write("system/TestUpdate.pin", "from the system drive");
  plat::testing::SetSpecialFolder(plat::kCsidlWindows,
                                  folders.scratch().Path("system/windows").c_str());
  EXPECT_EQ(ReadPin(), "from the system drive");
}

TEST(TestUpdatePin, TheTextIsAtMost518BytesUpToTheFirstZero) {
  PinFolders folders;
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {std::string(600, 'x'), std::string(518, 'x')},
      {std::string(518, 'y'), std::string(518, 'y')},
      {std::string("ab\0cd", 5), "ab"},
      {std::string("\0abc", 4), ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    folders.Documents(c.bytes);
    EXPECT_EQ(ReadPin(), c.text) << c.bytes.size() << " bytes";
  }
}

// A file that does not open (a folder of that name, a link) passes the search on; the
// search never follows a link.
TEST(TestUpdatePin, WhatDoesNotOpenPassesTheSearchOn) {
  PinFolders folders;
  folders.Executable("from the executable's folder");
  folders.scratch().MakeFolder("root/home/Docs/TestUpdate.pin");
  EXPECT_EQ(ReadPin(), "from the executable's folder");

  const std::string target = folders.scratch().Write("elsewhere", "secret");
  std::filesystem::remove_all(folders.scratch().Path("root/home/Docs/TestUpdate.pin"));
  std::filesystem::create_symlink(target, folders.scratch().Path("root/home/Docs/TestUpdate.pin"));
  EXPECT_EQ(ReadPin(), "from the executable's folder");
}

// ---------------------------------------------------------------------------------------

struct StatusCase {
  const char* name;
  std::vector<Bytes> elements;
  int result;
  std::uint32_t status;
  std::uint32_t code;
  std::uint32_t sub_code;
  std::uint16_t line;
};

Bytes ErrorList(std::uint32_t code, const char* text) {
  return server::List(
      124,
      {server::List(125, {server::U32(129, code), server::U32(126, 7), server::Text(127, text)})});
}

TEST(ResponseStatus, TheFirstSuccessInTagOrderWins) {
  const StatusCase cases[] = {
      {"success", {server::U32(1, 0), server::U32(36, 16384)}, 1, 16384, 0, 0, 0},
      {"success in 154 after a failure in 36",
       {server::U32(154, 16384), server::U32(36, 0x4009)},
       1,
       16384,
       0,
       0,
       0},
      {"failure", {server::U32(36, 0x4009)}, 0, 0x4009, kStatusError, 0x4009, 234},
      {"failure in 154 after a failure in 36",
       {server::U32(36, 0x4009), server::U32(154, 0x4002)},
       0,
       0x4002,
       kStatusError,
       0x4002,
       234},
      {"no status", {server::U32(1, 0)}, 0, 0, kStatusError, 0, 249},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = server::Message(c.elements);
    ErrorRecord* err = nullptr;
    ASSERT_EQ(ErrCreate(&err, 0), 1);
    BinMessage* message = nullptr;
    ASSERT_EQ(MsgParse(&message, bytes.data(), static_cast<std::uint32_t>(bytes.size()), err), 1);
    std::uint32_t status = 99;
    EXPECT_EQ(ResponseStatus(message, &status, nullptr, err), c.result);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ErrGetCode(err), c.code);
    if (c.code != 0) {
      EXPECT_EQ(ErrGetSubCode(err), c.sub_code);
      EXPECT_EQ(ErrGetUnit(err), kUnitProduct);
      EXPECT_EQ(ErrGetLine(err), c.line);
    }
    MsgFree(&message);
    ErrDestroy(&err);
  }
}

// Tag 124 lies behind tag 36: a success ends the scan before the details are read; a failure
// reads them.
TEST(ResponseStatus, ServerErrorsAreReadUnlessSuccessCameFirst) {
  ErrorRecord* err = nullptr;
  ASSERT_EQ(ErrCreate(&err, 0), 1);
  ServerErrorList* errors = nullptr;
  ASSERT_EQ(ServerErrorListCreate(&errors, err), 1);
  for (const auto& [status, details] : {std::pair{16384u, 0u}, std::pair{0x4009u, 1u}}) {
    const Bytes bytes = server::Message({server::U32(36, status), ErrorList(0x4007, "busy")});
    BinMessage* message = nullptr;
    ASSERT_EQ(MsgParse(&message, bytes.data(), static_cast<std::uint32_t>(bytes.size()), err), 1);
    ResponseStatus(message, nullptr, errors, err);
    std::uint32_t count = 0;
    ASSERT_EQ(ServerErrorListGetCount(errors, &count, err), 1);
    EXPECT_EQ(count, details) << status;
    MsgFree(&message);
  }
  std::uint32_t code = 0;
  std::uint32_t sub_code = 0;
  const char* text = nullptr;
  ASSERT_EQ(ServerErrorListGetItem(errors, 0, &sub_code, &text, &code, err), 1);
  EXPECT_EQ(code, 0x4007u);
  EXPECT_EQ(sub_code, 7u);
  EXPECT_STREQ(text, "busy");

  // A malformed list of details ends the scan with its own error.
  const Bytes broken = server::Message({server::List(124, {server::U32(3, 1)})});
  BinMessage* message = nullptr;
  ASSERT_EQ(MsgParse(&message, broken.data(), static_cast<std::uint32_t>(broken.size()), err), 1);
  EXPECT_EQ(ResponseStatus(message, nullptr, errors, err), 0);
  EXPECT_EQ(ErrGetCode(err), 0x72000003u);
  MsgFree(&message);

  EXPECT_EQ(ResponseStatus(nullptr, nullptr, errors, err), 0);
  EXPECT_EQ(ErrGetLine(err), 215);
  ServerErrorListDestroy(&errors, nullptr);
  ErrDestroy(&err);
}

}  // namespace
