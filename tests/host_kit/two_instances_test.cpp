// Two instances of the module in one process, as a host has them whose program links the module
// (libiop_db.so) and whose tests load the testing build through the kit: each instance reads and
// writes its own exported iop_db_verbose, which is the one the kit's Module reaches. Its own
// program, linked against the module; none of the module's code is compiled in.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "iop_db.h"
#include "iop_db_host.h"
#include "kit_names.h"
#include "log_capture.h"

int32_t* named_flag();  // named_flag.cpp

namespace {

bool is_trace(const std::string& text) {
  for (const char* name : {"evaluate_line: ", "icuLikeCompare: ", "match: ", "match_and_range: "})
    if (text.rfind(name, 0) == 0) return true;
  return false;
}

// Whether asking `store` the fixture's matching query writes trace messages.
bool asking_traces(const Store& store) {
  iop_db_test::LogCapture log;
  QueryBuilder query("Q");
  EXPECT_EQ(query.add("NAME", "Carkit 300"), Refusal::kNone);
  EXPECT_EQ(store.ask(query).outcome, Outcome::kMatch);
  bool traced = false;
  for (const std::string& text : log.take_texts()) traced = traced || is_trace(text);
  return traced;
}

TEST(HostKitTwoInstances, EachInstanceKeepsItsOwnFlag) {
  // The linked instance: its record, and its flag as the process's first definition.
  ASSERT_EQ(iop_db_get_interface()->size, sizeof(t_db_interface));
  void* linked_library = dlopen(IOP_DB_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(linked_library, nullptr) << "the module is not linked in";
  auto* linked = static_cast<int32_t*>(dlsym(linked_library, "iop_db_verbose"));
  dlclose(linked_library);
  ASSERT_NE(linked, nullptr);
  ASSERT_EQ(dlsym(RTLD_DEFAULT, "iop_db_verbose"), linked);
  EXPECT_EQ(named_flag(), linked);

  char pattern[] = "/tmp/iop_db_two_instances.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr) << strerror(errno);
  const std::string database = std::string(pattern) + "/bt.db";
  FILE* file = fopen(database.c_str(), "we");
  ASSERT_NE(file, nullptr) << strerror(errno);
  fputs("__IOPFLAGS __KEY_ENABLE_VERBOSE=1\nQ NAME=Carkit*\n", file);
  fclose(file);
  {
    Loaded loaded = Module::load(IOP_DB_TESTING_LIBRARY);
    ASSERT_EQ(loaded.error, LoadError::kNone) << loaded.reason;
    const Module& testing = loaded.module;
    ASSERT_TRUE(testing.set_testing_paths(database.c_str(), nullptr));
    Store store;
    ASSERT_EQ(store.open(testing), Opened::kOpen);

    // The database's switch set the testing build's flag, not the linked one's.
    EXPECT_EQ(testing.verbose(), 1);
    EXPECT_EQ(__atomic_load_n(linked, __ATOMIC_RELAXED), 0);
    EXPECT_TRUE(asking_traces(store));

    // Cleared through the kit, its asks write no traces, whatever the linked flag holds.
    testing.set_verbose(0);
    EXPECT_FALSE(asking_traces(store));
    __atomic_store_n(linked, 1, __ATOMIC_RELAXED);
    EXPECT_FALSE(asking_traces(store));
    EXPECT_EQ(testing.verbose(), 0);
    __atomic_store_n(linked, 0, __ATOMIC_RELAXED);
    testing.set_verbose(1);
    EXPECT_TRUE(asking_traces(store));
    EXPECT_EQ(__atomic_load_n(linked, __ATOMIC_RELAXED), 0);
  }
  remove(database.c_str());
  rmdir(pattern);
}

}  // namespace
