// A fixture database in a fresh temporary directory, and the testing build loaded through the
// kit to read it: for the host-kit tests that ask the module itself.
#ifndef IOP_DB_TESTS_HOST_KIT_TESTING_DATABASE_H
#define IOP_DB_TESTS_HOST_KIT_TESTING_DATABASE_H

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "host_kit/loaded_library.h"
#include "iop_db_host.h"
#include "private_paths.h"

namespace iop_db_test {

class TestingDatabase {
 public:
  // A step that fails fails the test, and module() is then not loaded.
  void create(const std::string& text) {
    char pattern[] = "/tmp/iop_db_host_kit.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << strerror(errno);
    dir_ = pattern;
    path_ = dir_ + "/bt.db";
    ASSERT_TRUE(write_file(path_.c_str(), text)) << strerror(errno);
    iop_db::host::Loaded loaded = iop_db::host::Module::load(IOP_DB_TESTING_LIBRARY);
    ASSERT_EQ(loaded.error, iop_db::host::LoadError::kNone) << loaded.reason;
    ASSERT_TRUE(loaded.module.set_testing_paths(path_.c_str(), nullptr));
    module_ = std::move(loaded.module);
  }

  // Lets the library go (once every Store and Query made from it has gone too) and removes the
  // files; the test fails if the library stays loaded.
  void remove_all() {
    module_ = iop_db::host::Module();
    if (!path_.empty()) remove(path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
    path_.clear();
    dir_.clear();
    EXPECT_FALSE(is_loaded(IOP_DB_TESTING_LIBRARY)) << "left loaded";
  }

  const iop_db::host::Module& module() const { return module_; }

 private:
  std::string dir_;
  std::string path_;
  iop_db::host::Module module_;
};

}  // namespace iop_db_test

#endif
