#include "services/core/error_messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "services/core/error_record.h"

namespace {

TEST(ErrorMessagesTest, TextOfCode) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0x00000000, "Success"},
      {0x72000002, "Internal."},
      {0x72000040, "Internal."},
      {0x7200008D, "Internal."},
      {0x7200008E, "Unknown."},
      {0x72000000, "Unknown."},
      {0x70000001, "One of the input parameters is bad."},
      {0x70000007, "Unknown."},  // inside the range, no entry
      {0x70000033,
       "A signature signed with a revision of key which was not present in identity data."},
      {0x70000055, "Checksum validation failed."},
      {0x70000056, "Unknown."},
      {0x60000001, "Unknown."},
      {0x73000021, "Failed to allocate the requested memory."},
      {0x730000A0, "Could not create persistent storage"},
      {0x730000C7, "External crypto data not block aligned."},
      {0x74000007, "Unable to locate ZykComm/ZykComm64 library."},
      {0x7400000E, "Unknown."},
      {0x74100002, "Internal invalid parameter."},
      {0x74100003, "Unknown."},
      {0x74100011, "Lock destruction failure."},
      {0x75000001, "Unknown."},
      {0x75000005, "Server returned an http error code"},
      {0x75000014, "Upload was cancelled"},
      {0x00000001, "Message type missing from binary message"},
      {0x00000005, "Back office server error."},
      {0x00000006, "Back office server error."},
      {0x00000009, "Back office server error."},
      {0x00000011, "Back office server error."},
      {0x0000000D, "Unknown."},
      {0x00000024, "Access to this host is not allowed."},
      {0x00004000, "Unknown."},
      {0x00004008, "QDX Client Communcation error"},
      {0x0000400E, "QDX Server unable to process request at this time (retryable error condition)"},
      {0x0000400F, "Unknown."},
      {0xFFFFFFFF, "Unknown."},
  };
  for (auto [code, text] : cases) {
    EXPECT_EQ(std::string(ErrMessageText(code)), text) << std::hex << code;
  }
}

TEST(ErrorMessagesTest, DescriptorsMatchTheirEntries) {
  struct Expected {
    std::uint32_t kind, first, last, count;
  };
  const Expected expected[kErrMessageRangeCount] = {
      {1, 0x70000001, 0x70000055, 33}, {1, 0x73000001, 0x730000C7, 45},
      {1, 0x74000001, 0x7400000D, 13}, {1, 0x75000002, 0x75000014, 15},
      {0, 0x74100002, 0x74100011, 15}, {2, 0x0000, 0x400E, 42},
  };
  for (std::size_t i = 0; i < kErrMessageRangeCount; ++i) {
    SCOPED_TRACE(i);
    const ErrMessageRange& range = kErrMessageRanges[i];
    EXPECT_EQ(range.kind, expected[i].kind);
    EXPECT_EQ(range.first, expected[i].first);
    EXPECT_EQ(range.last, expected[i].last);
    ASSERT_EQ(range.count, expected[i].count);
    EXPECT_EQ(range.entries[0].code, range.first);
    EXPECT_EQ(range.entries[range.count - 1].code, range.last);
    for (std::uint32_t e = 0; e < range.count; ++e) {
      const auto code = static_cast<std::uint32_t>(range.entries[e].code);
      ASSERT_NE(range.entries[e].text, nullptr);
      if (e > 0) {
        EXPECT_LT(range.entries[e - 1].code, code);
      }
      if (code != 0) {  // 0 is "Success" before any range is consulted
        EXPECT_EQ(ErrMessageText(code), range.entries[e].text) << std::hex << code;
      }
    }
  }
}

}  // namespace
