#include "session/session_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/testing.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/host/host_id_value.h"
#include "services/store/store_io.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kNoUnicodeTranslation = 1113;
constexpr std::uint32_t kInvalidParameter = 87;
const std::string kAcmeMutex = "Global\\QDX-A5EACD31F1FB47de837D2F12CC700FBD-Acme";

class SessionContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "session-context-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    plat::testing::SetLockFolder(folder_.c_str());
    ASSERT_EQ(ErrCreate(&err_, 0), 1);
  }
  void TearDown() override {
    SessionActivateContext(nullptr);
    ErrDestroy(&err_);
    plat::testing::SetLockFolder(nullptr);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  void ExpectError(std::uint32_t code, std::uint32_t sub_code, std::uint16_t line) {
    EXPECT_EQ(ErrGetCode(err_), code);
    EXPECT_EQ(ErrGetSubCode(err_), sub_code);
    EXPECT_EQ(ErrGetUnit(err_), unit::kSessionContext);
    EXPECT_EQ(ErrGetLine(err_), line);
  }

  fs::path folder_;
  ErrorRecord* err_ = nullptr;
  SessionContext context_;
};

TEST_F(SessionContextTest, StorageDirectoryGetsATrailingSeparatorAndEmptyClearsIt) {
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {
      {"C:\\data", "C:\\data\\"},
      {"C:\\data\\", "C:\\data\\"},
      {"C:/data/", "C:/data/"},
      {"/srv/app", "/srv/app\\"},
      {"x", "x\\"},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(context_.SetStorageDirectory("previous", err_), 1);
    EXPECT_EQ(context_.SetStorageDirectory(c.given, err_), 1);
    EXPECT_EQ(GetStorageDirectory(context_), c.stored) << (c.given ? c.given : "(none)");
  }
  EXPECT_EQ(ErrGetCode(err_), 0u);
  EXPECT_EQ(EnsureTrailingSeparator(""), "\\");
}

TEST_F(SessionContextTest, MutexIsMadeOnceBothSettingsAreKnownWhicheverComesLast) {
  SessionContext directory_first;
  directory_first.SetStorageDirectory("C:\\data", err_);
  EXPECT_EQ(directory_first.named_mutex(), nullptr);
  directory_first.SetPublisherName("Acme");
  ASSERT_NE(directory_first.named_mutex(), nullptr);
  EXPECT_EQ(directory_first.named_mutex()->name(), kAcmeMutex);

  context_.SetPublisherName("Acme");
  EXPECT_EQ(context_.named_mutex(), nullptr);
  context_.SetStorageDirectory("", err_);
  EXPECT_EQ(context_.named_mutex(), nullptr);
  context_.SetStorageDirectory("C:\\data", err_);
  const NamedMutex* mutex = context_.named_mutex();
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(mutex->name(), kAcmeMutex);

  // Later changes neither rename nor re-create it.
  context_.SetPublisherName("Other");
  context_.SetStorageDirectory("D:\\elsewhere", err_);
  context_.SetStorageDirectory(nullptr, err_);
  context_.SetPublisherName("");
  EXPECT_EQ(context_.named_mutex(), mutex);
  EXPECT_EQ(mutex->name(), kAcmeMutex);
}

TEST_F(SessionContextTest, FailedMutexCreationThrowsKeepsTheSettingAndIsRetried) {
  plat::testing::SetLockFolder((folder_ / "missing").c_str());
  context_.SetStorageDirectory("C:\\data", err_);
  try {
    context_.SetPublisherName("Acme");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to create named mutex with error: 0x00000003");
  }
  EXPECT_EQ(context_.publisher_name(), "Acme");
  EXPECT_EQ(context_.named_mutex(), nullptr);
  EXPECT_THROW(context_.SetStorageDirectory("C:\\other", err_), std::runtime_error);
  EXPECT_EQ(GetStorageDirectory(context_), "C:\\other\\");

  plat::testing::SetLockFolder(folder_.c_str());
  EXPECT_EQ(context_.SetStorageDirectory("C:\\data", err_), 1);
  ASSERT_NE(context_.named_mutex(), nullptr);
  EXPECT_EQ(context_.named_mutex()->name(), kAcmeMutex);
}

TEST_F(SessionContextTest, LockWithoutMutexReturnsFalseAndGuardHoldsTheMutexOnEveryExit) {
  EXPECT_FALSE(context_.Lock());
  context_.Unlock();
  { SessionContext::LockGuardRelease unlocked(context_); }

  context_.SetPublisherName("Acme");
  context_.SetStorageDirectory("C:\\data", err_);
  NamedMutex other_process("QDX-A5EACD31F1FB47de837D2F12CC700FBD-Acme");
  try {
    SessionContext::LockGuardRelease guard(context_);
    EXPECT_FALSE(other_process.Lock(true));
    throw std::runtime_error("handler failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(other_process.Lock(true));
  EXPECT_TRUE(other_process.Unlock());

  ASSERT_TRUE(context_.Lock());
  EXPECT_FALSE(other_process.Lock(true));
  context_.Unlock();
  EXPECT_TRUE(other_process.Lock(true));
  EXPECT_TRUE(other_process.Unlock());
}

// Requests of one process never overlap, and every request lets go of the lock before it
// returns: two sessions of the same publisher take turns without waiting.
TEST_F(SessionContextTest, SessionsOfOnePublisherInOneProcessTakeTurns) {
  SessionContext second;
  for (SessionContext* context : {&context_, &second}) {
    context->SetPublisherName("Acme");
    context->SetStorageDirectory("C:\\data", err_);
    ASSERT_NE(context->named_mutex(), nullptr);
  }
  NamedMutex probe(std::string(kSessionMutexPrefix) + "Acme");
  for (int request = 0; request < 3; ++request) {
    for (SessionContext* context : {&context_, &second}) {
      {
        SessionContext::LockGuardRelease guard(*context);
        EXPECT_FALSE(probe.Lock(/*try_only=*/true)) << "a request ran without the lock";
      }
      ASSERT_TRUE(probe.Lock(/*try_only=*/true)) << "request " << request << " kept the lock";
      probe.Unlock();
    }
  }
}

TEST_F(SessionContextTest, CustomHostIdIsReplacedAndRemovedByAnEmptyText) {
  ASSERT_EQ(context_.SetCustomHostId("first", err_), 1);
  ASSERT_NE(context_.custom_host_id(), nullptr);
  EXPECT_EQ(HostIdValueGetType(context_.custom_host_id()), 8u);
  EXPECT_STREQ(HostIdValueGetText(context_.custom_host_id()), "first");
  ASSERT_EQ(context_.SetCustomHostId("second", err_), 1);
  EXPECT_STREQ(HostIdValueGetText(context_.custom_host_id()), "second");

  EXPECT_EQ(SessionGetCustomHostId(), nullptr);
  SessionActivateContext(&context_);
  EXPECT_EQ(SessionGetCustomHostId(), context_.custom_host_id());

  for (const char* none : {"", static_cast<const char*>(nullptr)}) {
    ASSERT_EQ(context_.SetCustomHostId("again", err_), 1);
    EXPECT_EQ(context_.SetCustomHostId(none, err_), 1);
    EXPECT_EQ(context_.custom_host_id(), nullptr);
    EXPECT_EQ(SessionGetCustomHostId(), nullptr);
  }
  EXPECT_EQ(ErrGetCode(err_), 0u);

  // The destructor frees a host id still held; the heap balance check would see a leak.
  ASSERT_EQ(context_.SetCustomHostId("kept", err_), 1);
}

TEST_F(SessionContextTest, FailedCustomHostIdCreationLeavesNone) {
  ASSERT_EQ(context_.SetCustomHostId("first", err_), 1);
  {
    plat::testing::HeapFailureScope no_memory(0);
    EXPECT_EQ(context_.SetCustomHostId("second", err_), 0);
  }
  EXPECT_NE(ErrGetCode(err_), 0u);
  EXPECT_EQ(context_.custom_host_id(), nullptr);
}

TEST_F(SessionContextTest, HeapIsChargedToTheCurrentContext) {
  SessionActivateContext(&context_);
  void* block = TrackedAlloc(100, nullptr);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(context_.bytes_in_use(), 100u);
  TrackedFree(block);
  EXPECT_EQ(context_.bytes_in_use(), 0u);
  EXPECT_EQ(context_.peak_bytes(), 100u);

  // A block made in one session and freed in another lowers the other's count.
  block = TrackedAlloc(40, nullptr);
  ASSERT_NE(block, nullptr);
  SessionContext other;
  SessionActivateContext(&other);
  TrackedFree(block);
  EXPECT_EQ(context_.bytes_in_use(), 40u);
  EXPECT_EQ(other.bytes_in_use(), 0xFFFFFFD8u);
  EXPECT_EQ(other.peak_bytes(), 0u);

  // With no context current the hooks change nothing.
  SessionActivateContext(nullptr);
  block = TrackedAlloc(7, nullptr);
  TrackedFree(block);
  SessionAllocHook(1, 1000);
  SessionFreeHook(1, 1000);
  EXPECT_EQ(context_.bytes_in_use(), 40u);
  EXPECT_EQ(context_.peak_bytes(), 100u);
}

TEST_F(SessionContextTest, DestroyedContextStopsBeingCurrent) {
  auto context = std::make_unique<SessionContext>();
  SessionActivateContext(context.get());
  EXPECT_EQ(SessionCurrentContext(), context.get());
  context.reset();
  EXPECT_EQ(SessionCurrentContext(), nullptr);
  SessionAllocHook(1, 10);
}

TEST_F(SessionContextTest, Utf8ToWideVectorConvertsValidText) {
  const struct {
    std::string utf8;
    std::u16string wide;
  } cases[] = {
      {"C:\\data\\", u"C:\\data\\"},         {"\x7F", u"\x7F"},
      {"\xC2\x80\xDF\xBF", u"\u0080\u07FF"}, {"\xE0\xA0\x80\xEF\xBF\xBF", u"\u0800\uFFFF"},
      {"\xEE\x80\x80", u"\uE000"},           {"\xF0\x90\x80\x80", u"\U00010000"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},   {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToWideVector(c.utf8, err_), c.wide);
  }
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

TEST_F(SessionContextTest, Utf8ToWideVectorRefusesInvalidText) {
  const struct {
    const char* what;
    std::string utf8;
    std::uint32_t sub_code;
  } cases[] = {
      {"empty", "", kInvalidParameter},
      {"overlong NUL", "\xC0\x80", kNoUnicodeTranslation},
      {"overlong two bytes", "\xC1\xBF", kNoUnicodeTranslation},
      {"overlong three bytes", "\xE0\x9F\xBF", kNoUnicodeTranslation},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", kNoUnicodeTranslation},
      {"high surrogate", "\xED\xA0\x80", kNoUnicodeTranslation},
      {"low surrogate", "\xED\xBF\xBF", kNoUnicodeTranslation},
      {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", kNoUnicodeTranslation},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kNoUnicodeTranslation},
      {"lead byte F5", "\xF5\x80\x80\x80", kNoUnicodeTranslation},
      {"lead byte FF", "\xFF", kNoUnicodeTranslation},
      {"truncated at the end", "ab\xE2\x82", kNoUnicodeTranslation},
      {"truncated before ASCII", "\xE2\x82z", kNoUnicodeTranslation},
      {"stray continuation", "a\x80", kNoUnicodeTranslation},
  };
  for (const auto& c : cases) {
    ErrClear(err_);
    EXPECT_TRUE(Utf8ToWideVector(c.utf8, err_).empty()) << c.what;
    EXPECT_EQ(ErrGetCode(err_), err::kTextConversion) << c.what;
    EXPECT_EQ(ErrGetSubCode(err_), c.sub_code) << c.what;
    EXPECT_EQ(ErrGetUnit(err_), unit::kSessionContext) << c.what;
    EXPECT_EQ(ErrGetLine(err_), 30u) << c.what;
  }
}

TEST_F(SessionContextTest, StorePathIsTheDirectoryAndTheTypesFixedName) {
  context_.SetStorageDirectory("C:\\d\xC3\xA9", err_);
  const struct {
    std::uint32_t type;
    std::u16string path;
  } cases[] = {
      {store_type::kClientConfig, u"C:\\d\u00E9\\update.xml"},
      {store_type::kProductConfig, u"C:\\d\u00E9\\productconfig.xml"},
      {store_type::kInstrumentation, u"C:\\d\u00E9\\"},
      {store_type::kUpdateFile, u"C:\\d\u00E9\\"},
      {store_type::kProductProfile, u"C:\\d\u00E9\\"},
      {store_type::kStorage, u"C:\\d\u00E9\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildStorePath(context_, c.type, err_), c.path) << c.type;
  }
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

TEST_F(SessionContextTest, StorePathIsCachedPerTypeAndIdWithTheDirectoryItWasBuiltWith) {
  context_.SetStorageDirectory("C:\\old", err_);
  EXPECT_EQ(GetCachedStorePath(context_, 4, 1, err_), u"C:\\old\\update.xml");
  context_.SetStorageDirectory("C:\\new", err_);
  EXPECT_EQ(GetCachedStorePath(context_, 4, 1, err_), u"C:\\old\\update.xml");
  EXPECT_EQ(GetCachedStorePath(context_, 4, 2, err_), u"C:\\new\\update.xml");
  EXPECT_EQ(GetCachedStorePath(context_, 5, 1, err_), u"C:\\new\\productconfig.xml");
  context_.SetStorageDirectory(nullptr, err_);
  EXPECT_EQ(GetCachedStorePath(context_, 4, 1, err_), u"C:\\old\\update.xml");

  SessionActivateContext(&context_);
  EXPECT_EQ(SessionGetStorePath(4, 2, err_), u"C:\\new\\update.xml");
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

TEST_F(SessionContextTest, FailedStorePathIsNotCached) {
  EXPECT_TRUE(GetCachedStorePath(context_, 4, 1, err_).empty());
  ExpectError(err::kTextConversion, kInvalidParameter, 30);

  ErrClear(err_);
  context_.SetStorageDirectory("C:\\\xC0\x80", err_);
  EXPECT_TRUE(GetCachedStorePath(context_, 4, 1, err_).empty());
  ExpectError(err::kTextConversion, kNoUnicodeTranslation, 30);

  ErrClear(err_);
  context_.SetStorageDirectory("C:\\fixed", err_);
  EXPECT_EQ(GetCachedStorePath(context_, 4, 1, err_), u"C:\\fixed\\update.xml");
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

TEST_F(SessionContextTest, CurrentContextFunctionsWithoutContext) {
  SessionContext context;
  context.SetStorageDirectory("C:\\data", err_);
  SessionActivateContext(&context);
  SessionActivateContext(nullptr);

  bool has_directory = true;
  EXPECT_EQ(SessionHasStorageDirectory(&has_directory, err_), 0);
  ExpectError(err::kNoActiveContext, 0, 158);

  ErrClear(err_);
  StoreIoTable table{};
  EXPECT_EQ(SessionSelectStoreIoTable(&table, err_), 0);
  ExpectError(err::kNoActiveContext, 0, 158);

  ErrClear(err_);
  EXPECT_TRUE(SessionGetStorePath(4, 1, err_).empty());
  ExpectError(err::kNoActiveContext, 0, 175);

  EXPECT_EQ(SessionCurrentContext(), nullptr);
  EXPECT_EQ(SessionGetMemoryFile(4, 1), nullptr);
  EXPECT_EQ(SessionGetMemoryStore(), nullptr);
  EXPECT_EQ(SessionGetCustomHostId(), nullptr);
}

TEST_F(SessionContextTest, CurrentContextFunctionsReachTheCurrentSession) {
  SessionContext other;
  SessionActivateContext(&context_);
  bool has_directory = true;
  ASSERT_EQ(SessionHasStorageDirectory(&has_directory, err_), 1);
  EXPECT_FALSE(has_directory);
  context_.SetStorageDirectory("C:\\data", err_);
  ASSERT_EQ(SessionHasStorageDirectory(&has_directory, err_), 1);
  EXPECT_TRUE(has_directory);

  MemoryStoreBuffer* file = SessionGetMemoryFile(4, 1);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file, context_.memory_store().GetOrCreate(4, 1));
  EXPECT_EQ(SessionGetMemoryStore(), &context_.memory_store());
  file->size = 5;

  // Another session's memory files are its own.
  SessionActivateContext(&other);
  EXPECT_EQ(SessionCurrentContext(), &other);
  MemoryStoreBuffer* other_file = SessionGetMemoryFile(4, 1);
  ASSERT_NE(other_file, nullptr);
  EXPECT_NE(other_file, file);
  EXPECT_EQ(other_file->size, 0u);
  ASSERT_EQ(SessionHasStorageDirectory(&has_directory, err_), 1);
  EXPECT_FALSE(has_directory);
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

}  // namespace
