// Test main of every unit-test executable. Besides running the tests it checks that the
// tracked heap holds exactly the bytes it held before the first test: a test that leaks a
// record, a string or an array fails the run.
#include <gtest/gtest.h>

#include "services/core/tracked_alloc.h"

namespace {

class TrackedHeapBalance : public ::testing::Environment {
 public:
  void SetUp() override { at_start_ = TrackedGetBytesInUse(); }
  void TearDown() override {
    EXPECT_EQ(TrackedGetBytesInUse(), at_start_) << "tracked heap bytes leaked by the tests";
  }

 private:
  std::uint32_t at_start_ = 0;
};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The end-to-end tests load and unload the library, whose per-thread values live in dynamic
// TLS. LeakSanitizer's own record of such blocks outlives the unload and its scan then reads
// whatever reused that memory, and crashes. The blocks are ordinary heap blocks that the
// thread still reaches, so the ordinary scan covers them. ASAN_OPTIONS still overrides this.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TrackedHeapBalance);
  return RUN_ALL_TESTS();
}
