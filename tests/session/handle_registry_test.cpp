#include "session/handle_registry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/crt_random.h"

namespace {

using tzv::HandleRegistry;
using HandleTypeMismatch = HandleRegistry::HandleTypeMismatchException;
using InternalHandle = HandleRegistry::InternalHandleException;
using UnknownHandle = HandleRegistry::UnknownHandleException;

// The exception of type E that `f` throws, or none if it returns.
template <typename E, typename F>
std::optional<E> ThrownBy(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  }
  return std::nullopt;
}

std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> Fields(const HandleTypeMismatch& e) {
  return {e.handle(), e.registered_kind(), e.asked_kind()};
}

std::tuple<std::uint32_t, std::uint32_t, std::uint16_t> Fields(const InternalHandle& e) {
  return {e.handle(), e.second_handle(), e.line()};
}

// The handle the next two draws of the generator make.
std::uint32_t HandleFromDraws(std::uint32_t first, std::uint32_t second) {
  return first << 16 | second;
}

class HandleRegistryTest : public ::testing::Test {
 protected:
  HandleRegistry registry_;
  int product_ = 0;
  int client_ = 0;
};

TEST_F(HandleRegistryTest, HandlesAreNonZeroUniqueAndKeepBits15And31Clear) {
  plat::CrtSrand(0x5EED);
  std::vector<char> objects(20000);
  std::vector<std::uint32_t> handles;
  std::set<std::uint32_t> distinct;
  for (char& object : objects) {
    const std::uint32_t handle = registry_.Create(&object, tzv::kHandleDictionary);
    ASSERT_NE(handle, 0u);
    ASSERT_EQ(handle & 0x80008000u, 0u) << std::hex << handle;
    ASSERT_TRUE(distinct.insert(handle).second) << std::hex << handle;
    handles.push_back(handle);
  }
  EXPECT_EQ(registry_.GetCount(), objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    ASSERT_EQ(registry_.Lookup(handles[i], tzv::kHandleDictionary), &objects[i]) << i;
  }
}

TEST_F(HandleRegistryTest, HandleIsTheNextTwoDraws) {
  plat::CrtSrand(1);
  EXPECT_EQ(registry_.Create(&product_, tzv::kHandleProduct), HandleFromDraws(41, 18467));
  EXPECT_EQ(registry_.Lookup(HandleFromDraws(41, 18467), tzv::kHandleProduct), &product_);
}

TEST_F(HandleRegistryTest, HandleZeroIsDrawnAgain) {
  // This seed's first two draws are both 0.
  constexpr std::uint32_t kZeroPairSeed = 0x49C502CE;
  plat::CrtSrand(kZeroPairSeed);
  ASSERT_EQ(plat::CrtRand(), 0u);
  ASSERT_EQ(plat::CrtRand(), 0u);
  const std::uint32_t third = plat::CrtRand();
  const std::uint32_t expected = HandleFromDraws(third, plat::CrtRand());

  plat::CrtSrand(kZeroPairSeed);
  EXPECT_EQ(registry_.Create(&product_, tzv::kHandleProduct), expected);
}

TEST_F(HandleRegistryTest, TakenHandleIsDrawnAgain) {
  plat::CrtSrand(1);
  const std::uint32_t first = registry_.Create(&product_, tzv::kHandleProduct);
  plat::CrtSrand(1);  // the same draws again: the first pair collides
  const std::uint32_t second = registry_.Create(&client_, tzv::kHandleUpdateClient);
  EXPECT_EQ(first, HandleFromDraws(41, 18467));
  EXPECT_EQ(second, HandleFromDraws(6334, 26500));
  EXPECT_EQ(registry_.Lookup(first, tzv::kHandleProduct), &product_);
  EXPECT_EQ(registry_.Lookup(second, tzv::kHandleUpdateClient), &client_);
}

TEST_F(HandleRegistryTest, NullObjectRegistersNothing) {
  registry_.Create(&product_, tzv::kHandleProduct);
  EXPECT_EQ(registry_.Create(nullptr, tzv::kHandleProduct), 0u);
  EXPECT_EQ(registry_.GetCount(), 1u);
}

TEST_F(HandleRegistryTest, HandleZeroIsNoObjectOfAnyKind) {
  registry_.Create(&product_, tzv::kHandleProduct);
  for (std::uint32_t kind : {0u, 1u, 3u, 6u, 13u, 0xFFFFFFFFu}) {
    EXPECT_EQ(registry_.Lookup(0, kind), nullptr) << kind;
    EXPECT_NO_THROW(registry_.Release(0, kind)) << kind;
  }
  EXPECT_EQ(registry_.GetCount(), 1u);
}

TEST_F(HandleRegistryTest, ReleasedHandleIsUnknown) {
  const std::uint32_t handle = registry_.Create(&product_, tzv::kHandleProduct);
  registry_.Release(handle, tzv::kHandleProduct);
  EXPECT_EQ(registry_.GetCount(), 0u);

  const auto unknown = ThrownBy<UnknownHandle>([&] { registry_.Lookup(handle, 6); });
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->handle(), handle);

  const auto again = ThrownBy<InternalHandle>([&] { registry_.Release(handle, 6); });
  ASSERT_TRUE(again);
  EXPECT_EQ(Fields(*again), std::make_tuple(handle, 0u, std::uint16_t{224}));
}

TEST_F(HandleRegistryTest, ReleaseOfAHandleNeverMadeReportsLine224) {
  const auto e = ThrownBy<InternalHandle>([&] { registry_.Release(0x12345678, 1); });
  ASSERT_TRUE(e);
  EXPECT_EQ(Fields(*e), std::make_tuple(0x12345678u, 0u, std::uint16_t{224}));
}

TEST_F(HandleRegistryTest, KindMismatchNamesBothKinds) {
  const std::uint32_t handle = registry_.Create(&product_, tzv::kHandleProduct);
  const auto e =
      ThrownBy<HandleTypeMismatch>([&] { registry_.Lookup(handle, tzv::kHandleUpdateClient); });
  ASSERT_TRUE(e);
  EXPECT_EQ(Fields(*e), std::make_tuple(handle, 6u, 5u));
}

TEST_F(HandleRegistryTest, ReleaseWithTheWrongKindKeepsTheHandle) {
  const std::uint32_t handle = registry_.Create(&product_, tzv::kHandleProduct);
  const auto e =
      ThrownBy<HandleTypeMismatch>([&] { registry_.Release(handle, tzv::kHandleUpdateClient); });
  ASSERT_TRUE(e);
  EXPECT_EQ(Fields(*e), std::make_tuple(handle, 6u, 5u));
  EXPECT_EQ(registry_.Lookup(handle, tzv::kHandleProduct), &product_);
  EXPECT_EQ(registry_.GetCount(), 1u);
  // The object is still registered too, so the right release succeeds.
  registry_.Release(handle, tzv::kHandleProduct);
  EXPECT_EQ(registry_.GetCount(), 0u);
}

TEST_F(HandleRegistryTest, ObjectRegisteredTwiceKeepsItsFirstHandle) {
  const std::uint32_t handle = registry_.Create(&product_, tzv::kHandleProduct);
  for (std::uint32_t kind : {tzv::kHandleProduct, tzv::kHandleErrorRecord}) {
    const auto e = ThrownBy<InternalHandle>([&] { registry_.Create(&product_, kind); });
    ASSERT_TRUE(e) << kind;
    EXPECT_EQ(Fields(*e), std::make_tuple(0u, 0u, std::uint16_t{133}));
  }
  EXPECT_EQ(registry_.Lookup(handle, tzv::kHandleProduct), &product_);
  EXPECT_EQ(registry_.GetCount(), 1u);
  // Once released, the object may be registered again.
  registry_.Release(handle, tzv::kHandleProduct);
  EXPECT_NE(registry_.Create(&product_, tzv::kHandleProduct), 0u);
  EXPECT_EQ(registry_.GetCount(), 1u);
}

TEST_F(HandleRegistryTest, ExceptionsCarryNoText) {
  const std::uint32_t handle = registry_.Create(&product_, tzv::kHandleProduct);
  // Caught by reference: a copy would be cut down to the base and give its text.
  const auto what = [](auto&& f) -> std::optional<std::string> {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return std::nullopt;
  };
  EXPECT_EQ(what([&] { registry_.Lookup(handle + 1, 6); }), "");
  EXPECT_EQ(what([&] { registry_.Lookup(handle, 5); }), "");
  EXPECT_EQ(what([&] { registry_.Create(&product_, 6); }), "");
}

TEST_F(HandleRegistryTest, BorrowedHandlesNameButNeverDestroyTheirObject) {
  using tzv::Ownership;
  int dictionary = 0;
  const std::uint32_t owned = registry_.Create(&product_, tzv::kHandleProduct);
  const std::uint32_t borrowed =
      registry_.Create(&dictionary, tzv::kHandleDictionary, Ownership::kBorrowed);
  EXPECT_EQ(registry_.Lookup(borrowed, tzv::kHandleDictionary), &dictionary);
  EXPECT_EQ(registry_.LookupOwned(owned, tzv::kHandleProduct), &product_);
  EXPECT_EQ(registry_.LookupOwned(0, tzv::kHandleDictionary), nullptr);
  const auto refused =
      ThrownBy<InternalHandle>([&] { registry_.LookupOwned(borrowed, tzv::kHandleDictionary); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(Fields(*refused), std::make_tuple(borrowed, 0u, std::uint16_t{240}));

  // Only a borrowed handle goes when its owner lets the object go.
  registry_.ReleaseBorrowed(&product_);
  registry_.ReleaseBorrowed(&client_);
  EXPECT_EQ(registry_.GetCount(), 2u);
  const std::vector<HandleRegistry::Entry> entries = registry_.TakeAll();
  ASSERT_EQ(entries.size(), 2u);
  for (const HandleRegistry::Entry& entry : entries) {
    EXPECT_EQ(entry.ownership, entry.handle == borrowed ? Ownership::kBorrowed : Ownership::kOwned);
  }

  const std::uint32_t again =
      registry_.Create(&dictionary, tzv::kHandleDictionary, Ownership::kBorrowed);
  registry_.ReleaseBorrowed(&dictionary);
  EXPECT_EQ(registry_.GetCount(), 0u);
  EXPECT_TRUE(ThrownBy<UnknownHandle>([&] { registry_.Lookup(again, tzv::kHandleDictionary); }));
}

TEST(HandleRegistry, CountIsPerRegistryAndEndsWithIt) {
  std::array<int, 5> objects{};
  {
    HandleRegistry session;
    HandleRegistry other;
    std::vector<std::uint32_t> handles;
    for (int& object : objects) handles.push_back(session.Create(&object, tzv::kHandleIdentity));
    session.Release(handles[1], tzv::kHandleIdentity);
    session.Release(handles[3], tzv::kHandleIdentity);
    EXPECT_EQ(session.GetCount(), 3u);
    EXPECT_EQ(other.GetCount(), 0u);
    EXPECT_TRUE(ThrownBy<UnknownHandle>([&] { other.Lookup(handles[0], tzv::kHandleIdentity); }));
    // Both registries hold the same object under their own handles.
    const std::uint32_t in_other = other.Create(&objects[0], tzv::kHandleIdentity);
    EXPECT_EQ(other.Lookup(in_other, tzv::kHandleIdentity), &objects[0]);
    EXPECT_EQ(session.Lookup(handles[0], tzv::kHandleIdentity), &objects[0]);
  }  // live handles go with their registries; the objects stay as they are
  HandleRegistry next;
  EXPECT_EQ(next.GetCount(), 0u);
}

TEST(HandleRegistry, LaterRegistriesDoNotReseed) {
  HandleRegistry earlier;
  plat::CrtSrand(7);
  const std::uint32_t expected = plat::CrtRand();
  plat::CrtSrand(7);
  HandleRegistry later;
  EXPECT_EQ(plat::CrtRand(), expected);
}

// Needs a process in which no registry was made yet, hence a death test of its own.
TEST(HandleRegistryDeathTest, FirstRegistrySeedsFromTheClock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto first_registry_draw_matches_clock = [] {
    const std::int64_t before = plat::CrtTime();
    std::uint32_t draw = 0;
    {
      HandleRegistry first;
      draw = plat::CrtRand();
    }
    const std::int64_t after = plat::CrtTime();
    for (std::int64_t seconds = before; seconds <= after; ++seconds) {
      plat::CrtSrand(static_cast<std::uint32_t>(seconds));
      if (plat::CrtRand() == draw) return true;
    }
    return false;
  };
  EXPECT_EXIT(std::_Exit(first_registry_draw_matches_clock() ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
}

}  // namespace
