// The update client on a current session, on files and in memory: where its host id comes
// from, what reaches "update.xml" and when, its attributes, and the identity it counts.
#include "client/client.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/signing/identity_data.h"
#include "tests/client/store_fixture.h"
#include "tests/support/fake_machine.h"
#include "tests/support/tracked_text.h"

namespace {

constexpr std::uint16_t kUnitClient = 0x2000;
constexpr std::uint32_t kBadParameter = 0x70000001;

using zyk::test::Take;

std::string ClientConfig(const std::string& collections) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClientConfig>" + collections +
         "</ClientConfig>\n";
}

class ClientTest : public StoreFixture {
 protected:
  void TearDown() override {
    if (client_ != nullptr) {
      EXPECT_EQ(ClientDestroy(&client_, nullptr), 1);
    }
    context_.SetCustomHostId(nullptr, nullptr);
    StoreFixture::TearDown();
  }

  void AddAdapter() {
    machine_.Add({.name = "eth0", .index = 2, .address = "0a:1b:2c:3d:4e:5f", .bus = "pci"});
  }

  std::string HostId() {
    char* text = nullptr;
    EXPECT_EQ(ClientGetHostId(client_, &text, err_), 1);
    return Take(text);
  }

  zyk_test::FakeMachine machine_;
  UpdateClient* client_ = nullptr;
};

// The stored id wins over the custom one, which wins over the adapter's address.
TEST_P(ClientTest, HostIdIsTheStoredOneThenTheCustomOneThenTheAdapters) {
  struct Case {
    const char* name;
    const char* stored;
    const char* custom;
    const char* host_id;
  };
  const Case cases[] = {
      {"stored", "3:0000DEADBEEF", "mine", "3:0000DEADBEEF"},
      {"custom", nullptr, "mine", "8:mine"},
      {"adapter", nullptr, nullptr, "3:0A1B2C3D4E5F"},
  };
  AddAdapter();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored != nullptr) {
      Plant(kClientConfigFile,
            ClientConfig(std::string("<Collection name=\"Client\" id=\"Default\"><Group "
                                     "name=\"HostID\"><Attribute name=\"id\">") +
                         c.stored + "</Attribute></Group></Collection>"));
    } else {
      Plant(kClientConfigFile, "");
    }
    ASSERT_EQ(context_.SetCustomHostId(c.custom, err_), 1);
    ASSERT_EQ(ClientCreate(&client_, err_), 1);
    EXPECT_EQ(HostId(), c.host_id);
    ASSERT_EQ(ClientDestroy(&client_, err_), 1);
    EXPECT_EQ(client_, nullptr);
  }
}

TEST_P(ClientTest, WithoutAnyHostIdThereIsNoClient) {
  const std::uint32_t before = TrackedGetBytesInUse();
  UpdateClient stale{};
  client_ = &stale;  // must be overwritten
  EXPECT_EQ(ClientCreate(&client_, err_), 0);
  EXPECT_EQ(client_, nullptr);
  ExpectError(0x73000092, 134, 0x4004);  // the adapter lookup's failure, not the custom one's
  EXPECT_EQ(TrackedGetBytesInUse(), before);
}

// A new client's host id and OS version reach the store with the first attribute written
// (or registration), and only what differs from the store is written again.
TEST_P(ClientTest, TheHostIdReachesTheStoreWithTheFirstWrite) {
  AddAdapter();
  ASSERT_EQ(ClientCreate(&client_, err_), 1);
  EXPECT_EQ(Bytes(kClientConfigFile), "<ClientConfig/>");
  char* os = nullptr;
  ASSERT_EQ(ClientGetOsVersion(client_, &os, err_), 1);
  EXPECT_EQ(Take(os), "Windows {0.0.0}");

  ASSERT_EQ(ClientSetAttribute(client_, "Settings", "proxy", "none", err_), 1);
  EXPECT_EQ(Bytes(kClientConfigFile),
            ClientConfig("<Collection name=\"Client\" id=\"Default\"><Group name=\"HostID\">"
                         "<Attribute name=\"id\">3:0A1B2C3D4E5F</Attribute></Group><Group "
                         "name=\"Settings\"><Attribute name=\"proxy\">none</Attribute></Group>"
                         "</Collection>"));
  char* value = nullptr;
  ASSERT_EQ(ClientGetAttribute(client_, "Settings", "proxy", &value, err_), 1);
  EXPECT_EQ(Take(value), "none");

  MarkUnwritten(kClientConfigFile);
  ASSERT_EQ(ClientSyncMachineOs(client_, err_), 1);
  EXPECT_TRUE(Written(kClientConfigFile)) << "the OS version was not stored yet";
  MarkUnwritten(kClientConfigFile);
  ASSERT_EQ(ClientSyncMachineOs(client_, err_), 1);
  ASSERT_EQ(ClientSetAttribute(client_, "Settings", "proxy", "none", err_), 1);
  EXPECT_FALSE(Written(kClientConfigFile)) << "nothing had changed";
  ASSERT_EQ(ClientGetAttribute(client_, "MachineOS", "version", &value, err_), 1);
  EXPECT_EQ(Take(value), "Windows {0.0.0}");

  // A second client of the machine reads the stored id, whatever the adapters say now.
  machine_.Remove("eth0");
  UpdateClient* second = nullptr;
  ASSERT_EQ(ClientCreate(&second, err_), 1);
  char* host_id = nullptr;
  ASSERT_EQ(ClientGetHostId(second, &host_id, err_), 1);
  EXPECT_EQ(Take(host_id), "3:0A1B2C3D4E5F");
  ASSERT_EQ(ClientDestroy(&second, err_), 1);
}

TEST_P(ClientTest, AttributesThatAreNotThereFailWithTheStoresError) {
  AddAdapter();
  ASSERT_EQ(ClientCreate(&client_, err_), 1);
  char* value = reinterpret_cast<char*>(&value);
  EXPECT_EQ(ClientGetAttribute(client_, "Settings", "proxy", &value, err_), 0);
  EXPECT_EQ(value, nullptr);
  ExpectError(0x730000A5, 10085, kUnitXmlStorage);
}

TEST_P(ClientTest, MissingArgumentsAreRefusedWithTheirLines) {
  AddAdapter();
  ASSERT_EQ(ClientCreate(&client_, err_), 1);
  char* text = nullptr;
  IdentityData* identity = nullptr;
  UpdateClient* none = nullptr;
  struct Case {
    const char* name;
    std::function<int()> call;
    std::uint16_t line;
  };
  const std::vector<Case> cases = {
      {"create", [&] { return ClientCreate(nullptr, err_); }, 344},
      {"destroy no holder", [&] { return ClientDestroy(nullptr, err_); }, 383},
      {"destroy no client", [&] { return ClientDestroy(&none, err_); }, 383},
      {"host id", [&] { return ClientGetHostId(nullptr, &text, err_); }, 419},
      {"host id out", [&] { return ClientGetHostId(client_, nullptr, err_); }, 419},
      {"os version", [&] { return ClientGetOsVersion(client_, nullptr, err_); }, 444},
      {"set identity", [&] { return ClientSetIdentity(client_, nullptr, err_); }, 462},
      {"get identity", [&] { return ClientGetIdentity(nullptr, &identity, err_); }, 482},
      {"set no group", [&] { return ClientSetAttribute(client_, nullptr, "a", "v", err_); }, 511},
      {"set no value", [&] { return ClientSetAttribute(client_, "g", "a", nullptr, err_); }, 511},
      {"set empty value", [&] { return ClientSetAttribute(client_, "g", "a", "", err_); }, 511},
      {"get no attribute", [&] { return ClientGetAttribute(client_, "g", nullptr, &text, err_); },
       551},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(ErrGetCode(err_), kBadParameter);
    EXPECT_EQ(ErrGetUnit(err_), kUnitClient);
    EXPECT_EQ(ErrGetLine(err_), c.line);
  }
  EXPECT_EQ(Bytes(kClientConfigFile), "<ClientConfig/>") << "a refused write wrote";
}

// The client counts itself in its identity's references while it holds it, so that the
// identity cannot be destroyed under it.
TEST_P(ClientTest, TheAttachedIdentityIsCounted) {
  AddAdapter();
  ASSERT_EQ(ClientCreate(&client_, err_), 1);
  IdentityData first{};
  IdentityData second{};
  IdentityData* attached = nullptr;
  EXPECT_EQ(ClientGetIdentity(client_, &attached, err_), 0);
  ExpectError(0x60000008, 488, kUnitClient);

  ASSERT_EQ(ClientSetIdentity(client_, &first, err_), 1);
  ASSERT_EQ(ClientSetIdentity(client_, &first, err_), 1);
  EXPECT_EQ(IdentityGetRefCount(&first), 1u) << "the same identity twice counts once";
  ASSERT_EQ(ClientSetIdentity(client_, &second, err_), 1);
  EXPECT_EQ(IdentityGetRefCount(&first), 0u);
  EXPECT_EQ(IdentityGetRefCount(&second), 1u);
  ASSERT_EQ(ClientGetIdentity(client_, &attached, err_), 1);
  EXPECT_EQ(attached, &second);

  UpdateClient* other = nullptr;
  ASSERT_EQ(ClientCreate(&other, err_), 1);
  ASSERT_EQ(ClientSetIdentity(other, &second, err_), 1);
  EXPECT_EQ(IdentityGetRefCount(&second), 2u);
  ASSERT_EQ(ClientDestroy(&other, err_), 1);
  ASSERT_EQ(ClientDestroy(&client_, err_), 1);
  EXPECT_EQ(IdentityGetRefCount(&second), 0u);
}

// Whichever allocation fails, the create fails with no client and nothing left allocated.
TEST_P(ClientTest, AnAllocationThatFailsLeavesNoClient) {
  AddAdapter();
  ASSERT_EQ(ClientCreate(&client_, err_), 1);  // the store file exists from now on
  ASSERT_EQ(ClientDestroy(&client_, err_), 1);
  const std::uint32_t before = TrackedGetBytesInUse();
  int result = 0;
  for (long successes = 0; result == 0; ++successes) {
    ASSERT_LT(successes, 500);
    {
      plat::testing::HeapFailureScope failing(successes);
      result = ClientCreate(&client_, err_);
    }
    if (result == 0) {
      EXPECT_EQ(client_, nullptr);
      EXPECT_NE(ErrGetCode(err_), 0u);
      EXPECT_EQ(TrackedGetBytesInUse(), before) << "after " << successes << " allocations";
    }
  }
  EXPECT_EQ(HostId(), "3:0A1B2C3D4E5F");
}

INSTANTIATE_TEST_SUITE_P(Backends, ClientTest, ::testing::Bool(), BackendName);

}  // namespace
