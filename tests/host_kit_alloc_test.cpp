// What the host kit and the module allocate for an ask, and what an ask answers when memory runs
// out, counted by replacing the process's allocator (so never under a sanitizer): a warm
// single-pair ask allocates nothing except in the one case docs/host-guide.md names, and
// kNoMemory comes from the query record, the parse of the database and a comparison alike.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <utility>

#include "alloc_count.h"
#include "host_kit/kit_names.h"
#include "host_kit/testing_database.h"
#include "iop_db_host.h"
#include "logcapture/log_hook.h"

namespace {

using iop_db_test::allocation_count;
using iop_db_test::fail_allocation_after;

// The module's messages are dropped by a receiver that allocates nothing, so that every failed
// allocation is one of the ask's own.
void drop(const iop_db_logcapture::Message&) {}

// The comparison keeps a bitset of the value's positions, on the stack up to this many bytes.
constexpr size_t kLongValue = 16384;

class HostKitAlloc : public ::testing::Test {
 protected:
  void SetUp() override {
    iop_db_logcapture::capture_log(drop, 0);
    database.create(
        "P NAME=Carkit*\n"
        "T NAME=*a*b\n"
        "S NAME=Car*\n");
  }

  void TearDown() override {
    fail_allocation_after(-1);
    database.remove_all();
    iop_db_logcapture::release_log();
  }

  static QueryBuilder one_pair(const char* id, const std::string& name) {
    QueryBuilder query(id);
    EXPECT_EQ(query.add("NAME", name), Refusal::kNone);
    return query;
  }

  iop_db_test::TestingDatabase database;
  const Module& module = database.module();
};

// Allocations of one warm ask of each builder, made beforehand.
TEST_F(HostKitAlloc, SingleAskAllocatesOnlyForALongValueItCannotStepThrough) {
  Store store;
  ASSERT_EQ(store.open(module), Opened::kOpen);
  EXPECT_EQ(store.ask(one_pair("P", "Carkit 300")).outcome, Outcome::kMatch);  // warm
  // A byte 0x80..0xC1 where a character starts, or a character cut short by the value's end,
  // is what the module cannot step through as it reads; bytes 0xC2 and up read as lead bytes.
  const std::string unreadable(kLongValue, '\x80');
  const struct {
    const char* id;
    std::string value;
    uint64_t allocations;
  } cases[] = {
      {"P", "Carkit 300", 0},
      {"P", "Carkit " + std::string(100000, 'x'), 0},
      {"S", std::string(100000, '\x80'), 0},          // one "*" in the line value
      {"T", std::string(100000, 'a') + "b", 0},       // read and stepped alike
      {"T", std::string(100000, '\xff'), 0},          // 4-byte leads, none cut short
      {"T", std::string(kLongValue - 1, '\x80'), 0},  // short enough for the stack
      {"T", unreadable, 1},                           // the one case
      {"T", "ab" + unreadable, 1},
      {"T", std::string(kLongValue - 1, 'a') + "\xe2", 1},
  };
  for (const auto& c : cases) {
    const QueryBuilder query = one_pair(c.id, c.value);
    const uint64_t before = allocation_count();
    const Answer answer = store.ask(query);
    EXPECT_EQ(allocation_count() - before, c.allocations) << c.id << " " << c.value.size();
    EXPECT_TRUE(answer.outcome == Outcome::kMatch || answer.outcome == Outcome::kNoMatch);
  }
}

// The module's query record: one allocation for the record and one per text, for a make, an ask
// of two pairs and an ask_match_and_range of one; the builder's texts in one buffer; a failed
// allocation of the kit's own throws std::bad_alloc.
TEST_F(HostKitAlloc, RecordsAndBuffersAsDocumented) {
  Store store;
  ASSERT_EQ(store.open(module), Opened::kOpen);
  const QueryBuilder one = one_pair("P", "Carkit 300");
  QueryBuilder two = one;
  ASSERT_EQ(two.add("ADDRESS", "00:11"), Refusal::kNone);
  EXPECT_EQ(store.ask(one).outcome, Outcome::kMatch);  // warm
  const struct {
    const char* name;
    std::function<Answer()> ask;
    uint64_t allocations;
  } cases[] = {
      {"ask of one pair", [&] { return store.ask(one); }, 0},
      {"ask of two pairs", [&] { return store.ask(two); }, 1 + 1 + 2 * 2},
      {"ask_match_and_range of one pair", [&] { return store.ask_match_and_range(one); },
       1 + 1 + 2},
      {"make of two pairs", [&] { return store.ask(store.make(two)); }, 1 + 1 + 2 * 2},
  };
  for (const auto& c : cases) {
    const uint64_t before = allocation_count();
    EXPECT_EQ(c.ask().outcome, Outcome::kMatch) << c.name;
    EXPECT_EQ(allocation_count() - before, c.allocations) << c.name;
  }

  QueryBuilder texts(std::string(100, 'Q'));
  ASSERT_EQ(texts.add("NAME", std::string(100, 'n')), Refusal::kNone);
  ASSERT_EQ(texts.add("ADDRESS", std::string(100, 'a')), Refusal::kNone);
  uint64_t before = allocation_count();
  const QueryBuilder copy = texts;
  EXPECT_EQ(allocation_count() - before, 1u) << "the copy's one buffer";
  before = allocation_count();
  const QueryBuilder moved = std::move(texts);
  EXPECT_EQ(allocation_count() - before, 0u);
  EXPECT_STREQ(copy.value(1), moved.value(1));

  fail_allocation_after(0);
  EXPECT_THROW(QueryBuilder(std::string(100, 'Q')), std::bad_alloc);
  fail_allocation_after(-1);
}

// kNoMemory: the query record of a make or a two-pair ask, the comparison of a one-pair ask, and
// the parse a load leaves to the next query; each later ask succeeds again.
TEST_F(HostKitAlloc, NoMemoryFromTheRecordTheComparisonAndTheParse) {
  Store store;
  ASSERT_EQ(store.open(module), Opened::kOpen);
  QueryBuilder two = one_pair("P", "Carkit 300");
  ASSERT_EQ(two.add("ADDRESS", "00:11"), Refusal::kNone);
  const QueryBuilder long_value = one_pair("T", std::string(kLongValue, '\x80') + "ab");
  EXPECT_EQ(store.ask(long_value).outcome, Outcome::kMatch);  // warm

  fail_allocation_after(0);
  EXPECT_EQ(store.ask(store.make(two)).outcome, Outcome::kNoMemory);
  fail_allocation_after(0);
  EXPECT_EQ(store.ask(two).outcome, Outcome::kNoMemory);
  fail_allocation_after(0);
  EXPECT_EQ(store.ask(long_value).outcome, Outcome::kNoMemory);
  fail_allocation_after(-1);
  EXPECT_EQ(store.ask(long_value).outcome, Outcome::kMatch);
  EXPECT_EQ(store.ask(two).outcome, Outcome::kMatch);
  store.close();

  // A load whose own verbose query found no memory for the parse leaves it to the next ask:
  // failing one allocation at each step of the open finds that point.
  const QueryBuilder short_value = one_pair("P", "Carkit 300");
  bool parse_failed = false;
  for (int64_t n = 0; n < 200 && !parse_failed; ++n) {
    fail_allocation_after(n);
    const Opened opened = store.open(module);
    fail_allocation_after(-1);
    if (opened == Opened::kOpen) {
      fail_allocation_after(0);
      parse_failed = store.ask(short_value).outcome == Outcome::kNoMemory;
      fail_allocation_after(-1);
      EXPECT_EQ(store.ask(short_value).outcome, Outcome::kMatch) << n;
    }
    store.close();
  }
  EXPECT_TRUE(parse_failed);
}

}  // namespace
