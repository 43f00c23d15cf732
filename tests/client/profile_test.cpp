// A product's profile on a current session, on files and in memory: the defaults of a new
// profile, attribute statuses, deletion, Disallow, marking sent, and the conditions that
// read the profile.
#include "client/profile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/conditions.h"
#include "client/machine_attrs.h"
#include "client/product.h"
#include "client/profile_exchange.h"
#include "platform/testing.h"
#include "services/core/error_record.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"
#include "services/message/bin_message.h"
#include "services/signing/identity_data.h"
#include "tests/client/store_fixture.h"
#include "tests/support/server_side.h"
#include "tests/support/tracked_text.h"
#include "tests/support/xml_tree.h"

namespace {

using Lines = std::vector<std::string>;

constexpr std::uint16_t kUnitProfile = 0x2002;
constexpr std::uint32_t kBadParameter = 0x70000001;

using zyk::test::Take;

// "Group/Name status" for every attribute of the profile document, in document order.
Lines StatusesOf(const std::string& document) {
  return zyk_test::ProfileStatuses(zyk_test::XmlElementsOf(document));
}

class ProfileTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    plat::testing::PinHostName("localhost");
    ASSERT_EQ(context_.SetCustomHostId("host-1", err_), 1);
    ASSERT_EQ(ClientCreate(&client_, err_), 1);
    ASSERT_EQ(ProductRegister(&product_, client_, "p1", "3.0", nullptr, nullptr, err_), 1);
  }
  void TearDown() override {
    if (product_ != nullptr) {
      EXPECT_EQ(ProductDestroy(&product_, client_, nullptr), 1);
    }
    EXPECT_EQ(ClientDestroy(&client_, nullptr), 1);
    if (identity_ != nullptr) {
      EXPECT_EQ(IdentityDestroy(&identity_, nullptr), 1);
    }
    plat::testing::PinHostName(nullptr);
    StoreFixture::TearDown();
  }

  std::string Get(const char* group, const char* name) {
    char* value = nullptr;
    if (!ProfileGetAttribute(product_, client_, group, name, &value, err_)) return "(absent)";
    return Take(value);
  }
  int Set(const char* group, const char* name, const char* value) {
    return ProfileSetAttribute(product_, client_, group, name, value, err_);
  }
  Lines Statuses() {
    const std::optional<std::string> bytes = Bytes(kProfileFile);
    return bytes ? StatusesOf(*bytes) : Lines{};
  }
  // The product as a later session sees it: its profile made again from the store.
  void Reopen() {
    ASSERT_EQ(ProductDestroy(&product_, client_, err_), 1);
    ASSERT_EQ(ProductOpen(&product_, client_, "p1", err_), 1);
  }

  UpdateClient* client_ = nullptr;
  Product* product_ = nullptr;
  IdentityData* identity_ = nullptr;
};

// The machine attributes this machine has, as the first profile writes them.
Lines MachineDefaults(const char* status) {
  Lines expected;
  MachineAttrList* list = nullptr;
  std::uint32_t count = 0;
  EXPECT_EQ(MachineAttrListBuild("1033", &list, &count, nullptr), 1);
  for (std::uint32_t i = 0; i < count; ++i) {
    expected.push_back(std::string("Default/") + list->pairs[i].name + " " + status);
  }
  FreeAttributeList(&list);
  return expected;
}

TEST_P(ProfileTest, ANewProfileHoldsTheMachineAttributesToBeSent) {
  EXPECT_EQ(Get("Default", "MACHINE_NAME"), "localhost");
  const Lines expected = MachineDefaults("1");
  ASSERT_GE(expected.size(), 3u);
  EXPECT_EQ(expected.front(), "Default/MACHINE_NAME 1");
  EXPECT_EQ(expected.back(), "Default/SEGMENT 1");
  EXPECT_EQ(Statuses(), expected);
  EXPECT_EQ(Get("Default", "LANGUAGE"), "1033");
}

TEST_P(ProfileTest, TheSegmentKeepsItsFirstValue) {
  const std::string segment = Get("Default", "SEGMENT");
  ASSERT_NE(segment, "(absent)");
  for (int i = 0; i < 5; ++i) {
    Reopen();
    ASSERT_EQ(ProfileCreate(product_, client_, 0, err_), 1);
    ASSERT_EQ(ProfileCreate(product_, client_, 0, err_), 1) << "an existing profile is kept";
    EXPECT_EQ(Get("Default", "SEGMENT"), segment);
  }
}

TEST_P(ProfileTest, StatusesFollowWritesAndDeletions) {
  ASSERT_EQ(Set("App", "colour", "blue"), 1);
  ASSERT_EQ(ProfileWriteAttr(product_, client_, "App", "colour", "blue", 0, err_), 1);
  MarkUnwritten(kProfileFile);
  ASSERT_EQ(Set("App", "colour", "blue"), 1);
  EXPECT_FALSE(Written(kProfileFile)) << "the same value changes nothing";
  EXPECT_EQ(Statuses().back(), "App/colour 0");

  ASSERT_EQ(Set("App", "colour", "green"), 1);
  EXPECT_EQ(Statuses().back(), "App/colour 1");
  EXPECT_EQ(Get("App", "colour"), "green");

  ASSERT_EQ(ProfileDeleteAttribute(product_, client_, "App", "colour", err_), 1);
  EXPECT_EQ(Statuses().back(), "App/colour 2");
  EXPECT_EQ(Get("App", "colour"), "(absent)");
  EXPECT_EQ(ErrGetCode(err_), 0u) << "a deleted attribute is absent, not an error";
  EXPECT_EQ(ProfileDeleteAttribute(product_, client_, "App", "colour", err_), 0);

  ASSERT_EQ(Set("App", "colour", "red"), 1);
  EXPECT_EQ(Statuses().back(), "App/colour 1");
  EXPECT_EQ(Get("App", "colour"), "red");

  EXPECT_EQ(Get("App", "never-set"), "(absent)");
  EXPECT_NE(ErrGetCode(err_), 0u) << "a missing attribute is the store's error";
}

TEST_P(ProfileTest, DeletingAGroupDeletesEachOfItsAttributes) {
  ASSERT_EQ(Set("App", "a", "1"), 1);
  ASSERT_EQ(Set("App", "b", "2"), 1);
  ASSERT_EQ(Set("Other", "a", "3"), 1);
  ASSERT_EQ(ProfileDeleteGroup(product_, client_, "App", err_), 1);
  EXPECT_EQ(Get("App", "a"), "(absent)");
  EXPECT_EQ(Get("App", "b"), "(absent)");
  EXPECT_EQ(Get("Other", "a"), "3");
  const Lines statuses = Statuses();
  EXPECT_EQ(Lines(statuses.end() - 3, statuses.end()), (Lines{"App/a 2", "App/b 2", "Other/a 1"}));
}

TEST_P(ProfileTest, MissingOrEmptyArgumentsAreRefused) {
  char* value = nullptr;
  std::uint32_t* no_flag = nullptr;
  const struct {
    const char* name;
    std::function<int()> call;
    std::uint16_t line;
  } cases[] = {
      {"get without group",
       [&] { return ProfileGetAttribute(product_, client_, "", "a", &value, err_); }, 663},
      {"get without name",
       [&] { return ProfileGetAttribute(product_, client_, "g", nullptr, &value, err_); }, 663},
      {"set without value",
       [&] { return ProfileSetAttribute(product_, client_, "g", "a", "", err_); }, 522},
      {"set without product",
       [&] { return ProfileSetAttribute(nullptr, client_, "g", "a", "v", err_); }, 522},
      {"delete group without group",
       [&] { return ProfileDeleteGroup(product_, client_, nullptr, err_); }, 583},
      {"set Disallow without product",
       [&] { return ProfileSetDisallow(nullptr, client_, 1, err_); }, 1073},
      {"get Disallow without out",
       [&] { return ProfileGetDisallow(product_, client_, no_flag, err_); }, 1109},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(ErrGetCode(err_), kBadParameter);
    EXPECT_EQ(ErrGetUnit(err_), kUnitProfile);
    EXPECT_EQ(ErrGetLine(err_), c.line);
    EXPECT_EQ(value, nullptr);
  }
}

// A stored Disallow is read before the defaults are written, so a disallowed profile made
// again never gets the identifying attributes back.
TEST_P(ProfileTest, ADisallowedProfileGetsNoIdentifyingDefaults) {
  ASSERT_EQ(ProfileSetDisallow(product_, client_, 1, err_), 1);
  std::uint32_t disallow = 0;
  ASSERT_EQ(ProfileGetDisallow(product_, client_, &disallow, err_), 1);
  EXPECT_EQ(disallow, 1u);
  // The profile's attributes as another session would have left them: all gone but Disallow.
  for (const char* name : kProfileIdentifying) {
    ProfileDeleteAttribute(product_, client_, "Default", name, err_);
  }
  Reopen();
  ASSERT_EQ(ProfileCreate(product_, client_, 0, err_), 1);
  for (const char* name : kProfileIdentifying) {
    EXPECT_EQ(Get("Default", name), "(absent)") << name;
  }
  EXPECT_EQ(Get("Default", "LANGUAGE"), "1033");
  EXPECT_EQ(Get("Default", "Disallow"), "true");
}

TEST_P(ProfileTest, SettingDisallowFirstMakesARestrictedProfile) {
  ASSERT_EQ(ProfileSetDisallow(product_, client_, 1, err_), 1);
  for (const char* name : kProfileIdentifying) {
    EXPECT_EQ(Get("Default", name), "(absent)") << name;
  }
  EXPECT_NE(Get("Default", "SEGMENT"), "(absent)");
  ASSERT_EQ(ProfileSetDisallow(product_, client_, 0, err_), 1);
  EXPECT_EQ(Get("Default", "Disallow"), "false");
  std::uint32_t disallow = 1;
  ASSERT_EQ(ProfileGetDisallow(product_, client_, &disallow, err_), 1);
  EXPECT_EQ(disallow, 0u);
}

// Only what the sent message carried, with the value it carried, becomes sent.
TEST_P(ProfileTest, MarkingSentTakesOnlyTheUnchangedAttributesOfTheMessage) {
  ASSERT_EQ(Set("App", "kept", "1"), 1);
  ASSERT_EQ(Set("App", "changed", "old"), 1);
  ASSERT_EQ(Set("App", "not-carried", "x"), 1);
  auto* sent = static_cast<ProfileSentAttr*>(TrackedAllocZero(2 * sizeof(ProfileSentAttr), err_));
  ASSERT_NE(sent, nullptr);
  PlatStrDup("App", &sent[0].group, err_);
  PlatStrDup("kept", &sent[0].name, err_);
  PlatStrDup("1", &sent[0].value, err_);
  PlatStrDup("App", &sent[1].group, err_);
  PlatStrDup("changed", &sent[1].name, err_);
  PlatStrDup("old", &sent[1].value, err_);
  ProfileRememberSent(product_->profile, sent, 2);
  ASSERT_EQ(Set("App", "changed", "new"), 1);

  ASSERT_EQ(ProfileMarkSent(product_, client_, err_), 1);
  const Lines statuses = Statuses();
  EXPECT_EQ(Lines(statuses.end() - 3, statuses.end()),
            (Lines{"App/kept 0", "App/changed 1", "App/not-carried 1"}));
  EXPECT_EQ(product_->profile->sent_count, 0u);
  ASSERT_EQ(ProfileMarkSent(product_, client_, err_), 1) << "nothing left to mark";
}

TEST_P(ProfileTest, ConditionsReadTheProductsProfile) {
  ASSERT_EQ(Set("App", "edition", "Pro"), 1);
  ASSERT_EQ(ProfileWriteAttr(product_, client_, "Default", "SEGMENT", "40", 1, err_), 1);
  const struct {
    const char* keyword;
    std::uint32_t op;
    const char* first;
    const char* second;
    const char* third;
    int expected;
  } cases[] = {
      {"PROFILE", cond_op::kEqual, "App", "edition", "pro", 1},
      {"PROFILE", cond_op::kEqual, "App", "edition", "Home", 0},
      {"PROFILE", cond_op::kNotEqual, "App", "missing", "x", 1},
      {"PROFILE", cond_op::kNotEqual, "Nothing", "missing", "x", 1},
      {"PROFILE", cond_op::kNotEqual, nullptr, "edition", "x", 1},
      {"PERCENTAGE", 0, nullptr, "40", nullptr, 1},
      {"PERCENTAGE", 0, nullptr, "39", nullptr, 0},
      {"M-PLATFORM", cond_op::kEqual, "WIN64", nullptr, nullptr, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CondEvaluate(c.keyword, c.op, c.first, c.second, c.third, product_, client_, err_),
              c.expected)
        << c.keyword << " " << (c.third != nullptr ? c.third : c.second);
    // An attribute that is not there is a non-match, not an error.
    EXPECT_EQ(ErrGetCode(err_), 0u) << c.keyword << " " << (c.first != nullptr ? c.first : "");
  }
  ASSERT_EQ(ProfileDeleteAttribute(product_, client_, "Default", "SEGMENT", err_), 1);
  EXPECT_EQ(CondEvaluate("M-PLATFORM", cond_op::kEqual, "WIN64", nullptr, nullptr, product_,
                         client_, err_),
            0)
      << "without a segment nothing matches";
}

// Before any profile response, a refresh writes every system attribute the machine has;
// under Disallow it takes them and the identifying attributes away instead.
TEST_P(ProfileTest, ARefreshWithoutResponseWritesEverySystemAttribute) {
  const zyk::test::server::Bytes blob = zyk::test::server::IdentityBlob({});
  ASSERT_EQ(IdentityCreate(&identity_, blob.data(), static_cast<std::uint32_t>(blob.size()), err_),
            1);
  ASSERT_EQ(ClientSetIdentity(client_, identity_, err_), 1);
  BinMessage* message = nullptr;
  ASSERT_EQ(BuildProfileAttrMessage(product_, client_, 0, 1, &message, err_), 1);
  ASSERT_NE(message, nullptr);
  MsgFree(&message);
  for (std::uint32_t i = 0; i < kProfileSystemAttrCount; ++i) {
    char* value = nullptr;
    const bool obtainable = MachineAttrGet(i, &value, nullptr) != 0;
    EXPECT_EQ(Get("Default", kProfileSystemAttrs[i]), obtainable ? Take(value) : "(absent)")
        << kProfileSystemAttrs[i];
  }
  EXPECT_EQ(Get("Default", "TARGETING_PROFILE"), "yes");
  EXPECT_EQ(Get("Default", "PRODUCT_GUID"), "p1");
  EXPECT_EQ(Get("Default", "PRODUCT_VERSION"), "3.0");

  ASSERT_EQ(ProfileSetDisallow(product_, client_, 1, err_), 1);
  ASSERT_EQ(BuildProfileAttrMessage(product_, client_, 0, 1, &message, err_), 1);
  MsgFree(&message);
  for (const char* name : kProfileSystemAttrs) EXPECT_EQ(Get("Default", name), "(absent)");
  for (const char* name : kProfileIdentifying) EXPECT_EQ(Get("Default", name), "(absent)");
  EXPECT_EQ(Get("Default", "LANGUAGE"), "1033");
}

INSTANTIATE_TEST_SUITE_P(Stores, ProfileTest, ::testing::Bool(), BackendName);

}  // namespace
