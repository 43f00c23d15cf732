// A session made current for the store table tests, and an error record big enough to keep
// the paths that store errors carry.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "services/core/error_record.h"
#include "services/store/store_io.h"
#include "session/session_context.h"

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ErrCreate(&err_, 1024), 1);
    SessionActivateContext(&context_);
  }
  void TearDown() override {
    SessionActivateContext(nullptr);
    ErrDestroy(&err_);
  }

  void ExpectError(std::uint32_t code, std::uint32_t sub_code, std::uint16_t unit,
                   std::uint16_t line) const {
    EXPECT_EQ(ErrGetCode(err_), code);
    EXPECT_EQ(ErrGetSubCode(err_), sub_code);
    EXPECT_EQ(ErrGetUnit(err_), unit);
    EXPECT_EQ(ErrGetLine(err_), line);
  }

  // The extra data of the error as UTF-16 text, its terminating zero included.
  std::u16string ErrorData() const {
    std::u16string text(ErrGetDataLength(err_) / sizeof(char16_t), u'\0');
    if (!text.empty()) std::memcpy(text.data(), ErrGetData(err_), text.size() * sizeof(char16_t));
    return text;
  }

  SessionContext context_;
  ErrorRecord* err_ = nullptr;
  StoreIoTable table_{};
};

// UTF-8 test text as UTF-16 (the tests use ASCII paths).
inline std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}
// The same with the terminating zero that error data carries.
inline std::u16string WideZ(const std::string& text) {
  return Wide(text) + u'\0';
}
