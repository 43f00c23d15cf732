// The rules every handler follows, checked once on handlers made for the test: all fields
// read before any handle is resolved, one call, ok and outputs, what is freed, the lock.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "api/api_marshal_service.h"
#include "api/handler_frame.h"
#include "platform/testing.h"
#include "services/core/byte_buffer.h"
#include "tests/support/api_session.h"

namespace zyk::test {
namespace {

using tzv::ApiMarshalSession;
using tzv::Opcode;
using tzv::Row;

// Objects of two kinds of the test's own.
struct ObjectA {};
struct ObjectB {};

}  // namespace
}  // namespace zyk::test

namespace tzv {
template <>
struct HandleKindOf<zyk::test::ObjectA>
    : HandleKindRow<zyk::test::ObjectA, static_cast<HandleKind>(1), nullptr> {};
template <>
struct HandleKindOf<zyk::test::ObjectB>
    : HandleKindRow<zyk::test::ObjectB, static_cast<HandleKind>(2), nullptr> {};
}  // namespace tzv

namespace zyk::test {
namespace {

int calls = 0;
ObjectA object_a;
ObjectB object_b;

char* NewText(const char* text) {
  const std::size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(TrackedAlloc(static_cast<std::uint32_t>(n), nullptr));
  std::memcpy(copy, text, n);
  return copy;
}

std::string lock_name;

bool HeldElsewhere() {
  NamedMutex probe(lock_name);
  const bool free = probe.Lock(true);
  probe.Unlock();
  return !free;
}

constexpr Opcode Test(std::uint16_t code) {
  return static_cast<Opcode>(code);
}

// clang-format off
constexpr tzv::HandlerRow kRows[] = {
    // Which text argument arrived: 0 none, 1 empty, 2 with characters.
    Row<Test(1), tzv::In<tzv::Text>, tzv::Out<tzv::U8>, [](const char* text) {
      return static_cast<std::uint8_t>(text == nullptr ? 0 : *text == '\0' ? 1 : 2);
    }>(),
    Row<Test(2), tzv::In<tzv::Bytes>, tzv::Out<tzv::U8, tzv::U32>,
        [](const std::uint8_t* data, std::uint32_t length) {
          return std::tuple{static_cast<std::uint8_t>(data != nullptr), length};
        }>(),
    Row<Test(3), tzv::In<tzv::Handle<ObjectA>, tzv::Handle<ObjectB>, tzv::U32>, tzv::Out<tzv::U8>,
        [](ObjectA* a, ObjectB* b, std::uint32_t) {
          ++calls;
          return static_cast<std::uint8_t>((a != nullptr) + 2 * (b != nullptr));
        }>(),
    // Returns its u32 argument as the result and makes a text and a buffer either way.
    Row<Test(4), tzv::In<tzv::U32>, tzv::Out<tzv::Ok, tzv::OwnedText, tzv::Buffer>,
        [](std::uint32_t result, char** text, ByteBuffer** buffer) {
          *text = NewText("made");
          auto* data = static_cast<std::uint8_t*>(TrackedAlloc(2, nullptr));
          data[0] = 7;
          data[1] = 8;
          BufferSet(buffer, data, 2, 2, nullptr);
          return result;
        }>(),
    Row<Test(5), tzv::In<tzv::Destroyed<ObjectA>, tzv::U8>, tzv::Out<tzv::Ok, tzv::Zero32>,
        [](ObjectA** object, std::uint8_t succeed) {
          if (succeed != 0) *object = nullptr;
          return static_cast<int>(succeed);
        }>(),
    // Registers object_a on every call: the second call's registration throws after the call.
    Row<Test(6), tzv::In<>, tzv::Out<tzv::Ok, tzv::NewHandle<ObjectA>>, [](ObjectA** object) {
      ++calls;
      *object = &object_a;
      return 1;
    }>(),
    Row<Test(7), tzv::In<tzv::U8>, tzv::Out<tzv::U8>,
        [](std::uint8_t fail) {
          const bool held = HeldElsewhere();
          if (fail != 0) throw std::runtime_error("failed");
          return static_cast<std::uint8_t>(held);
        },
        tzv::SessionLock::kHeld>(),
    // Lends object_a: a handle that names it without owning it.
    Row<Test(8), tzv::In<>, tzv::Out<tzv::Ok, tzv::BorrowedHandle<ObjectA>>, [](ObjectA** object) {
      *object = &object_a;
      return 1;
    }>(),
    // The error record comes first in the request and last to the operation; the result says
    // whether a record arrived.
    Row<Test(9), tzv::In<tzv::Err, tzv::Handle<ObjectB>, tzv::U32>, tzv::Out<tzv::Ok, tzv::U32>,
        [](ObjectB* b, std::uint32_t value, std::uint32_t* out, ErrorRecord* err) {
          ++calls;
          *out = value + (b != nullptr ? 1000 : 0);
          return err != nullptr ? 1 : 2;
        }>(),
};
// clang-format on

class HandlerFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { calls = 0; }

  Bytes Call(const Bytes& request) {
    tzv::ReplyBuffer reply;
    session_.Call(request, reply);
    return Bytes(reply.begin(), reply.end());
  }

  tzv::OpcodeTable table_{kRows};
  ApiMarshalSession session_{table_};
};

TEST_F(HandlerFrameTest, TextFieldsWithoutBytesPassNoText) {
  const char empty[] = "";
  const char x[] = "x";
  struct Case {
    const char* name;
    Bytes field;
    std::uint8_t kind;
  };
  const Case cases[] = {
      {"length 0", Fields().NoString(), 0},
      {"only the NUL", Fields().String(""), 1},
      {"text", Fields().String("x"), 2},
      {"by address 0", Fields().StringByAddress(nullptr), 0},
      {"by address, empty", Fields().StringByAddress(empty), 0},
      {"by address, text", Fields().StringByAddress(x), 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(Concat({Fields().U16(1), c.field})), Concat({Fields().U16(0).U8(c.kind)}))
        << c.name;
  }
}

TEST_F(HandlerFrameTest, EmptyBytesPassNoData) {
  const Bytes two{1, 2};
  EXPECT_EQ(Call(Fields().U16(2).Blob({})), Concat({Fields().U16(0).U8(0).U32(0)}));
  EXPECT_EQ(Call(Fields().U16(2).Blob(two)), Concat({Fields().U16(0).U8(1).U32(2)}));
  EXPECT_EQ(Call(Fields().U16(2).BlobByAddress(two.data(), 2)),
            Concat({Fields().U16(0).U8(1).U32(2)}));
}

TEST_F(HandlerFrameTest, HandlesResolveAfterEveryFieldInRequestOrder) {
  const std::uint32_t a = session_.handles().Create(&object_a, 1);
  const std::uint32_t b = session_.handles().Create(&object_b, 2);

  EXPECT_EQ(Call(Fields().U16(3).U32(a).U32(b).U32(0)), Concat({Fields().U16(0).U8(3)}));
  EXPECT_EQ(Call(Fields().U16(3).U32(0).U32(b).U32(0)), Concat({Fields().U16(0).U8(2)}));
  EXPECT_EQ(calls, 2);

  // Two bad handles: the first in the request is reported.
  EXPECT_EQ(Call(Fields().U16(3).U32(b).U32(a).U32(0)),
            Concat({Fields().U16(7).NoString().U32(b).U32(2).U32(1)}));
  EXPECT_EQ(Call(Fields().U16(3).U32(12345).U32(a).U32(0)),
            Concat({Fields().U16(6).NoString().U32(12345)}));
  // A malformed field after bad handles: the field is reported, no handle is checked.
  EXPECT_EQ(Call(Fields().U16(3).U32(12345).U32(a).U16(0)),
            Concat({Fields().U16(3).NoString().U16(28).U16(4).U16(2)}));
  EXPECT_EQ(calls, 2) << "the operation ran after a failed read or look-up";

  session_.handles().Release(a, 1);
  session_.handles().Release(b, 2);
}

TEST_F(HandlerFrameTest, TheErrorRecordReachesTheOperationAfterItsOutputs) {
  ErrorRecord* record = nullptr;
  ASSERT_EQ(ErrCreate(&record, 0), 1);
  const std::uint32_t err = session_.handles().Create(record, tzv::kHandleErrorRecord);
  const std::uint32_t b = session_.handles().Create(&object_b, 2);

  EXPECT_EQ(Call(Fields().U16(9).U32(err).U32(b).U32(7)),
            Concat({Fields().U16(0).U8(1).U32(1007)}));
  EXPECT_EQ(Call(Fields().U16(9).U32(0).U32(0).U32(7)), Concat({Fields().U16(0).U8(2).U32(7)}));
  // Its handle still resolves in request order: a bad record is reported before a bad object.
  EXPECT_EQ(Call(Fields().U16(9).U32(b).U32(err).U32(7)),
            Concat({Fields().U16(7).NoString().U32(b).U32(2).U32(tzv::kHandleErrorRecord)}));
  EXPECT_EQ(calls, 2);

  session_.handles().Release(b, 2);
  session_.handles().Release(err, tzv::kHandleErrorRecord);
  ErrDestroy(&record);
}

TEST_F(HandlerFrameTest, OkIsTheLowByteAndOutputsFollowAnyNonZeroResult) {
  const std::uint32_t before = TrackedGetBytesInUse();
  const Bytes outputs = Fields().String("made").Blob(Bytes{7, 8});
  EXPECT_EQ(Call(Fields().U16(4).U32(1)), Concat({Fields().U16(0).U8(1), outputs}));
  EXPECT_EQ(Call(Fields().U16(4).U32(0x100)), Concat({Fields().U16(0).U8(0), outputs}));
  EXPECT_EQ(Call(Fields().U16(4).U32(0)), Concat({Fields().U16(0).U8(0)}));
  EXPECT_EQ(TrackedGetBytesInUse(), before) << "owned outputs must be freed, written or not";
}

TEST_F(HandlerFrameTest, DestroyReleasesTheHandleOnlyOnSuccess) {
  const std::uint32_t a = session_.handles().Create(&object_a, 1);
  EXPECT_EQ(Call(Fields().U16(5).U32(a).U8(0)), Concat({Fields().U16(0).U8(0)}));
  EXPECT_EQ(session_.handles().Lookup(a, 1), &object_a);
  EXPECT_EQ(Call(Fields().U16(5).U32(a).U8(1)), Concat({Fields().U16(0).U8(1).U32(0)}));
  EXPECT_EQ(session_.handles().GetCount(), 0u);
}

TEST_F(HandlerFrameTest, ABorrowedHandleNamesItsObjectButCannotDestroyIt) {
  ReplyFields lent(Call(Fields().U16(8)));
  ASSERT_EQ(lent.Status(), 0);
  ASSERT_EQ(lent.U8(), 1);
  const std::uint32_t handle = lent.U32();
  EXPECT_EQ(Call(Fields().U16(3).U32(handle).U32(0).U32(0)), Concat({Fields().U16(0).U8(1)}));
  EXPECT_EQ(Call(Fields().U16(5).U32(handle).U8(1)),
            Concat({Fields().U16(8).NoString().U32(handle).U32(0).U16(240)}));
  EXPECT_EQ(calls, 1) << "the destroy operation ran on a borrowed object";
  EXPECT_EQ(session_.handles().GetCount(), 1u);
  session_.handles().ReleaseBorrowed(&object_a);
  EXPECT_EQ(session_.handles().GetCount(), 0u);
}

TEST_F(HandlerFrameTest, AFailureAfterTheCallReplacesTheReplyButKeepsTheEffect) {
  ReplyFields first(Call(Fields().U16(6)));
  EXPECT_EQ(first.Status(), 0);
  EXPECT_EQ(first.U8(), 1);
  const std::uint32_t handle = first.U32();
  EXPECT_EQ(session_.handles().Lookup(handle, 1), &object_a);

  EXPECT_EQ(Call(Fields().U16(6)), Concat({Fields().U16(8).NoString().U32(0).U32(0).U16(133)}));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(session_.handles().GetCount(), 1u);
  session_.handles().Release(handle, 1);
}

class LockedHandlerTest : public HandlerFrameTest {
 protected:
  void SetUp() override {
    HandlerFrameTest::SetUp();
    char pattern[] = "/tmp/zyk-frame-lock-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    plat::testing::SetLockFolder(folder_.c_str());
    lock_name = std::string(kSessionMutexPrefix) + "Frame Test";
  }
  void TearDown() override {
    plat::testing::SetLockFolder(nullptr);
    std::filesystem::remove_all(folder_);
  }
  std::string folder_;
};

TEST_F(LockedHandlerTest, WithoutASessionLockTheHandlerRunsUnlocked) {
  EXPECT_EQ(Call(Fields().U16(7).U8(0)), Concat({Fields().U16(0).U8(0)}));
}

TEST_F(LockedHandlerTest, TheLockIsHeldForTheRunAndReleasedOnEveryWayOut) {
  session_.context().SetPublisherName("Frame Test");
  session_.context().SetStorageDirectory("/tmp/zyk-frame-store", nullptr);
  ASSERT_NE(session_.context().named_mutex(), nullptr);

  EXPECT_EQ(Call(Fields().U16(7).U8(0)), Concat({Fields().U16(0).U8(1)}));
  EXPECT_FALSE(HeldElsewhere());
  EXPECT_EQ(Call(Fields().U16(7).U8(1)), Concat({Fields().U16(1).String("failed")}));
  EXPECT_FALSE(HeldElsewhere());
  // A malformed request still releases it.
  EXPECT_EQ(Call(Fields().U16(7).U16(0)).at(7), 3);
  EXPECT_FALSE(HeldElsewhere());
}

}  // namespace
}  // namespace zyk::test
