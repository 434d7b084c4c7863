// The reserved exception that turns tracing on at a load: which lines count as it, the messages
// of its own query, and that nothing but a new load's find of it ever changes the flag.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "boundary/query_calls.h"
#include "boundary/store_calls.h"
#include "iop_db.h"
#include "store_fixture.h"

namespace {

using iop_db_test::debug;
using iop_db_test::LogMessage;
using iop_db_test::StoreFixture;

using VerboseSwitchTest = StoreFixture;

// Each case sets the flag, loads a one-off text, then checks the flag after the load and again
// after the close. The load asks for id __IOPFLAGS with the single pair __KEY_ENABLE_VERBOSE=1, so
// a line that also wants OTHER=1 does not match, while a bare __IOPFLAGS line does. In the case
// with value 2, the first line fails on its value and the bare second line still sets the flag.
TEST_F(VerboseSwitchTest, WhichLinesSetTheFlag) {
  struct Case {
    const char* db;
    int32_t before;
    int32_t after;
  } const cases[] = {
      {"__IOPFLAGS __KEY_ENABLE_VERBOSE=1", 0, 1},
      {"__IOPFLAGS __KEY_ENABLE_VERBOSE=0", 0, 0},
      {"__IOPFLAGS __KEY_ENABLE_VERBOSE=*", 0, 1},
      {"__IOPFLAGS __KEY_ENABLE_VERBOSE=_", 0, 1},
      {"__IOPFLAGS __key_enable_verbose=1", 0, 1},
      {"__IOPFLAGS ..KEY.ENABLE.VERBOSE=1", 0, 1},
      {"__iopflags __KEY_ENABLE_VERBOSE=1", 0, 0},
      {"__IOPFLAGS __KEY_ENABLE_VERBOSE=1 OTHER=1", 0, 0},
      {"__IOPFLAGS __KEY_ENABLE_VERBOSE=1 __KEY_ENABLE_VERBOSE=1", 0, 1},
      {"__IOPFLAGS", 0, 1},
      {"__IOPFLAGS __KEY_ENABLE_VERBOSE=1\r\n", 0, 1},
      {"__IOPFLAGS __KEY_ENABLE_VERBOSE=2\n__IOPFLAGS\n", 0, 1},
      {"# __IOPFLAGS\nQ A=1\n", 0, 0},
      {"__IOPFLAGS __KEY_ENABLE_VERBOSE=1 BAD\n", 0, 0},
      // Without the exception the flag keeps a value the host wrote; with it, it becomes 1.
      {"Q A=1\n", 7, 7},
      {"__IOPFLAGS __KEY_ENABLE_VERBOSE=1", 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    // Written before every load because the flag outlives a close: the first case leaves it at 1,
    // and the second expects 0.
    iop_db_verbose = c.before;
    open_db(c.db);
    // A fatal assertion inside a called function ends only that function, so the loop has to ask
    // and stop by itself.
    if (HasFatalFailure()) return;
    EXPECT_EQ(iop_db_verbose, c.after);
    iop_db::db_close(0);
    EXPECT_EQ(iop_db_verbose, c.after) << "closing changed the flag";
  }
}

TEST_F(VerboseSwitchTest, OwnQueryIsNotTracedTheNextOneIs) {
  const std::string content = "__IOPFLAGS __KEY_ENABLE_VERBOSE=1\n";
  const std::string path = write_file("switch.db", content);
  uint64_t handle = 0;
  ASSERT_EQ(iop_db::db_open_path(&handle, path.c_str()), DB_STATUS_OK);
  EXPECT_EQ(iop_db_verbose, 1);
  // The load's own query logs its pair, the match and the result, but no evaluate_line messages;
  // those appear only in the next query, once the flag is 1.
  EXPECT_EQ(
      log.take(),
      (std::vector<LogMessage>{
          debug("db_open: file " + path),
          debug("db_open: read " + std::to_string(content.size()) + " bytes onto local cache"),
          debug("db_query: id __IOPFLAGS :: key __KEY_ENABLE_VERBOSE, value 1"),
          debug("execute_query: MATCH!"), debug("db_query: result 0")}));

  // The flag is process-wide: a query on another thread traces.
  std::thread([] {
    uint16_t result = 7;
    EXPECT_EQ(iop_db::db_query(0, 0, "X", "K", "V", &result), DB_STATUS_OK);
  }).join();
  // Taken after the join, so the thread's messages are all in. Id X differs from the line's id, so
  // the trace ends at the id with no MATCH!, and the result is 1 where the match above gave 0.
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{
                            debug("db_query: id X :: key K, value V"),
                            debug("evaluate_line: line=__IOPFLAGS __KEY_ENABLE_VERBOSE=1"),
                            debug("evaluate_line: QUERY ID __IOPFLAGS __KEY_ENABLE_VERBOSE=1"),
                            debug("db_query: result 1")}));
}

TEST_F(VerboseSwitchTest, OnlyALoadEvaluatesTheSwitch) {
  const std::string path = write_file("switch.db", "__IOPFLAGS __KEY_ENABLE_VERBOSE=1\n");
  uint64_t handle = 0;
  ASSERT_EQ(iop_db::db_open_path(&handle, path.c_str()), DB_STATUS_OK);
  ASSERT_EQ(iop_db_verbose, 1);
  // Cleared by hand, so that a second evaluation of the switch would show as a 1.
  iop_db_verbose = 0;
  log.take();
  EXPECT_EQ(iop_db::db_open_path(&handle, path.c_str()), DB_STATUS_OK);
  // This single message shows that the second open joined the loaded database: no file was read
  // and no switch query was asked.
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{debug("db_open: nbr users 2")}));
  EXPECT_EQ(iop_db_verbose, 0);
  // One close for each successful open. With only one, the open below would join again and leave
  // the flag at 0.
  iop_db::db_close(0);
  iop_db::db_close(0);
  // Each new load after the last close evaluates it again.
  ASSERT_EQ(iop_db::db_open_path(&handle, path.c_str()), DB_STATUS_OK);
  EXPECT_EQ(iop_db_verbose, 1);
  iop_db::db_close(0);
}

// The flag is followed through a close, a load without the exception and an open that fails; it
// has to stay 1 after each.
TEST_F(VerboseSwitchTest, NothingInTheModuleClearsTheFlag) {
  open_db("__IOPFLAGS\n");
  ASSERT_EQ(iop_db_verbose, 1);
  iop_db::db_close(0);
  EXPECT_EQ(iop_db_verbose, 1);
  open_db("Q A=1\n");
  EXPECT_EQ(iop_db_verbose, 1);
  iop_db::db_close(0);
  uint64_t handle = 0;
  EXPECT_EQ(iop_db::db_open_path(&handle, (dir + "/missing").c_str()), DB_STATUS_FAIL);
  EXPECT_EQ(iop_db_verbose, 1);
}

}  // namespace
