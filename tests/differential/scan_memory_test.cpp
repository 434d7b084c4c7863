// What a query costs the heap: the first query after a load makes the parse of the text, every
// later one allocates nothing; a parse that cannot be made answers as a failed scratch copy and
// is tried again by the next query. The log goes to a recorder that does not allocate, so the
// counts are the module's own.
#include <android/log.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "boundary/query_calls.h"
#include "boundary/store_calls.h"
#include "direct_query.h"
#include "iop_db.h"
#include "literal_scan.h"
#include "logcapture/log_hook.h"
#include "store/exception_scan.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

using iop_db_test::allocation_count;
using iop_db_test::fail_allocation_after;

constexpr int kMaxMessages = 16;
char messages[kMaxMessages][256];
int nbr_messages;

void record(const iop_db_logcapture::Message& m) {
  if (nbr_messages < kMaxMessages)
    snprintf(messages[nbr_messages++], 256, "%.*s", static_cast<int>(m.text.size()), m.text.data());
}

std::vector<std::string> take_messages() {
  std::vector<std::string> out(messages, messages + nbr_messages);
  nbr_messages = 0;
  return out;
}

const char kText[] =
    "# ids with several lines, a malformed one and an over-long one\n"
    "A NAME=Car* VENDOR=0x0a12\n"
    "B KEY_START_PROD_ID=100 KEY_END_PROD_ID=200\n"
    "A NAME=Head*\n"
    "B BROKEN\n"
    "C K=1 K=2 K=3 K=4 K=5 K=6\n"
    "A NAME=\"Kit\" VENDOR=\xC3\xA9*\n"
    "W VALUE=*x*y\n"
    "D BROKEN\n";

// The store fixture's file and clean-up, with the recorder in place of its log capture.
class ScanMemoryTest : public iop_db_test::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    if (HasFatalFailure()) return;
    path_ = write_file("test.db", kText);
    iop_db_logcapture::capture_log(record, ANDROID_LOG_VERBOSE);
    uint64_t handle = 0;
    ASSERT_EQ(iop_db::db_open_path(&handle, path_.c_str()), DB_STATUS_OK);
    take_messages();
  }

  void TearDown() override {
    fail_allocation_after(-1);
    StoreFixture::TearDown();
  }

  std::string path_;
};

TEST_F(ScanMemoryTest, OnlyTheFirstQueryOfALoadAllocates) {
  // The load's own query, the verbose switch, is the first one: it makes the parse.
  iop_db::db_close(0);
  uint64_t before = allocation_count();
  uint64_t handle = 0;
  ASSERT_EQ(iop_db::db_open_path(&handle, path_.c_str()), DB_STATUS_OK);
  EXPECT_GT(allocation_count(), before + 1) << "the text, then the parse";

  void* record = nullptr;
  ASSERT_EQ(iop_db::db_query_create(0, "A", "name", "Kit", &record), DB_STATUS_OK);
  ASSERT_EQ(iop_db::db_query_add_key(record, "VENDOR", "\xC3\xA9t\xC3\xA9"), DB_STATUS_OK);
  void* range = nullptr;
  ASSERT_EQ(iop_db::db_query_create(0, "B", "KEY_DID_PROD_ID_RANGE", "150", &range), DB_STATUS_OK);
  for (int verbose : {0, 1}) {
    iop_db_verbose = verbose;
    uint16_t result = 7;
    before = allocation_count();
    EXPECT_EQ(iop_db::db_query(0, 0, "A", "NAME", "Headset", &result), DB_STATUS_OK);
    EXPECT_EQ(result, DB_RESULT_MATCH);
    EXPECT_EQ(iop_db::db_query(0, 0, "Z", "NAME", "Headset", &result), DB_STATUS_OK);
    EXPECT_EQ(result, DB_RESULT_NO_MATCH);
    EXPECT_EQ(iop_db::db_query_execute(0, record, &result), DB_STATUS_OK);
    EXPECT_EQ(result, DB_RESULT_MATCH);
    EXPECT_EQ(iop_db::db_query_execute_match_and_range(0, range, &result), DB_STATUS_OK);
    EXPECT_EQ(result, DB_RESULT_MATCH);
    EXPECT_EQ(allocation_count(), before) << "tracing " << verbose;
    take_messages();
  }
  iop_db::db_query_free(record);
  iop_db::db_query_free(range);
}

// Each allocation of the parse in turn fails. The query that meets it (the load's own) reports
// and writes no result; the next query makes the parse and answers as ever.
TEST_F(ScanMemoryTest, AParseWithoutMemoryFailsOneQueryOnly) {
  const std::string read =
      "db_open: read " + std::to_string(strlen(kText)) + " bytes onto local cache";
  const std::string ask = "db_query: id __IOPFLAGS :: key __KEY_ENABLE_VERBOSE, value 1";
  int failures = 0;
  // Allocation 0 is the text itself.
  for (int64_t n = 1;; ++n) {
    iop_db::db_close(0);
    take_messages();
    uint64_t handle = 0;
    fail_allocation_after(n);
    ASSERT_EQ(iop_db::db_open_path(&handle, path_.c_str()), DB_STATUS_OK);
    fail_allocation_after(-1);
    const std::vector<std::string> opened = take_messages();
    ASSERT_GE(opened.size(), 4u);
    if (opened.back() == "db_query: result 1") break;
    ++failures;
    EXPECT_EQ(opened, (std::vector<std::string>{"db_open: file " + path_, read, ask,
                                                "execute_query: no memory to scan the database"}));

    uint16_t result = 7;
    ASSERT_EQ(iop_db::db_query(0, 0, "C", "K", "*", &result), DB_STATUS_OK);
    EXPECT_EQ(result, DB_RESULT_MATCH);
    EXPECT_EQ(take_messages(),
              (std::vector<std::string>{"db_query: id C :: key K, value *",
                                        "check_kvp: exception invalid, ignored [BROKEN]",
                                        "evaluate_line: too many keyvaluepairs in exception",
                                        "execute_query: MATCH!", "db_query: result 0"}));
  }
  EXPECT_GT(failures, 0);
}

// A comparison that needs a position set and gets no memory for it stops the scan where it is:
// the messages up to there, then the scan's error, as the literal scan writes them.
TEST_F(ScanMemoryTest, AComparisonWithoutMemoryStopsTheScanWhereItIs) {
  std::string value(20000, '\x80');  // not UTF-8, too long for the stack's position sets
  value += "xy";
  iop_db_test::OwnedQuery owned{"W", {{"VALUE", value}}};
  const iop_db::t_kvp query = owned.record();
  // The literal scan's first allocation is its copy of the text.
  for (int64_t literal_failure : {-1, 1}) {
    std::vector<std::string> said[2];
    iop_db::ScanResult result[2];
    for (int module = 0; module < 2; ++module) {
      fail_allocation_after(literal_failure < 0 ? -1 : literal_failure - module);
      result[module] = iop_db_test::run_locked(
          module ? iop_db::execute_query : iop_db_test::literal_execute_query, &query,
          iop_db::ScanMode::kPlain);
      fail_allocation_after(-1);
      said[module] = take_messages();
    }
    EXPECT_EQ(result[1],
              literal_failure < 0 ? iop_db::ScanResult::kMatch : iop_db::ScanResult::kNoMemory);
    EXPECT_EQ(result[1], result[0]);
    EXPECT_EQ(said[1], said[0]);
    EXPECT_EQ(said[1].front(), "check_kvp: exception invalid, ignored [BROKEN]");
  }
}

}  // namespace
