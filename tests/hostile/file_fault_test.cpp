// The database files at their fixed paths, in the private mount namespace, as they go wrong:
// missing, not a regular file, empty, a NUL inside, cut short in its last line, shrinking before
// the read, a file system that reports more bytes than it delivers, sparse files beyond the size
// limit, and the switch to the system database while the store is open; and the descriptor's
// close-on-exec flag. A failed load must answer its status with its
// messages only, keep no memory, leave the store closed and the handle alone, and never retry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "allocation_faults.h"
#include "boundary/query_calls.h"
#include "boundary/store_calls.h"
#include "iop_db.h"
#include "log_capture.h"
#include "private_paths.h"
#include "read_faults.h"
#include "store/store.h"
#include "store/store_state.h"

namespace {

using iop_db::kDownloadableDbPath;
using iop_db::kSystemDbPath;
using iop_db::largest_database;
using iop_db_test::debug;
using iop_db_test::error;
using iop_db_test::LogMessage;

constexpr uint64_t kUntouched = 0x5EED5EED5EED5EEDull;

// A downloadable database of `size` bytes that holds no data blocks, so costs no disk or memory.
bool sparse_database(off_t size) {
  return iop_db_test::write_file(kDownloadableDbPath, "") &&
         truncate(kDownloadableDbPath, size) == 0;
}

// MemAvailable of /proc/meminfo in bytes, 0 when it cannot be read.
int64_t available_memory() {
  FILE* meminfo = fopen("/proc/meminfo", "re");
  if (meminfo == nullptr) return 0;
  long long kib = 0;
  char line[128];
  while (fgets(line, sizeof line, meminfo) != nullptr)
    if (sscanf(line, "MemAvailable: %lld kB", &kib) == 1) break;
  fclose(meminfo);
  return static_cast<int64_t>(kib) * 1024;
}

class FileFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = iop_db_test::enter_private_paths();
    if (!why.empty())
      GTEST_SKIP() << "needs a private mount namespace for the fixed paths: " << why;
    ASSERT_FALSE(iop_db::store_is_open());
    iop_db_verbose = 0;
    log.take();
  }

  void TearDown() override {
    // The switch to the system database lasts for the life of a process; each test starts
    // from the downloadable one, with the store closed and no users.
    iop_db::reset_store();
    iop_db_verbose = 0;
    umount2(kDownloadableDbPath, MNT_DETACH);
    unlink(kDownloadableDbPath);
    unlink(kSystemDbPath);
    rmdir(kDownloadableDbPath);
    rmdir(kSystemDbPath);
  }

  // db_open, armed, with the handle starting out as kUntouched.
  int32_t open_store(uint64_t* handle) {
    *handle = kUntouched;
    iop_db_hostile::reset_allocations(0);
    iop_db_hostile::take_reads();
    return iop_db_hostile::armed([&] { return iop_db::db_open(handle); });
  }

  // A failed load: its status, the file's message and `more`, and nothing left behind.
  void expect_failed_load(int32_t status, const char* path, std::vector<LogMessage> more = {}) {
    uint64_t handle;
    EXPECT_EQ(open_store(&handle), status);
    std::vector<LogMessage> expected{debug(std::string("db_open: file ") + path)};
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(log.take(), expected);
    EXPECT_EQ(handle, kUntouched);
    const iop_db::StoreSnapshot store = iop_db::inspect_store();
    EXPECT_EQ(store.current, 0u);
    EXPECT_EQ(store.nbr_users, 0);
    EXPECT_FALSE(store.has_text);
    EXPECT_EQ(iop_db_hostile::live_allocations(), 0);
  }

  uint16_t query(const char* id, const char* key, const char* value) {
    uint16_t result = 0xBEEF;
    EXPECT_EQ(iop_db::db_query(0, 0, id, key, value, &result), DB_STATUS_OK);
    return result;
  }

  iop_db_test::LogCapture log;
};

// Loads that fail for want of the file, for its size or for what it delivers: each answers with
// the file's message and its own, allocates and reads only as far as it got, and leaves nothing
// behind; a close after it only counts down, and the next load counts one user again.
TEST_F(FileFaultTest, FailedLoadsLeaveNothingBehind) {
  // A sysfs attribute reports a size of a page and holds a few bytes: a short read.
  const char* const attribute = "/sys/devices/system/cpu/online";
  struct Case {
    const char* name;
    bool (*make)(const char* attribute);  // false: cannot be had here
    std::vector<LogMessage> messages;
    long allocations;
    long reads;
  };
  // largest_database() is the largest file that one read delivers whole; the large files are
  // sparse, so cost no memory. Above it, the files up to INT32_MAX - 1 bytes fit the size field
  // but would come short from the read: they are refused before any allocation all the same.
  const Case cases[] = {
      {"missing file",
       [](const char*) { return true; },
       {error("db_open: failed to open db file errno: (No such file or directory)")},
       0,
       0},
      {"file one byte over the largest",
       [](const char*) { return sparse_database(largest_database() + 1); },
       {},
       0,
       0},
      {"file that one read on 4 KiB pages cuts short",
       [](const char*) { return sparse_database(2'147'480'000); },
       {},
       0,
       0},
      {"file of INT32_MAX bytes", [](const char*) { return sparse_database(INT32_MAX); }, {}, 0, 0},
      {"file of 3 GiB", [](const char*) { return sparse_database(off_t{3} << 30); }, {}, 0, 0},
      {"file system that delivers less than it reports",
       [](const char* attribute) {
         struct stat st;
         return stat(attribute, &st) == 0 && st.st_size >= 64 &&
                iop_db_test::write_file(kDownloadableDbPath, "") &&
                mount(attribute, kDownloadableDbPath, nullptr, MS_BIND, nullptr) == 0;
       },
       {},
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.make(attribute)) {
      printf("%s: cannot be made here, left out\n", c.name);
      continue;
    }
    expect_failed_load(DB_STATUS_FAIL, kDownloadableDbPath, c.messages);
    EXPECT_EQ(iop_db_hostile::allocations_made(), c.allocations);
    EXPECT_EQ(iop_db_hostile::take_reads(), c.reads);
    umount2(kDownloadableDbPath, MNT_DETACH);
    unlink(kDownloadableDbPath);

    EXPECT_EQ(iop_db::db_close(0), DB_STATUS_OK);
    EXPECT_EQ(log.take(), std::vector<LogMessage>{debug("db_close: nbr users -1")});
    EXPECT_FALSE(iop_db::store_is_open());
    ASSERT_TRUE(iop_db_test::write_file(kDownloadableDbPath, "Q\n"));
    uint64_t handle;
    ASSERT_EQ(open_store(&handle), DB_STATUS_OK);
    EXPECT_EQ(iop_db::inspect_store().nbr_users, 1);
    EXPECT_EQ(iop_db::db_close(handle), DB_STATUS_OK);
    unlink(kDownloadableDbPath);
    log.take();
  }
}

// The limit is the most that one read() delivers on this system, INT32_MAX rounded down to its
// page size, and a file of exactly that size loads with one allocation and one read. Its text is
// all NULs, so empty: only the buffer, filled by the read, costs memory.
TEST_F(FileFaultTest, FileAtTheSizeLimitLoadsWhole) {
  const int64_t page = sysconf(_SC_PAGESIZE);
  ASSERT_GT(page, 0);
  const int64_t limit = largest_database();
  EXPECT_EQ(limit % page, 0);
  EXPECT_LE(limit, INT32_MAX);
  EXPECT_GT(limit + page, INT32_MAX);
  if (available_memory() < limit + (int64_t{512} << 20))
    GTEST_SKIP() << "a file of " << limit << " bytes needs that much free memory to be read; "
                 << available_memory() << " bytes are available here";
  ASSERT_TRUE(sparse_database(limit));
  uint64_t handle;
  ASSERT_EQ(open_store(&handle), DB_STATUS_OK);
  EXPECT_EQ(iop_db_hostile::take_reads(), 1);
  EXPECT_EQ(iop_db_hostile::largest_request(), static_cast<size_t>(limit) + 1);
  const std::vector<LogMessage> messages = log.take();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[1],
            debug("db_open: read " + std::to_string(limit) + " bytes onto local cache"));
  EXPECT_EQ(query("Q", "*", "*"), DB_RESULT_NO_MATCH);
  EXPECT_EQ(iop_db::db_close(handle), DB_STATUS_OK);
  EXPECT_FALSE(iop_db::store_is_open());
}

// What is not a regular file is refused once it is open, before anything is allocated or read: a
// FIFO (whose open without O_NONBLOCK would wait for a writer with db_mutex held), a directory, a
// symlink to a FIFO, and a character device (/dev/zero, which would read as an empty database).
// A load that would hang is cut off by the alarm, which fails the test instead.
TEST_F(FileFaultTest, WhatIsNotARegularFileIsRefusedAtOnce) {
  struct Kind {
    const char* name;
    bool (*make)(const char* path);
  };
  const Kind kinds[] = {
      {"FIFO", [](const char* path) { return mkfifo(path, 0644) == 0; }},
      {"directory", [](const char* path) { return mkdir(path, 0755) == 0; }},
      {"symlink to a FIFO",
       [](const char* path) {
         const std::string fifo = std::string(path) + ".fifo";
         return mkfifo(fifo.c_str(), 0644) == 0 && symlink(fifo.c_str(), path) == 0;
       }},
      {"symlink to /dev/zero", [](const char* path) { return symlink("/dev/zero", path) == 0; }},
  };
  for (const bool system : {false, true}) {
    const char* const path = system ? kSystemDbPath : kDownloadableDbPath;
    if (system) iop_db::db_set_file_open_error(nullptr);
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(kind.name) + " at " + path);
      log.take();
      ASSERT_TRUE(kind.make(path)) << strerror(errno);
      alarm(10);
      expect_failed_load(DB_STATUS_FAIL, path, {error("db_open: db file is not a regular file")});
      alarm(0);
      EXPECT_EQ(iop_db_hostile::allocations_made(), 0);
      EXPECT_EQ(iop_db_hostile::take_reads(), 0);

      // The next load of a regular file at the same path works.
      ASSERT_EQ(remove(path), 0);
      unlink((std::string(path) + ".fifo").c_str());
      ASSERT_TRUE(iop_db_test::write_file(path, "Q\n"));
      uint64_t handle;
      ASSERT_EQ(open_store(&handle), DB_STATUS_OK);
      EXPECT_EQ(query("Q", "K", "V"), DB_RESULT_MATCH);
      EXPECT_EQ(iop_db::db_close(handle), DB_STATUS_OK);
      EXPECT_FALSE(iop_db::store_is_open());
      unlink(path);
    }
  }
}

// The database's descriptor is close-on-exec: a program that another host thread executes while
// a load runs does not inherit it.
TEST_F(FileFaultTest, DatabaseDescriptorIsCloseOnExec) {
  ASSERT_TRUE(iop_db_test::write_file(kDownloadableDbPath, "Q\n"));
  uint64_t handle;
  ASSERT_EQ(open_store(&handle), DB_STATUS_OK);
  EXPECT_EQ(iop_db_hostile::take_reads(), 1);
  const int flags = iop_db_hostile::descriptor_flags_of_last_read();
  ASSERT_NE(flags, -1);
  EXPECT_NE(flags & FD_CLOEXEC, 0);
}

TEST_F(FileFaultTest, EmptyFileOpensAndMatchesNothing) {
  ASSERT_TRUE(iop_db_test::write_file(kDownloadableDbPath, ""));
  uint64_t handle;
  ASSERT_EQ(open_store(&handle), DB_STATUS_OK);
  // After the read, the verbose switch's own query.
  EXPECT_EQ(log.take(), (std::vector<LogMessage>{
                            debug(std::string("db_open: file ") + kDownloadableDbPath),
                            debug("db_open: read 0 bytes onto local cache"),
                            debug("db_query: id __IOPFLAGS :: key __KEY_ENABLE_VERBOSE, value 1"),
                            debug("db_query: result 1")}));
  const iop_db::StoreSnapshot store = iop_db::inspect_store();
  EXPECT_EQ(store.size, 1);
  ASSERT_TRUE(store.has_text);
  EXPECT_EQ(store.text[0], '\0');
  EXPECT_EQ(store.nbr_users, 1);
  EXPECT_EQ(query("__IOPFLAGS", "*", "*"), DB_RESULT_NO_MATCH);
  EXPECT_EQ(query("", "", ""), DB_RESULT_NO_MATCH);
  EXPECT_EQ(query("Q", "*", "*"), DB_RESULT_NO_MATCH);
  EXPECT_EQ(iop_db::db_close(handle), DB_STATUS_OK);
}

TEST_F(FileFaultTest, NulByteEndsTheText) {
  const std::string text("Q1 K=1\nQ2 K=2\0Q3 K=3\nQ4\n", 24);
  ASSERT_TRUE(iop_db_test::write_file(kDownloadableDbPath, text));
  uint64_t handle;
  ASSERT_EQ(open_store(&handle), DB_STATUS_OK);
  const std::vector<LogMessage> messages = log.take();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[1], debug("db_open: read 24 bytes onto local cache"));
  EXPECT_EQ(query("Q1", "K", "1"), DB_RESULT_MATCH);
  EXPECT_EQ(query("Q2", "K", "2"), DB_RESULT_MATCH);
  EXPECT_EQ(query("Q3", "K", "3"), DB_RESULT_NO_MATCH);
  EXPECT_EQ(query("Q4", "K", "4"), DB_RESULT_NO_MATCH);
  EXPECT_EQ(query("Q2", "K", "2\n"), DB_RESULT_NO_MATCH);
}

// A file cut short while it is written loads like any other: its last line is used as it stands,
// with no message at the load. Losing a condition widens the match, a cut inside a token drops
// the line or changes its pattern. Hence the advice to write a new database beside the old one
// and rename() it over it.
TEST_F(FileFaultTest, FileCutShortInItsLastLineLoadsAsWritten) {
  const std::string first = "OTHER A=1\n";
  struct Cut {
    const char* last_line;  // what is left of "X NAME=Carkit VENDOR=0x0a12\n"
    uint16_t carkit_of_another_vendor;
    uint16_t carkit_of_the_vendor;
    std::vector<LogMessage> messages;  // of each query that reaches the line
  };
  const Cut cuts[] = {
      {"X NAME=Carkit VENDOR=0x0a12", DB_RESULT_NO_MATCH, DB_RESULT_MATCH, {}},
      {"X NAME=Carkit VENDOR=0x0a", DB_RESULT_NO_MATCH, DB_RESULT_NO_MATCH, {}},
      {"X NAME=Carkit VEN",
       DB_RESULT_NO_MATCH,
       DB_RESULT_NO_MATCH,
       {error("check_kvp: exception invalid, ignored [VEN]")}},
      {"X NAME=Carkit VE", DB_RESULT_MATCH, DB_RESULT_MATCH, {}},  // a short token ends the line
      {"X NAME=Car", DB_RESULT_NO_MATCH, DB_RESULT_NO_MATCH, {}},
      {"X", DB_RESULT_MATCH, DB_RESULT_MATCH, {}},  // no conditions: every query of X
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.last_line);
    const std::string text = first + cut.last_line;
    ASSERT_TRUE(iop_db_test::write_file(kDownloadableDbPath, text));
    uint64_t handle;
    ASSERT_EQ(open_store(&handle), DB_STATUS_OK);
    const std::vector<LogMessage> messages = log.take();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[1],
              debug("db_open: read " + std::to_string(text.size()) + " bytes onto local cache"));
    void* record = nullptr;
    uint16_t result[2] = {0xBEEF, 0xBEEF};
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(iop_db::db_query_create(0, "X", "NAME", "Carkit", &record), DB_STATUS_OK);
      ASSERT_EQ(iop_db::db_query_add_key(record, "VENDOR", i == 0 ? "0xffff" : "0x0a12"),
                DB_STATUS_OK);
      log.take();
      EXPECT_EQ(iop_db::db_query_execute(0, record, &result[i]), DB_STATUS_OK);
      std::vector<LogMessage> expected = cut.messages;
      if (result[i] == DB_RESULT_MATCH) expected.push_back(debug("execute_query: MATCH!"));
      expected.push_back(debug("db_query_execute: result " + std::to_string(result[i])));
      EXPECT_EQ(log.take(), expected);
      iop_db::db_query_free(record);
    }
    EXPECT_EQ(result[0], cut.carkit_of_another_vendor);
    EXPECT_EQ(result[1], cut.carkit_of_the_vendor);
    iop_db::db_close(handle);
    log.take();
  }
}

TEST_F(FileFaultTest, FileThatShrinksBeforeTheReadFailsWithoutRetry) {
  ASSERT_TRUE(iop_db_test::write_file(kDownloadableDbPath, std::string(1000, '#') + "\nQ\n"));
  iop_db_hostile::shrink_before_next_read(kDownloadableDbPath, 10);
  expect_failed_load(DB_STATUS_FAIL, kDownloadableDbPath);
  EXPECT_EQ(iop_db_hostile::take_reads(), 1);
  EXPECT_EQ(iop_db_hostile::allocations_made(), 1);

  // Nothing to release: a close only counts down.
  EXPECT_EQ(iop_db::db_close(0), DB_STATUS_OK);
  EXPECT_EQ(log.take(), std::vector<LogMessage>{debug("db_close: nbr users -1")});

  ASSERT_TRUE(iop_db_test::write_file(kDownloadableDbPath, "Q\n"));
  uint64_t handle;
  EXPECT_EQ(open_store(&handle), DB_STATUS_OK);
  EXPECT_EQ(iop_db::inspect_store().nbr_users, 1);
  EXPECT_EQ(query("Q", "K", "1"), DB_RESULT_MATCH);
}

TEST_F(FileFaultTest, SwitchToTheSystemDatabaseTakesEffectAtTheNextLoad) {
  ASSERT_TRUE(iop_db_test::write_file(kDownloadableDbPath, "WHICH FILE=downloadable\n"));
  ASSERT_TRUE(iop_db_test::write_file(kSystemDbPath, "WHICH FILE=system\n"));
  uint64_t handle;
  ASSERT_EQ(open_store(&handle), DB_STATUS_OK);
  log.take();

  EXPECT_EQ(iop_db::db_set_file_open_error(nullptr), DB_STATUS_OK);
  EXPECT_EQ(query("WHICH", "FILE", "downloadable"), DB_RESULT_MATCH);
  ASSERT_EQ(open_store(&handle), DB_STATUS_OK);
  EXPECT_EQ(iop_db::db_close(0), DB_STATUS_OK);
  EXPECT_EQ(query("WHICH", "FILE", "downloadable"), DB_RESULT_MATCH);
  EXPECT_EQ(iop_db::db_close(0), DB_STATUS_OK);
  log.take();

  ASSERT_EQ(open_store(&handle), DB_STATUS_OK);
  const std::vector<LogMessage> messages = log.take();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], debug(std::string("db_open: file ") + kSystemDbPath));
  EXPECT_EQ(query("WHICH", "FILE", "system"), DB_RESULT_MATCH);
  EXPECT_EQ(query("WHICH", "FILE", "downloadable"), DB_RESULT_NO_MATCH);
  EXPECT_EQ(iop_db::db_close(0), DB_STATUS_OK);

  // From now on a missing system database fails, with no second try of the other file.
  unlink(kSystemDbPath);
  log.take();
  expect_failed_load(DB_STATUS_FAIL, kSystemDbPath,
                     {error("db_open: failed to open db file errno: (No such file or directory)")});
}

}  // namespace
