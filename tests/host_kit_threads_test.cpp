// The host kit's Store under threads that keep asking: every open, fallback and close returns
// within a bound of the test's own clock whatever number of threads ask, and an ask that found
// the Store open but is overtaken by a close before it takes the gate turns back. Run under TSan
// by scripts/sanitize.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "host_kit/fake_state.h"
#include "host_kit/kit_names.h"
#include "host_kit/loaded_library.h"
#include "host_kit/testing_database.h"
#include "iop_db_host.h"

namespace {

using Clock = std::chrono::steady_clock;

// Far more than a call takes once the asks inside have finished, even under ThreadSanitizer; a
// starved call took a minute or more.
constexpr auto kBound = std::chrono::seconds(5);
constexpr int kRounds = 10;

class HostKitThreads : public ::testing::Test {
 protected:
  void SetUp() override { database.create("Q NAME=Carkit*\n"); }
  void TearDown() override { database.remove_all(); }

  // Runs each call on this thread while `threads` threads ask `store` without pause, and fails
  // a call that takes kBound or more. An asker stops asking once the current call's bound has
  // passed, so a starved call still returns and fails instead of hanging the test.
  void bounded_while_asking(
      Store& store, int threads,
      const std::vector<std::pair<const char*, std::function<void()>>>& calls) {
    constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::max();
    std::atomic<bool> done{false};
    std::atomic<Clock::rep> give_up_at{kNever};
    std::atomic<long> asks{0};
    // One Module and two builders for all threads, through their const calls.
    QueryBuilder one("Q");
    ASSERT_EQ(one.add("NAME", "Carkit 300"), Refusal::kNone);
    QueryBuilder two = one;
    ASSERT_EQ(two.add("ADDRESS", "00:11:22:33:44:55"), Refusal::kNone);
    std::vector<std::thread> askers;
    for (int t = 0; t < threads; ++t) {
      askers.emplace_back([&, t] {
        for (long i = t; !done.load(); ++i) {
          if (Clock::now().time_since_epoch().count() >= give_up_at.load()) {
            std::this_thread::yield();
            continue;
          }
          const Answer answer = i % 3 == 0   ? store.ask(one)
                                : i % 3 == 1 ? store.ask(two)
                                             : store.ask_match_and_range(one);
          EXPECT_TRUE(answer.outcome == Outcome::kMatch || answer.outcome == Outcome::kStoreClosed)
              << describe(answer.outcome);
          EXPECT_EQ(module.verbose(), 0);
          asks.fetch_add(1);
        }
      });
    }
    bool starved = false;
    Clock::duration slowest{};
    for (int round = 0; round < kRounds && !starved; ++round) {
      for (const auto& [name, call] : calls) {
        // Each call meets asks in flight: wait for a fresh one from every thread's share.
        const long before = asks.load();
        while (asks.load() < before + threads) std::this_thread::yield();
        const Clock::time_point start = Clock::now();
        give_up_at.store((start + kBound).time_since_epoch().count());
        call();
        const Clock::duration took = Clock::now() - start;
        give_up_at.store(kNever);
        slowest = std::max(slowest, took);
        starved = took >= kBound;
        if (starved) {
          ADD_FAILURE() << name << " in round " << round << " with " << threads
                        << " threads asking took "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
          break;
        }
      }
    }
    done.store(true);
    for (std::thread& asker : askers) asker.join();
    printf("slowest open, fallback or close with %d threads asking: %lld us\n", threads,
           static_cast<long long>(
               std::chrono::duration_cast<std::chrono::microseconds>(slowest).count()));
  }

  iop_db_test::TestingDatabase database;
  const Module& module = database.module();
};

TEST_F(HostKitThreads, OpenFallbackAndCloseReturnWhileThreadsAsk) {
  for (const int threads : {8, 32}) {
    Store store;
    ASSERT_EQ(store.open(module), Opened::kOpen);
    bounded_while_asking(
        store, threads,
        {{"open", [&] { EXPECT_EQ(store.open(module), Opened::kOpen); }},
         {"open_with_fallback",
          [&] { EXPECT_EQ(store.open_with_fallback(module), Opened::kOpen); }},
         {"close", [&] { store.close(); }},
         {"open after close", [&] { EXPECT_EQ(store.open(module), Opened::kOpen); }}});
  }
}

// The gap between an ask's "is open" test and its taking the gate, forced open by the test build's
// hook: a close completes there, on another thread, and the ask must turn back without reaching
// the module (which here no longer holds the store for it).
Store* closing_store = nullptr;
int hook_calls = 0;

void close_in_the_gap() {
  ++hook_calls;
  std::thread([] { closing_store->close(); }).join();
}

TEST(HostKitGap, AskOvertakenByACloseTurnsBack) {
  const std::string path = std::string(IOP_DB_FAKE_DIR) + "/libiop_db_fake_counting.so";
  Loaded loaded = Module::load(path.c_str());
  ASSERT_EQ(loaded.error, LoadError::kNone) << loaded.reason;
  auto* state = static_cast<FakeState*>(iop_db_test::symbol_of_loaded(path.c_str(), "fake_state"));
  ASSERT_NE(state, nullptr);
  QueryBuilder one("Q");
  ASSERT_EQ(one.add("NAME", "Carkit 300"), Refusal::kNone);
  QueryBuilder two = one;
  ASSERT_EQ(two.add("ADDRESS", "00:11:22:33:44:55"), Refusal::kNone);

  Store store;
  ASSERT_EQ(store.open(loaded.module), Opened::kOpen);
  const Query made = store.make(one);
  ASSERT_TRUE(made.made());
  const struct {
    const char* name;
    std::function<Answer()> ask;
  } asks[] = {
      {"ask of one pair", [&] { return store.ask(one); }},
      {"ask of two pairs", [&] { return store.ask(two); }},
      {"ask_match_and_range", [&] { return store.ask_match_and_range(one); }},
      {"ask of a Query", [&] { return store.ask(made); }},
      {"ask_match_and_range of a Query", [&] { return store.ask_match_and_range(made); }},
      {"make", [&] { return store.ask(store.make(one)); }},
  };
  closing_store = &store;
  for (const auto& a : asks) {
    ASSERT_EQ(store.open(loaded.module), Opened::kOpen);
    const FakeState asked = *state;
    hook_calls = 0;
    iop_db::host::detail::before_ask_takes_gate = close_in_the_gap;
    const Answer answer = a.ask();
    iop_db::host::detail::before_ask_takes_gate = nullptr;
    EXPECT_EQ(hook_calls, 1) << a.name;
    EXPECT_EQ(answer.outcome, Outcome::kStoreClosed) << a.name;
    EXPECT_FALSE(store.is_open()) << a.name;
    EXPECT_EQ(state->single_queries + state->creates + state->executes + state->range_executes,
              asked.single_queries + asked.creates + asked.executes + asked.range_executes)
        << a.name << " reached the module";
    EXPECT_EQ(state->closes, state->opens) << a.name;
  }
  closing_store = nullptr;
}

}  // namespace
