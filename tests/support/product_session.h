// Fixture of the handler tests that go through the exported marshall(): a session with an
// error record, the calls those tests make over and over, and a client with an identity and
// a registered product.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "api/opcodes.h"
#include "tests/support/api_session.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/server_side.h"

namespace zyk::test {

// What ErrGetSummary answers of an error record.
struct ErrorSummary {
  std::uint32_t code;
  std::uint32_t sub_code;
  std::uint16_t unit;
  std::uint16_t line;
  bool operator==(const ErrorSummary&) const = default;
};

// What a test pins of a summary where the sub-code is not its concern: the code and where it
// was raised.
struct ErrorAt {
  std::uint32_t code;
  std::uint16_t unit;
  std::uint16_t line;
  bool operator==(const ErrorAt&) const = default;
};

// What a test pins of a summary where the line is not its concern.
struct ErrorIn {
  std::uint32_t code;
  std::uint32_t sub_code;
  std::uint16_t unit;
  bool operator==(const ErrorIn&) const = default;
};

bool operator==(const ErrorSummary& summary, const ErrorAt& at);
bool operator==(const ErrorSummary& summary, const ErrorIn& in);
std::ostream& operator<<(std::ostream& out, const ErrorSummary& e);
std::ostream& operator<<(std::ostream& out, const ErrorAt& e);
std::ostream& operator<<(std::ostream& out, const ErrorIn& e);

// A publisher name of this process's own, so that parallel test runs share no lock or store.
std::string OwnPublisher(char tag);

class ProductSessionTest : public ::testing::Test {
 protected:
  // Creates the error record that the calls report into.
  void SetUp() override;

  // Calls that answer ok and, when ok, a handle; 0 for ok 0.
  std::uint32_t NewHandle(const Fields& request) const;
  // An ok-only call's ok.
  std::uint8_t OkOf(const Fields& request) const;
  ErrorSummary Error() const;
  // The blob of a call that answers ok and, when ok, a blob; empty for ok 0.
  Bytes BytesOf(const Fields& request) const;
  // The value of a counter opcode.
  std::uint32_t Counter(tzv::Opcode opcode) const;

  void UseFolder(const std::string& folder) const;
  void UseHostId(const char* host_id) const;
  // A new client with `identity` attached, and the product `code` `version` registered on it.
  void SetUpProduct(const server::Identity& identity, const char* code, const char* version);

  // Declared first so that it outlives the session and whatever it writes on closing.
  zyk_test::ScratchFolder folder_;
  Library lib_;
  ApiSession session_{lib_};
  std::uint32_t record_ = 0;
  std::uint32_t client_ = 0;
  std::uint32_t product_ = 0;
};

}  // namespace zyk::test
