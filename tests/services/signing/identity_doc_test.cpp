// The worked example of docs/identity.md, read from the page itself: what a server
// implementer builds from it must be what the library reads and what the server helper makes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "services/core/error_record.h"
#include "services/message/bin_message.h"
#include "services/message/request_message.h"
#include "services/signing/identity_data.h"
#include "services/signing/message_signing.h"
#include "tests/support/server_side.h"

namespace zyk::test {
namespace {

using server::Bytes;

// The page's "```hex <name>" blocks.
std::map<std::string, Bytes> HexBlocks() {
  std::ifstream page(ZYK_SOURCE_DIR "/docs/identity.md");
  std::map<std::string, Bytes> blocks;
  std::string line;
  Bytes* block = nullptr;
  while (std::getline(page, line)) {
    if (line.rfind("```hex ", 0) == 0) {
      block = &blocks[line.substr(7)];
    } else if (line.rfind("```", 0) == 0) {
      block = nullptr;
    } else if (block != nullptr) {
      std::istringstream bytes(line);
      unsigned value;
      while (bytes >> std::hex >> value) block->push_back(static_cast<std::uint8_t>(value));
    }
  }
  return blocks;
}

class IdentityDocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks_ = HexBlocks();
    for (const char* name : {"key-spec", "identity", "canonical", "mac", "request"}) {
      ASSERT_FALSE(blocks_[name].empty()) << name << " is missing from the page";
    }
    ASSERT_EQ(ErrCreate(&err_, 0), 1);
  }
  void TearDown() override { ErrDestroy(&err_); }

  std::map<std::string, Bytes> blocks_;
  ErrorRecord* err_ = nullptr;
  const Bytes key_ = Bytes(20, 0x0b);
};

TEST_F(IdentityDocTest, TheLibraryReadsTheExampleIdentity) {
  const Bytes& blob = blocks_["identity"];
  IdentityData* identity = nullptr;
  ASSERT_EQ(IdentityCreate(&identity, blob.data(), static_cast<std::uint32_t>(blob.size()), err_),
            1);
  EXPECT_STREQ(IdentityGetVendorName(identity), "Acme");
  EXPECT_EQ(IdentitySignatureType(identity), 3u);
  EXPECT_EQ(IdentityAlgorithmId(identity), 16u);
  EXPECT_STREQ(IdentityGetTag128String(identity), "acme-desktop");
  const std::uint8_t* spec = nullptr;
  std::uint32_t spec_length = 0;
  ASSERT_EQ(IdentityKeySpec(identity, &spec, &spec_length, err_), 1);
  EXPECT_EQ(Bytes(spec, spec + spec_length), blocks_["key-spec"]);
  ASSERT_EQ(IdentityDestroy(&identity, err_), 1);
}

TEST_F(IdentityDocTest, TheServerHelperBuildsTheSameBytes) {
  server::Identity identity;
  identity.mac_key = key_;
  identity.text = "acme-desktop";
  EXPECT_EQ(server::KeySpec("HmacSHA1", key_), blocks_["key-spec"]);
  EXPECT_EQ(server::IdentityBlob(identity), blocks_["identity"]);
}

TEST_F(IdentityDocTest, TheRequestCarriesTheMacOfItsCanonicalForm) {
  const Bytes& request = blocks_["request"];
  EXPECT_EQ(server::Canonical(request), blocks_["canonical"]);
  EXPECT_TRUE(server::VerifyRequestMac(request, "HmacSHA1", key_));

  // The library takes the request apart the same way.
  BinMessage* message = nullptr;
  ASSERT_EQ(MsgParse(&message, request.data(), static_cast<std::uint32_t>(request.size()), err_),
            1);
  EXPECT_EQ(MsgGetElemCount(message), 4u);
  MsgFree(&message);
}

// The library's own request, signed with the example identity, is the page's request byte
// for byte.
TEST_F(IdentityDocTest, TheLibrarySignsTheExampleRequest) {
  const Bytes& blob = blocks_["identity"];
  IdentityData* identity = nullptr;
  ASSERT_EQ(IdentityCreate(&identity, blob.data(), static_cast<std::uint32_t>(blob.size()), err_),
            1);
  BinMessage* message = nullptr;
  ASSERT_EQ(MsgCreate(&message, err_), 1);
  ASSERT_EQ(MsgAddU32(message, 1, 0x4000, err_), 1);
  ASSERT_EQ(SigSignMessage(message, 0, identity, err_), 1);
  std::uint32_t size = 0;
  ASSERT_EQ(MsgSerialize(message, nullptr, &size, err_), 1);
  Bytes wire(size);
  ASSERT_EQ(MsgSerialize(message, wire.data(), &size, err_), 1);
  EXPECT_EQ(wire, blocks_["request"]);
  MsgFree(&message);
  ASSERT_EQ(IdentityDestroy(&identity, err_), 1);
}

}  // namespace
}  // namespace zyk::test
