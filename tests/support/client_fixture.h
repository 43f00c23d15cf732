// The set-up of the client tests that build signed messages below marshall(): a current
// session without storage directory, an update client with a publisher identity of the
// server's side of the wire, and a product registered on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "client/client.h"
#include "client/product.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_record.h"
#include "services/signing/identity_data.h"
#include "session/session_context.h"
#include "tests/support/server_side.h"

namespace zyk::test {

// The bytes of a built message; the buffer is freed and nulled.
inline server::Bytes TakeBytes(ByteBuffer** buffer) {
  server::Bytes bytes(BufferGetData(*buffer), BufferGetData(*buffer) + BufferGetLength(*buffer));
  BufferFree(buffer, nullptr);
  return bytes;
}

// The session's host id and the registered product; a null language registers none.
struct ClientSetup {
  const char* host_id = "host-7";
  const char* product_code = "ab-12";
  const char* product_version = "2.5";
  const char* product_language = "1031";
};

class ClientFixture : public ::testing::Test {
 protected:
  ClientFixture() = default;
  explicit ClientFixture(const ClientSetup& setup) : setup_(setup) {}

  void SetUp() override {
    ASSERT_EQ(ErrCreate(&err_, 256), 1);
    ASSERT_EQ(context_.SetCustomHostId(setup_.host_id, err_), 1);
    SessionActivateContext(&context_);
    ASSERT_EQ(ClientCreate(&client_, err_), 1);
    const server::Bytes blob = server::IdentityBlob(identity_);
    ASSERT_EQ(
        IdentityCreate(&identity_data_, blob.data(), static_cast<std::uint32_t>(blob.size()), err_),
        1);
    ASSERT_EQ(ClientSetIdentity(client_, identity_data_, err_), 1);
    ASSERT_EQ(ProductRegister(&product_, client_, setup_.product_code, setup_.product_version,
                              setup_.product_language, nullptr, err_),
              1);
  }
  void TearDown() override {
    if (product_ != nullptr) {
      EXPECT_EQ(ProductDestroy(&product_, client_, nullptr), 1);
    }
    EXPECT_EQ(ClientDestroy(&client_, nullptr), 1);
    EXPECT_EQ(IdentityDestroy(&identity_data_, nullptr), 1);
    SessionActivateContext(nullptr);
    ErrDestroy(&err_);
  }

  server::Identity identity_;
  SessionContext context_;
  ErrorRecord* err_ = nullptr;
  UpdateClient* client_ = nullptr;
  IdentityData* identity_data_ = nullptr;
  Product* product_ = nullptr;

 private:
  ClientSetup setup_;
};

}  // namespace zyk::test
