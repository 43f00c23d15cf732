// What the signing tests share: identity blobs built element by element and a fixture that
// checks that no CryptoAPI handle outlives a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/testing.h"
#include "services/core/error_record.h"
#include "services/signing/identity_data.h"
#include "tests/support/server_side.h"

namespace zyk::test::signing {

namespace server = zyk::test::server;
using server::Bytes;

inline Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// An identity blob built element by element, for key specs the server helper would not write.
inline Bytes IdentityWithSpec(const Bytes* spec) {
  std::vector<Bytes> elements = {server::Text(111, "Acme"), server::U32(108, 3),
                                 server::U32(83, 16)};
  for (int i = 0; i < 5; ++i) elements.push_back(server::U32(110, 0));
  if (spec != nullptr) elements.push_back(server::Blob(112, *spec));
  return server::Message(elements);
}

class SigningFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ErrCreate(&err_, 0), 1); }
  void TearDown() override {
    if (identity_ != nullptr) {
      EXPECT_EQ(IdentityDestroy(&identity_, nullptr), 1);
    }
    const auto live = plat::testing::LiveCryptHandles();
    EXPECT_EQ(live.providers + live.hashes + live.keys, 0);
    ErrDestroy(&err_);
  }

  void UseIdentity(const Bytes& blob) {
    if (identity_ != nullptr) IdentityDestroy(&identity_, nullptr);
    ASSERT_EQ(
        IdentityCreate(&identity_, blob.data(), static_cast<std::uint32_t>(blob.size()), err_), 1);
  }
  void UseIdentity(const server::Identity& identity) {
    UseIdentity(server::IdentityBlob(identity));
  }

  ErrorRecord* err_ = nullptr;
  IdentityData* identity_ = nullptr;
};

}  // namespace zyk::test::signing
