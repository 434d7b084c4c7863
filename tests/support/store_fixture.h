// A fixture for tests that load the process-wide store from a file of their own: the file lives
// in a private temporary directory, the log is captured, and every test leaves the store closed
// with no users and iop_db_verbose at 0 for the next one, also when it fails half-way.
#ifndef IOP_DB_TESTS_SUPPORT_STORE_FIXTURE_H
#define IOP_DB_TESTS_SUPPORT_STORE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"

namespace iop_db_test {

using Pairs = std::vector<std::pair<std::string, std::string>>;
// db_query_execute or db_query_execute_match_and_range.
using QueryRunner = int32_t (*)(uint64_t handle, void* query, uint16_t* result);

// The result a run writes, or kNotWritten when it returned a status other than DB_STATUS_OK.
inline constexpr uint16_t kNotWritten = 0xBEEF;

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes `content` byte for byte to a file named `name` in the directory; returns its path.
  std::string write_file(const std::string& name, const std::string& content);

  // Loads `content` through db_open_path and clears the messages of the load. Check
  // HasFatalFailure() after it where a failed load matters.
  void open_db(const std::string& content);

  // Makes a query record of `id` and `pairs` (at least one), runs it once through `runner` and
  // frees it. The log then holds only the messages of the run itself.
  uint16_t run(QueryRunner runner, const std::string& id, const Pairs& pairs);

  std::string dir;
  LogCapture log;
};

}  // namespace iop_db_test

#endif
