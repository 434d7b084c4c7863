// Unit test of the example host's IOP logic against the module's testing build, pointed at the
// fixture databases in testdata/: no root, no mount namespace, nothing on the device's paths.
#include "interop_checker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using example_host::Device;
using example_host::InteropChecker;
using iop_db::host::Loaded;
using iop_db::host::LoadError;
using iop_db::host::Module;

const std::string kDownloadable = std::string(TESTDATA_DIR) + "/downloadable_bt.db";
const std::string kSystem = std::string(TESTDATA_DIR) + "/system_bt.db";

// The testing build, reading `downloadable` and `system` instead of the device's files.
Module testing_module(const std::string& downloadable, const std::string& system) {
  Loaded loaded = Module::load(IOP_DB_TESTING_LIBRARY);
  EXPECT_EQ(loaded.error, LoadError::kNone) << loaded.reason;
  EXPECT_TRUE(loaded.module.set_testing_paths(downloadable.c_str(), system.c_str()));
  return std::move(loaded.module);
}

class InteropCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(checker.start(testing_module(kDownloadable, kSystem))); }
  InteropChecker checker;
};

TEST_F(InteropCheckerTest, NameAddressAndProductId) {
  const struct {
    const char* id;
    Device device;
    bool applies;
  } cases[] = {
      {"INTEROP_DISABLE_ROLE_SWITCH", {"Carkit 300", "aa:bb:cc:dd:ee:ff", 1}, true},
      {"INTEROP_DISABLE_ROLE_SWITCH", {"carkit", "aa:bb:cc:dd:ee:ff", 1}, true},
      {"INTEROP_DISABLE_ROLE_SWITCH", {"Headset", "aa:bb:cc:dd:ee:ff", 1}, false},
      {"INTEROP_DISABLE_SNIFF", {"Headset", "00:11:22:33:44:55", 1}, true},
      {"INTEROP_DISABLE_SNIFF", {"Headset", "00:11:23:33:44:55", 1}, false},
      {"INTEROP_AVRCP_1_3_ONLY", {"Headset", "aa:bb:cc:dd:ee:ff", 100}, true},
      {"INTEROP_AVRCP_1_3_ONLY", {"Headset", "aa:bb:cc:dd:ee:ff", 200}, true},
      {"INTEROP_AVRCP_1_3_ONLY", {"Headset", "aa:bb:cc:dd:ee:ff", 201}, false},
      // 0x2002 is passed as 8194, not as the text "0x2002" that would read as 0.
      {"INTEROP_AVRCP_1_3_ONLY", {"Headset", "aa:bb:cc:dd:ee:ff", 0x2002}, false},
      {"INTEROP_UNKNOWN", {"Carkit 300", "00:11:22:33:44:55", 150}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(checker.applies(c.id, c.device), c.applies) << c.id << " " << c.device.name;
}

TEST_F(InteropCheckerTest, UnknownOrWideningNamesMeetNoNameCondition) {
  // A name not resolved yet: the address still counts.
  EXPECT_FALSE(checker.applies("INTEROP_DISABLE_ROLE_SWITCH", {nullptr, "00:11:22:33:44:55", 1}));
  EXPECT_TRUE(checker.applies("INTEROP_DISABLE_SNIFF", {nullptr, "00:11:22:33:44:55", 1}));
  // A remote name "*" would meet every name condition.
  EXPECT_FALSE(checker.applies("INTEROP_DISABLE_ROLE_SWITCH", {"*", "aa:bb:cc:dd:ee:ff", 1}));
  EXPECT_FALSE(checker.applies("INTEROP_DISABLE_SNIFF", {"Headset", "*", 1}));
}

// The stack's shape: eight connection threads ask while the stack's thread stops the checker.
// Every answer before the stop is the database's, every one after it is "does not apply".
TEST(InteropCheckerThreads, StopWhileEightThreadsAsk) {
  InteropChecker checker;
  ASSERT_TRUE(checker.start(testing_module(kDownloadable, kSystem)));
  constexpr int kThreads = 8;
  std::atomic<int> asked{0};
  std::atomic<bool> stopped{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      const Device device = {"Carkit 300", "aa:bb:cc:dd:ee:ff", 1};
      bool counted = false;
      // Until an answer says the checker has stopped, then a few more that must say so too.
      for (int after = 0; after < 50;) {
        const bool was_stopped = stopped.load();
        const bool applies = checker.applies("INTEROP_DISABLE_ROLE_SWITCH", device);
        if (!counted) asked.fetch_add(1);
        counted = true;
        if (was_stopped && applies) wrong.fetch_add(1);
        if (!applies) ++after;
      }
    });
  }
  while (asked.load() < kThreads) std::this_thread::yield();
  checker.stop();
  stopped.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// start() on a started checker, and a stop and a start, on the stack's thread while eight
// connection threads keep asking: each call returns within a bound of the test's clock. A thread
// stops asking once a call has run past the bound, so that a starved call fails, not hangs.
TEST(InteropCheckerThreads, RestartWhileEightThreadsAsk) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kBound = std::chrono::seconds(5);
  constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::max();
  const Module module = testing_module(kDownloadable, kSystem);
  InteropChecker checker;
  ASSERT_TRUE(checker.start(module));
  std::atomic<bool> done{false};
  std::atomic<Clock::rep> give_up_at{kNever};
  std::atomic<long> asked{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      const Device device = {"Carkit 300", "aa:bb:cc:dd:ee:ff", 1};
      while (!done.load()) {
        if (Clock::now().time_since_epoch().count() >= give_up_at.load()) {
          std::this_thread::yield();
          continue;
        }
        (void)checker.applies("INTEROP_DISABLE_ROLE_SWITCH", device);
        asked.fetch_add(1);
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    const long before = asked.load();
    while (asked.load() < before + 8) std::this_thread::yield();
    const Clock::time_point start = Clock::now();
    give_up_at.store((start + kBound).time_since_epoch().count());
    if (round % 2 == 1) checker.stop();
    const bool started = checker.start(module);
    const Clock::duration took = Clock::now() - start;
    give_up_at.store(kNever);
    EXPECT_TRUE(started);
    ASSERT_LT(took, kBound) << "round " << round << " took "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms";
  }
  done.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(checker.applies("INTEROP_DISABLE_ROLE_SWITCH", {"Carkit 300", "x", 1}));
}

TEST(InteropCheckerFallback, SystemDatabaseWhenTheDownloadableIsMissing) {
  InteropChecker checker;
  ASSERT_TRUE(checker.start(testing_module(std::string(TESTDATA_DIR) + "/missing.db", kSystem)));
  EXPECT_TRUE(checker.applies("INTEROP_DISABLE_ROLE_SWITCH", {"System 1", "x", 1}));
  EXPECT_FALSE(checker.applies("INTEROP_DISABLE_ROLE_SWITCH", {"Carkit 300", "x", 1}));
}

TEST(InteropCheckerFallback, NoDatabaseNoExceptions) {
  InteropChecker checker;
  const std::string missing = std::string(TESTDATA_DIR) + "/missing.db";
  EXPECT_FALSE(checker.start(testing_module(missing, missing)));
  EXPECT_FALSE(checker.applies("INTEROP_DISABLE_SNIFF", {"Carkit", "00:11:22:33:44:55", 1}));
  checker.stop();
  checker.stop();
}

}  // namespace
