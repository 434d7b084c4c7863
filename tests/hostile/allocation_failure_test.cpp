// Every allocation the module makes in a scenario of all its operations, failed in turn: the
// loaded text, the verbose switch's scan, the scans of both query forms (whatever they allocate,
// the comparison's position sets included), the query record and each text copy. The call that
// meets the failure must answer DB_STATUS_NO_RESOURCES, write no out-argument, log what it had
// logged up to that point without failure (then the scan's no-memory error, for a scan), keep
// nothing it allocated, and the same call made again must give the answer and messages of the
// scenario without failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "allocation_faults.h"
#include "boundary/query_calls.h"
#include "boundary/store_calls.h"
#include "iop_db.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

using iop_db_hostile::armed;
using iop_db_test::LogMessage;

// A value that no call writes, standing for an out-argument left alone.
constexpr uint64_t kUntouched = 0x5EED5EED5EED5EEDull;
// An expected out-argument that may be any written value (a query record's address).
constexpr uint64_t kAnyWritten = ~uint64_t{0};
constexpr uint16_t kResultUntouched = 0xBEEF;

const char kDatabase[] =
    "# every line kind a scan meets\n"
    "__IOPFLAGS __KEY_ENABLE_VERBOSE=1\n"
    "BROKEN A=1 BCD\n"
    "INTEROP_A NAME=Carkit*\n"
    "INTEROP_B NAME=Carkit* VENDOR=0x0a12\n"
    "INTEROP_R KEY_START_PROD_ID=100 KEY_END_PROD_ID=200\n"
    "INTEROP_W VALUE=x*y*\n";

// Not valid UTF-8 and longer than the comparison's stack room for position sets, so fitting
// it to the two "*" runs of "x*y*" takes memory of the heap; it fits at the first position
// tried, which keeps the traces few.
std::string long_invalid_value() {
  return "xy" + std::string(17000, '\x80');
}

const LogMessage kNoMemory = iop_db_test::error("execute_query: no memory to scan the database");

bool is_prefix(const std::vector<LogMessage>& part, const std::vector<LogMessage>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

struct Expect {
  int32_t status;
  uint64_t out;  // the out-argument afterwards: kUntouched for a call that writes none
  bool scans;    // a query, whose failure adds kNoMemory to its messages
};

// What one step did in the round without failure.
struct Baseline {
  std::vector<LogMessage> log;
  long live_after;
  long allocations;
};

class AllocationFailureTest : public iop_db_test::StoreFixture {
 protected:
  // Runs the scenario with allocation `fail_at` failing (0: none); returns the allocations made.
  long run_round(long fail_at);

  // One call of the scenario. `call` writes the value of its out-argument to *out if it changed
  // it, and returns the status.
  template <class Call>
  void step(const char* name, Call call, Expect expect);

  std::vector<Baseline> baseline;
  size_t step_index = 0;
  long fail_at = 0;
  std::string path;
};

template <class Call>
void AllocationFailureTest::step(const char* name, Call call, Expect expect) {
  SCOPED_TRACE(testing::Message() << "step " << name << ", allocation " << fail_at << " fails");
  const long live_before = iop_db_hostile::live_allocations();
  const bool failed_before = iop_db_hostile::injected_failure_happened();
  const long made_before = iop_db_hostile::allocations_made();
  uint64_t out = kUntouched;
  int32_t status = armed([&] { return call(&out); });
  std::vector<LogMessage> messages = log.take();

  if (fail_at == 0) {
    EXPECT_EQ(status, expect.status);
    if (expect.out != kAnyWritten) {
      EXPECT_EQ(out, expect.out);
    }
    baseline.push_back({messages, iop_db_hostile::live_allocations(),
                        iop_db_hostile::allocations_made() - made_before});
    if (baseline.back().allocations != 0)
      printf("  %-34s %ld allocations\n", name, baseline.back().allocations);
    ++step_index;
    return;
  }
  ASSERT_LT(step_index, baseline.size());
  const Baseline& before = baseline[step_index++];

  if (!failed_before && iop_db_hostile::injected_failure_happened()) {
    if (status == DB_STATUS_OK && std::string(name) == "db_open") {
      // The text is loaded; the verbose switch's own query ran out of memory, and db_open
      // answers OK whatever that query returned. The switch stays off.
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.back(), kNoMemory);
      messages.pop_back();
      EXPECT_TRUE(is_prefix(messages, before.log));
      EXPECT_EQ(iop_db_verbose, 0);
      EXPECT_EQ(out, expect.out);
      return;
    }
    ASSERT_EQ(status, DB_STATUS_NO_RESOURCES)
        << "the call met the failed allocation but answered as if it had the memory";
    EXPECT_EQ(out, kUntouched) << "an out-argument was written";
    if (expect.scans) {
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.back(), kNoMemory);
      messages.pop_back();
    }
    EXPECT_TRUE(is_prefix(messages, before.log))
        << "messages differ from the call without failure up to the failure";
    // The first allocation of these calls is the text or the record, made before any message
    // but the file's; a text copy of a record fails after the record's message.
    const bool first = fail_at == made_before + 1;
    const std::string operation = name;
    if (operation == "db_open") {
      EXPECT_EQ(messages.size(), 1u);
    }
    if (operation.rfind("db_query_create", 0) == 0) {
      EXPECT_EQ(messages.size(), first ? 0u : 1u);
    }
    if (!expect.scans) {
      EXPECT_EQ(iop_db_hostile::live_allocations(), live_before);
    }

    out = kUntouched;
    status = armed([&] { return call(&out); });
    messages = log.take();
  }
  EXPECT_EQ(status, expect.status);
  if (expect.out != kAnyWritten) {
    EXPECT_EQ(out, expect.out);
  }
  EXPECT_EQ(messages, before.log);
  EXPECT_EQ(iop_db_hostile::live_allocations(), before.live_after) << "memory kept or lost";
}

long AllocationFailureTest::run_round(long fail) {
  fail_at = fail;
  step_index = 0;
  iop_db_hostile::reset_allocations(fail_at);
  const uint64_t store = iop_db::handle_of_store();
  const std::string long_value = long_invalid_value();
  void* plain = nullptr;
  void* range = nullptr;

  auto query = [](const char* id, const char* key, const char* value) {
    return [=](uint64_t* out) {
      uint16_t result = kResultUntouched;
      const int32_t status = iop_db::db_query(0, 0, id, key, value, &result);
      if (result != kResultUntouched) *out = result;
      return status;
    };
  };
  auto create = [](void** record, const char* id, const char* key, const char* value) {
    return [=](uint64_t* out) {
      static char untouched;
      void* made = &untouched;
      const int32_t status = iop_db::db_query_create(0, id, key, value, &made);
      if (made != &untouched) *out = reinterpret_cast<uintptr_t>(*record = made);
      return status;
    };
  };
  auto add = [](void** record, const char* key, const char* value) {
    return [=](uint64_t*) { return iop_db::db_query_add_key(*record, key, value); };
  };
  auto release = [](void** record) {
    return [=](uint64_t*) { return iop_db::db_query_free(*record); };
  };
  auto run = [](void** record, bool with_range) {
    return [=](uint64_t* out) {
      uint16_t result = kResultUntouched;
      const int32_t status = with_range
                                 ? iop_db::db_query_execute_match_and_range(0, *record, &result)
                                 : iop_db::db_query_execute(0, *record, &result);
      if (result != kResultUntouched) *out = result;
      return status;
    };
  };
  const Expect match{DB_STATUS_OK, DB_RESULT_MATCH, true};
  const Expect no_match{DB_STATUS_OK, DB_RESULT_NO_MATCH, true};
  const Expect made{DB_STATUS_OK, kAnyWritten, false};
  const Expect added{DB_STATUS_OK, kUntouched, false};

  step("db_open",
       [&](uint64_t* out) {
         uint64_t handle = kUntouched;
         const int32_t status = iop_db::db_open_path(&handle, path.c_str());
         *out = handle;
         return status;
       },
       {DB_STATUS_OK, store, false});
  // The host turns the traces that the database switched on off again, for the quiet scans.
  iop_db_verbose = 0;
  step("db_query match", query("INTEROP_A", "NAME", "Carkit 5"), match);
  step("db_query no match", query("INTEROP_A", "NAME", "Other"), no_match);
  step("db_query long value", query("INTEROP_W", "VALUE", long_value.c_str()), match);
  step("db_query_create", create(&plain, "INTEROP_B", "NAME", "Carkit 5"), made);
  step("db_query_add_key", add(&plain, "VENDOR", "0x0a12"), added);
  step("db_query_add_key", add(&plain, "X1", "1"), added);
  step("db_query_add_key", add(&plain, "X2", "2"), added);
  step("db_query_add_key", add(&plain, "X3", "3"), added);
  step("db_query_add_key full", add(&plain, "X4", "4"),
       {DB_STATUS_NO_RESOURCES, kUntouched, false});
  step("db_query_execute", run(&plain, false), match);
  step("db_query_create range", create(&range, "INTEROP_R", "KEY_DID_PROD_ID_RANGE", "150"), made);
  step("db_query_execute_match_and_range", run(&range, true), match);
  step("db_query_execute range", run(&range, false), no_match);
  step("db_query_free", release(&plain), {DB_STATUS_OK, kUntouched, false});
  step("db_query_create long", create(&plain, "INTEROP_W", "VALUE", long_value.c_str()), made);
  iop_db_verbose = 1;
  step("db_query_execute traced", run(&plain, false), match);
  step("db_query traced", query("INTEROP_A", "NAME", "Other"), no_match);
  iop_db_verbose = 0;
  step("db_close", [](uint64_t*) { return iop_db::db_close(0); },
       {DB_STATUS_OK, kUntouched, false});
  // A record outlives the store.
  step("db_query_free", release(&range), {DB_STATUS_OK, kUntouched, false});
  step("db_query_free", release(&plain), {DB_STATUS_OK, kUntouched, false});
  return iop_db_hostile::allocations_made();
}

TEST_F(AllocationFailureTest, EachAllocationFailsInTurnAndTheModuleRecovers) {
  path = write_file("alloc.db", kDatabase);
  printf("allocations of the scenario, by call:\n");
  const long allocations = run_round(0);
  ASSERT_FALSE(HasFailure());
  ASSERT_GT(allocations, 0);
  ASSERT_EQ(iop_db_hostile::live_allocations(), 0);

  for (long n = 1; n <= allocations; ++n) {
    run_round(n);
    EXPECT_TRUE(iop_db_hostile::injected_failure_happened()) << "allocation " << n;
    EXPECT_FALSE(iop_db::store_is_open());
    // A round that went wrong must not leave the next one a store that is open.
    while (iop_db::store_is_open()) iop_db::db_close(0);
  }
  EXPECT_EQ(iop_db_hostile::live_allocations(), 0);
  if (!HasFailure())
    printf("%ld allocations failed in turn, each answered and recovered as documented\n",
           allocations);
}

}  // namespace
