// Loading, sharing and releasing the store from a file of the test's own (db_open_path): the bytes
// as read, user counts and their messages, the handle, the count after a failed read, and closing
// a closed store. How each kind of file fails or loads is tests/hostile/file_fault_test.cpp's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "boundary/query_calls.h"
#include "boundary/store_calls.h"
#include "iop_db.h"
#include "store/store.h"
#include "store/store_state.h"
#include "store_fixture.h"

namespace {

using iop_db_test::debug;
using iop_db_test::LogMessage;
using iop_db_test::StoreFixture;

using StoreTest = StoreFixture;

TEST_F(StoreTest, KeepsTheBytesAsReadWithOneNul) {
  const std::string content = std::string("Q A=1\r\n# c\n\0R\n", 14) + "\xC3\xA9";
  const std::string path = write_file("bytes.db", content);
  uint64_t handle = 0;
  ASSERT_EQ(iop_db::db_open_path(&handle, path.c_str()), DB_STATUS_OK);
  const std::vector<LogMessage> messages = log.take();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[1], debug("db_open: read 16 bytes onto local cache"));
  const iop_db::StoreSnapshot store = iop_db::inspect_store();
  ASSERT_EQ(store.size, 17);
  EXPECT_EQ(store.text, content + std::string(1, '\0'));
  iop_db::db_close(handle);
}

TEST_F(StoreTest, CountsUsersAndFreesAtTheLast) {
  const std::string path = write_file("count.db", "Q\n");
  uint64_t handles[3] = {0, 0, 0};
  ASSERT_EQ(iop_db::db_open_path(&handles[0], path.c_str()), DB_STATUS_OK);
  log.take();
  // Later opens touch no file: a path that does not exist is not even looked at.
  EXPECT_EQ(iop_db::db_open_path(&handles[1], (dir + "/missing").c_str()), DB_STATUS_OK);
  EXPECT_EQ(iop_db::db_open(&handles[2]), DB_STATUS_OK);
  EXPECT_NE(handles[0], 0u);
  EXPECT_EQ(handles[1], handles[0]);
  EXPECT_EQ(handles[2], handles[0]);
  EXPECT_EQ(handles[0], iop_db::handle_of_store());
  EXPECT_EQ(iop_db::db_close(0), DB_STATUS_OK);
  EXPECT_EQ(iop_db::db_close(12345), DB_STATUS_OK);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{
                            debug("db_open: nbr users 2"), debug("db_open: nbr users 3"),
                            debug("db_close: nbr users 2"), debug("db_close: nbr users 1")}));
  EXPECT_EQ(iop_db::inspect_store().current, iop_db::handle_of_store());
  EXPECT_EQ(iop_db::inspect_store().nbr_users, 1);

  EXPECT_EQ(iop_db::db_close(handles[0]), DB_STATUS_OK);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{debug("db_close: nbr users 0"),
                                                 debug("db_close: free database")}));
  EXPECT_FALSE(iop_db::store_is_open());
  uint16_t result = 7;
  EXPECT_EQ(iop_db::db_query(0, 0, "Q", "K", "V", &result), DB_STATUS_FAIL);
  EXPECT_EQ(result, 7);
}

// A file that cannot be read whole leaves the store with no users, as a short read does, even
// after closes on the closed store have taken the count below zero.
TEST_F(StoreTest, FailedReadResetsTheCountToZero) {
  const std::string huge = write_file("huge.db", "");
  ASSERT_EQ(truncate(huge.c_str(), INT32_MAX), 0);
  iop_db::db_close(0);
  iop_db::db_close(0);
  uint64_t handle = 42;
  EXPECT_EQ(iop_db::db_open_path(&handle, huge.c_str()), DB_STATUS_FAIL);
  log.take();
  iop_db::db_close(0);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{debug("db_close: nbr users -1")}));
}

TEST_F(StoreTest, CloseOnClosedStoreOnlyLowersTheCount) {
  EXPECT_EQ(iop_db::db_close(0), DB_STATUS_OK);
  EXPECT_EQ(iop_db::db_close(0), DB_STATUS_OK);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{debug("db_close: nbr users -1"),
                                                 debug("db_close: nbr users -2")}));
  EXPECT_FALSE(iop_db::store_is_open());

  const std::string path = write_file("after.db", "Q\n");
  uint64_t handle = 0;
  ASSERT_EQ(iop_db::db_open_path(&handle, path.c_str()), DB_STATUS_OK);
  EXPECT_EQ(iop_db::inspect_store().nbr_users, 1);
  log.take();
  EXPECT_EQ(iop_db::db_open_path(&handle, path.c_str()), DB_STATUS_OK);
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{debug("db_open: nbr users 2")}));
  iop_db::db_close(0);
  iop_db::db_close(0);
  EXPECT_FALSE(iop_db::store_is_open());
}

// The text is read at the load only: a changed file shows after the last close and a new load.
TEST_F(StoreTest, ReloadAfterCloseReadsTheFileAgain) {
  const std::string path = write_file("reload.db", "OLD\n");
  uint64_t handle = 0;
  ASSERT_EQ(iop_db::db_open_path(&handle, path.c_str()), DB_STATUS_OK);
  write_file("reload.db", "NEW\n");
  uint16_t result = 7;
  EXPECT_EQ(iop_db::db_query(0, 0, "OLD", "K", "V", &result), DB_STATUS_OK);
  EXPECT_EQ(result, DB_RESULT_MATCH);
  iop_db::db_close(0);
  ASSERT_EQ(iop_db::db_open_path(&handle, path.c_str()), DB_STATUS_OK);
  EXPECT_EQ(iop_db::db_query(0, 0, "OLD", "K", "V", &result), DB_STATUS_OK);
  EXPECT_EQ(result, DB_RESULT_NO_MATCH);
  EXPECT_EQ(iop_db::db_query(0, 0, "NEW", "K", "V", &result), DB_STATUS_OK);
  EXPECT_EQ(result, DB_RESULT_MATCH);
  iop_db::db_close(0);
}

// Threads that open, query and close at will share one store: every query made between a
// thread's own open and close finds it open, and the last close leaves no user behind.
TEST_F(StoreTest, ThreadsShareOneStore) {
  const std::string path = write_file("shared.db", "Q A=1\n");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&path] {
      for (int i = 0; i < 200; ++i) {
        uint64_t handle = 0;
        ASSERT_EQ(iop_db::db_open_path(&handle, path.c_str()), DB_STATUS_OK);
        uint16_t result = 7;
        EXPECT_EQ(iop_db::db_query(handle, 0, "Q", "A", "1", &result), DB_STATUS_OK);
        EXPECT_EQ(result, DB_RESULT_MATCH);
        void* record = nullptr;
        ASSERT_EQ(iop_db::db_query_create(0, "Q", "A", "2", &record), DB_STATUS_OK);
        EXPECT_EQ(iop_db::db_query_execute(handle, record, &result), DB_STATUS_OK);
        EXPECT_EQ(result, DB_RESULT_NO_MATCH);
        iop_db::db_query_free(record);
        EXPECT_EQ(iop_db::db_close(handle), DB_STATUS_OK);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(iop_db::store_is_open());
  EXPECT_EQ(iop_db::inspect_store().nbr_users, 0);
}

}  // namespace
