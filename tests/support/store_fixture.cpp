// Temporary directory, balanced store and reset trace flag around each test.
#include "store_fixture.h"

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdlib>

#include "boundary/query_calls.h"
#include "boundary/store_calls.h"
#include "iop_db.h"
#include "store/store.h"
#include "store/store_state.h"

namespace iop_db_test {

namespace {

// nftw stops at the first nonzero return, so one failed removal ends the walk.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

}  // namespace

void StoreFixture::SetUp() {
  // A failure here skips the test body, but TearDown still runs and closes the store, with dir
  // still empty.
  ASSERT_FALSE(iop_db::store_is_open()) << "an earlier test left the store open";
  ASSERT_EQ(iop_db::inspect_store().nbr_users, 0) << "an earlier test left users counted";
  iop_db_verbose = 0;
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/iop_db.XXXXXX";
  // mkdtemp fills in the X's in place, so templ then holds the real path.
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  dir = templ;
  log.take();
}

void StoreFixture::TearDown() {
  while (iop_db::store_is_open()) iop_db::db_close(0);
  // Closes on the closed store leave a negative count, which only a load resets.
  if (iop_db::inspect_store().nbr_users != 0) {
    uint64_t handle;
    // A load starts the count afresh: from -2 it goes to 1, and the close takes it to 0.
    if (iop_db::db_open_path(&handle, write_file("reset.db", "").c_str()) == DB_STATUS_OK)
      iop_db::db_close(handle);
  }
  iop_db_verbose = 0;
  // FTW_DEPTH hands over a directory after its contents, when remove can succeed; FTW_PHYS does
  // not follow links.
  if (!dir.empty()) nftw(dir.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}

std::string StoreFixture::write_file(const std::string& name, const std::string& content) {
  const std::string path = dir + "/" + name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return path;
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  return path;
}

// Needs a closed store: on an open one db_open_path only adds a user and does not read the new
// file.
void StoreFixture::open_db(const std::string& content) {
  const std::string path = write_file("test.db", content);
  uint64_t handle = 0;
  ASSERT_EQ(iop_db::db_open_path(&handle, path.c_str()), DB_STATUS_OK);
  log.take();
}

// The first pair goes into db_query_create, the rest through db_query_add_key. An empty list
// throws at at(0), and a sixth pair fails the test, as a record holds five.
uint16_t StoreFixture::run(QueryRunner runner, const std::string& id, const Pairs& pairs) {
  void* query = nullptr;
  EXPECT_EQ(iop_db::db_query_create(0, id.c_str(), pairs.at(0).first.c_str(),
                                    pairs.at(0).second.c_str(), &query),
            DB_STATUS_OK);
  if (query == nullptr) return kNotWritten;
  for (size_t i = 1; i < pairs.size(); ++i)
    EXPECT_EQ(iop_db::db_query_add_key(query, pairs[i].first.c_str(), pairs[i].second.c_str()),
              DB_STATUS_OK);
  log.take();
  uint16_t result = kNotWritten;
  EXPECT_EQ(runner(0, query, &result), DB_STATUS_OK);
  EXPECT_EQ(iop_db::db_query_free(query), DB_STATUS_OK);
  return result;
}

}  // namespace iop_db_test
