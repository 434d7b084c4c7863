// The testing build (libiop_db_testing.so) as a host's unit tests use it, through the host kit:
// its path switch loads fixture files and restores the fixed paths, and unloading the library
// with the store still open releases the text and its parse. No private mount namespace is
// needed: nothing here reads, let alone writes, the fixed paths but one failed open.
#include <gtest/gtest.h>
#include <limits.h>
#include <malloc.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_kit/kit_names.h"
#include "host_kit/loaded_library.h"
#include "iop_db_host.h"
#include "log_capture.h"
#include "private_paths.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IOP_DB_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define IOP_DB_TEST_ASAN 1
#endif
#if defined(IOP_DB_TEST_ASAN)
#include <sanitizer/allocator_interface.h>
#endif

namespace {

using iop_db_test::debug;
using iop_db_test::error;
using iop_db_test::LogCapture;
using iop_db_test::LogMessage;

constexpr const char* kDownloadable = "/data/misc/quillmere/downloadable_bt.db";

class TestingBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(iop_db_test::is_loaded(IOP_DB_TESTING_LIBRARY))
        << "a previous test kept the testing build loaded";
    char pattern[] = "/tmp/iop_db_testing.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << strerror(errno);
    dir = pattern;
  }

  void TearDown() override {
    for (const std::string& file : files) remove(file.c_str());
    rmdir(dir.c_str());
  }

  std::string fixture(const char* name, const std::string& content) {
    const std::string path = dir + "/" + name;
    EXPECT_TRUE(iop_db_test::write_file(path.c_str(), content)) << path << ": " << strerror(errno);
    files.push_back(path);
    return path;
  }

  bool ask(const Store& store, const char* id, const char* key, const char* value) {
    QueryBuilder query(id);
    EXPECT_EQ(query.add(key, value), Refusal::kNone);
    const Outcome outcome = store.ask(query).outcome;
    EXPECT_TRUE(outcome == Outcome::kMatch || outcome == Outcome::kNoMatch) << id;
    return outcome == Outcome::kMatch;
  }

  static Module load() {
    Loaded loaded = Module::load(IOP_DB_TESTING_LIBRARY);
    EXPECT_EQ(loaded.error, LoadError::kNone) << loaded.reason;
    return std::move(loaded.module);
  }

  std::string dir;
  std::vector<std::string> files;
};

TEST_F(TestingBuild, LoadsFixturesAndRestoresTheFixedPaths) {
  const std::string first = fixture("first.db", "FIRST\n");
  const std::string second = fixture("second.db", "SECOND\n");
  const Module module = load();
  LogCapture log;
  ASSERT_TRUE(module.set_testing_paths(first.c_str(), nullptr));
  Store store;
  ASSERT_EQ(store.open(module), Opened::kOpen);
  EXPECT_EQ(log.take().front(), debug("db_open: file " + first));
  EXPECT_TRUE(ask(store, "FIRST", "K", "V"));

  // A new path waits for the next load, as db_set_file_open_error does.
  ASSERT_TRUE(module.set_testing_paths(second.c_str(), nullptr));
  Store user;
  ASSERT_EQ(user.open(module), Opened::kOpen);
  EXPECT_TRUE(ask(store, "FIRST", "K", "V"));
  user.close();
  store.close();
  ASSERT_EQ(store.open(module), Opened::kOpen);
  EXPECT_TRUE(ask(store, "SECOND", "K", "V"));
  EXPECT_FALSE(ask(store, "FIRST", "K", "V"));
  store.close();

  // Refused paths change nothing.
  const std::string too_long(PATH_MAX, 'x');
  EXPECT_FALSE(module.set_testing_paths("", nullptr));
  EXPECT_FALSE(module.set_testing_paths(nullptr, too_long.c_str()));
  log.take();
  ASSERT_EQ(store.open(module), Opened::kOpen);
  EXPECT_EQ(log.take().front(), debug("db_open: file " + second));
  store.close();

  // Null restores the fixed path: the next load tries it (and only reads it, if it is there).
  ASSERT_TRUE(module.set_testing_paths(nullptr, nullptr));
  log.take();
  EXPECT_NE(store.open(module), Opened::kNoModule);
  const std::vector<LogMessage> messages = log.take();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), debug(std::string("db_open: file ") + kDownloadable));
}

TEST_F(TestingBuild, FallbackReadsTheSystemFixture) {
  const std::string missing = dir + "/missing.db";
  const std::string system = fixture("system.db", "SYS A=1\n");
  const Module module = load();
  ASSERT_TRUE(module.set_testing_paths(missing.c_str(), system.c_str()));
  LogCapture log;
  Store store;
  ASSERT_EQ(store.open_with_fallback(module), Opened::kOpen);
  EXPECT_EQ(
      log.take(),
      (std::vector<LogMessage>{
          debug("db_open: file " + missing),
          error(std::string("db_open: failed to open db file errno: (") + strerror(ENOENT) + ")"),
          debug("db_set_file_open_error: setting file open error"),
          debug("db_open: file " + system), debug("db_open: read 8 bytes onto local cache"),
          debug("db_query: id __IOPFLAGS :: key __KEY_ENABLE_VERBOSE, value 1"),
          debug("db_query: result 1")}));
  EXPECT_TRUE(ask(store, "SYS", "A", "1"));
}

// Bytes the allocator has handed out and not yet taken back.
size_t allocated_bytes() {
#if defined(IOP_DB_TEST_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // large blocks are mapped, not in the heap
#endif
}

TEST_F(TestingBuild, UnloadReleasesAnOpenStore) {
  // About 2 MB of text, and its parse made by the first query.
  std::string content;
  for (int i = 0; content.size() < (2u << 20); ++i)
    content += "INTEROP_" + std::to_string(i % 500) + " NAME=Device" + std::to_string(i) + "*\n";
  const std::string path = fixture("large.db", content);
  // The loader keeps a little of the first load for good; measure from the second.
  load();  // loaded and unloaded at once
  ASSERT_FALSE(iop_db_test::is_loaded(IOP_DB_TESTING_LIBRARY));
  LogCapture log;
  const size_t before = allocated_bytes();
  {
    const Module module = load();
    ASSERT_TRUE(module.set_testing_paths(path.c_str(), nullptr));
    uint64_t handle = 0;
    ASSERT_EQ(module.record().db_open(&handle), DB_STATUS_OK);
    uint16_t result = DB_RESULT_MATCH;
    ASSERT_EQ(module.record().db_query(handle, 0, "INTEROP_7", "NAME", "none", &result),
              DB_STATUS_OK);
    EXPECT_EQ(result, DB_RESULT_NO_MATCH);
    EXPECT_GT(allocated_bytes(), before + content.size());
    // The module goes with the store still open: no db_close.
  }
  ASSERT_FALSE(iop_db_test::is_loaded(IOP_DB_TESTING_LIBRARY))
      << "dlclose kept the library: its release cannot be seen";
  const size_t after = allocated_bytes();
  EXPECT_LT(after, before + content.size() / 8)
      << "still allocated after the unload: " << after - before << " bytes";
}

}  // namespace
