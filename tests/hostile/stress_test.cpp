// Many host threads at once, each running a seeded mix of every operation against the two fixed
// databases, which hold the same exceptions written differently: opens and closes balanced per
// thread, the switch to the system database, single-pair queries and query records of both
// forms, and the host writing iop_db_verbose while the database's own switch sets it. Every
// answer must be the known one; DB_STATUS_FAIL is allowed only where the thread holds no open
// of its own, so the store may be closed. A watchdog turns a deadlock into a failure, and the
// user count must be back where it started.
#include <android/log.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "boundary/query_calls.h"
#include "boundary/store_calls.h"
#include "iop_db.h"
#include "logcapture/log_hook.h"
#include "private_paths.h"
#include "store/store.h"
#include "store/store_state.h"

namespace {

constexpr int kThreads = 8;
constexpr int kOperationsPerThread = 20000;
constexpr auto kDeadlockAfter = std::chrono::minutes(3);

const char kDownloadable[] =
    "# downloadable\n"
    "__IOPFLAGS __KEY_ENABLE_VERBOSE=1\n"
    "BROKEN A=1 BCD\n"
    "INTEROP_A NAME=Carkit*\n"
    "INTEROP_B NAME=Carkit* VENDOR=0x0a12\n"
    "INTEROP_R VENDOR=0x0a12 KEY_START_PROD_ID=100 KEY_END_PROD_ID=200\n"
    "INTEROP_ALL\n"
    "TOO_MANY A=1 B=2 C=3 D=4 E=5 F=6\n";

// The same exceptions in another order, with quotes, CRs and comments.
const char kSystem[] =
    "/ system\r\n"
    "TOO_MANY A=1 B=2 C=3 D=4 E=5 F=6\n"
    "INTEROP_R KEY_END_PROD_ID=200 VENDOR=\"0x0a12\" KEY_START_PROD_ID=100\r\n"
    "\n\n"
    "INTEROP_B VENDOR=0x0a12 NAME=\"Carkit*\"\n"
    "- INTEROP_A NAME=Nothing\n"
    "INTEROP_A NAME=Carkit*\r\r\n"
    "BROKEN A=1 BCD\n"
    "   INTEROP_ALL   \n"
    "__IOPFLAGS __KEY_ENABLE_VERBOSE=1";

struct Pair {
  const char* key;
  const char* value;
};

struct KnownQuery {
  const char* id;
  std::vector<Pair> pairs;
  uint16_t plain;  // answer of db_query_execute (and db_query, for one pair)
  uint16_t range;  // answer of db_query_execute_match_and_range
};

const std::vector<KnownQuery>& known_queries() {
  static const std::vector<KnownQuery> queries = {
      {"INTEROP_A", {{"NAME", "Carkit 5"}}, DB_RESULT_MATCH, DB_RESULT_MATCH},
      {"INTEROP_A", {{"NAME", "Other"}}, DB_RESULT_NO_MATCH, DB_RESULT_NO_MATCH},
      {"INTEROP_ALL", {{"ANY", "thing"}}, DB_RESULT_MATCH, DB_RESULT_MATCH},
      {"interop_all", {{"ANY", "thing"}}, DB_RESULT_NO_MATCH, DB_RESULT_NO_MATCH},
      {"INTEROP_B", {{"NAME", "Carkit 9"}, {"VENDOR", "0x0a12"}}, DB_RESULT_MATCH, DB_RESULT_MATCH},
      {"INTEROP_B", {{"NAME", "Carkit 9"}}, DB_RESULT_NO_MATCH, DB_RESULT_NO_MATCH},
      {"INTEROP_R",
       {{"VENDOR", "0x0a12"}, {"KEY_DID_PROD_ID_RANGE", "150"}},
       DB_RESULT_NO_MATCH,
       DB_RESULT_MATCH},
      {"INTEROP_R",
       {{"VENDOR", "0x0a12"}, {"KEY_DID_PROD_ID_RANGE", "201"}},
       DB_RESULT_NO_MATCH,
       DB_RESULT_NO_MATCH},
      {"TOO_MANY",
       {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}},
       DB_RESULT_MATCH,
       DB_RESULT_MATCH},
      {"UNKNOWN", {{"X", "1"}}, DB_RESULT_NO_MATCH, DB_RESULT_NO_MATCH},
  };
  return queries;
}

std::atomic<long> messages_logged;

void count_message(const iop_db_logcapture::Message&) {
  ++messages_logged;
}

// One host thread. Failures are counted rather than asserted, since gtest's assertions are not
// for other threads.
struct Worker {
  unsigned seed;
  long operations = 0;
  long wrong = 0;
  std::string first_wrong;
  int opens = 0;  // opens of this thread not yet closed

  void fail(const std::string& what) {
    if (wrong++ == 0) first_wrong = what;
  }

  // A status and answer are right when they are the known answer, or DB_STATUS_FAIL while this
  // thread holds no open, so that another thread may have closed the store.
  void check(const char* what, int32_t status, uint16_t result, uint16_t known) {
    if (status == DB_STATUS_FAIL && opens == 0 && result == 0xBEEF) return;
    if (status != DB_STATUS_OK || result != known)
      fail(std::string(what) + ": status " + std::to_string(status) + ", result " +
           std::to_string(result) + ", known " + std::to_string(known) +
           (opens > 0 ? " (store held open)" : ""));
  }

  void run_record(const KnownQuery& q, std::mt19937& random) {
    void* record = nullptr;
    int32_t status = iop_db::db_query_create(0, q.id, q.pairs[0].key, q.pairs[0].value, &record);
    ++operations;
    if (status == DB_STATUS_FAIL && opens == 0 && record == nullptr) return;
    if (status != DB_STATUS_OK || record == nullptr) return fail("db_query_create");
    for (size_t i = 1; i < q.pairs.size(); ++i, ++operations)
      if (iop_db::db_query_add_key(record, q.pairs[i].key, q.pairs[i].value) != DB_STATUS_OK)
        fail("db_query_add_key");
    if (q.pairs.size() == MAX_KVP) {
      ++operations;
      if (iop_db::db_query_add_key(record, "SIXTH", "6") != DB_STATUS_NO_RESOURCES)
        fail("db_query_add_key on a full record");
    }
    for (int runs = 1 + static_cast<int>(random() % 3); runs > 0; --runs, ++operations) {
      uint16_t result = 0xBEEF;
      if (random() % 2 == 0) {
        status = iop_db::db_query_execute(0, record, &result);
        check("db_query_execute", status, result, q.plain);
      } else {
        status = iop_db::db_query_execute_match_and_range(0, record, &result);
        check("db_query_execute_match_and_range", status, result, q.range);
      }
    }
    ++operations;
    if (iop_db::db_query_free(record) != DB_STATUS_OK) fail("db_query_free");
  }

  void run() {
    std::mt19937 random(seed);
    const std::vector<KnownQuery>& queries = known_queries();
    for (int n = 0; n < kOperationsPerThread; ++n) {
      const unsigned choice = random() % 100;
      if (choice < 12 && opens < 3) {
        uint64_t handle = 0;
        ++operations;
        if (iop_db::db_open(&handle) != DB_STATUS_OK || handle == 0)
          fail("db_open");
        else
          ++opens;
      } else if (choice < 24 && opens > 0) {
        ++operations;
        if (iop_db::db_close(0) != DB_STATUS_OK) fail("db_close");
        --opens;
      } else if (choice < 25) {
        ++operations;
        if (iop_db::db_set_file_open_error(nullptr) != DB_STATUS_OK) fail("db_set_file_open_error");
      } else if (choice < 30) {
        ++operations;
        __atomic_store_n(&iop_db_verbose, static_cast<int32_t>(random() % 2), __ATOMIC_RELAXED);
      } else {
        const KnownQuery& q = queries[random() % queries.size()];
        if (q.pairs.size() == 1 && choice < 65) {
          uint16_t result = 0xBEEF;
          ++operations;
          const int32_t status =
              iop_db::db_query(0, 0, q.id, q.pairs[0].key, q.pairs[0].value, &result);
          check("db_query", status, result, q.plain);
        } else {
          run_record(q, random);
        }
      }
    }
    for (; opens > 0; --opens, ++operations) iop_db::db_close(0);
  }
};

TEST(StressTest, EveryThreadGetsTheKnownAnswers) {
  const std::string why = iop_db_test::enter_private_paths();
  if (!why.empty()) GTEST_SKIP() << "needs a private mount namespace for the fixed paths: " << why;
  ASSERT_TRUE(iop_db_test::write_file(iop_db::kDownloadableDbPath, kDownloadable));
  ASSERT_TRUE(iop_db_test::write_file(iop_db::kSystemDbPath, kSystem));
  iop_db_logcapture::capture_log(count_message, ANDROID_LOG_VERBOSE);

  const int32_t users_at_start = iop_db::inspect_store().nbr_users;

  std::vector<Worker> workers(kThreads);
  std::mutex done_mutex;
  std::condition_variable done_changed;
  int done = 0;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    workers[i].seed = 20240601u + static_cast<unsigned>(i);
    threads.emplace_back([&, i] {
      workers[i].run();
      std::lock_guard<std::mutex> lock(done_mutex);
      ++done;
      done_changed.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(done_mutex);
    if (!done_changed.wait_for(lock, kDeadlockAfter, [&] { return done == kThreads; })) {
      fprintf(stderr, "stress: %d of %d threads still running after %lld s: deadlock\n",
              kThreads - done, kThreads,
              static_cast<long long>(std::chrono::seconds(kDeadlockAfter).count()));
      abort();
    }
  }
  for (std::thread& t : threads) t.join();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  iop_db_logcapture::release_log();

  long operations = 0;
  for (const Worker& w : workers) {
    operations += w.operations;
    EXPECT_EQ(w.wrong, 0) << "seed " << w.seed << ", first: " << w.first_wrong;
  }
  const iop_db::StoreSnapshot at_end = iop_db::inspect_store();
  EXPECT_EQ(at_end.nbr_users, users_at_start);
  EXPECT_EQ(at_end.current, 0u);
  printf("stress: %d threads, %ld operations, %ld messages, %.2f s\n", kThreads, operations,
         messages_logged.load(), took.count());
}

}  // namespace
