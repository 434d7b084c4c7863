// The host kit (include/iop_db_host.h) against stand-in modules built by the tests: the loader
// refuses each malformed library, the guards balance every open with one close and free every
// query record once on every path, the fallback runs as documented, and the builder refuses
// before any call. The counting stand-in (host_kit/fake_module.cpp) reports what it was asked.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "host_kit/fake_state.h"
#include "host_kit/loaded_library.h"
#include "iop_db_host.h"

namespace {

using iop_db::host::LoadError;
using iop_db::host::Module;
using iop_db::host::Query;
using iop_db::host::QueryBuilder;
using iop_db::host::Refusal;
using iop_db::host::Store;

std::string fake_library(const char* variant) {
  return std::string(IOP_DB_FAKE_DIR) + "/libiop_db_fake_" + variant + ".so";
}

TEST(HostKitLoad, RefusesEachMalformedLibrary) {
  const struct {
    const char* variant;
    LoadError error;
  } cases[] = {
      {"no_entry", LoadError::kNoEntry},
      {"no_flag", LoadError::kNoFlag},
      {"no_record", LoadError::kNoRecord},
      {"wrong_size", LoadError::kWrongSize},
      {"wrong_header", LoadError::kWrongHeader},
      {"wrong_type", LoadError::kWrongType},
      {"null_type", LoadError::kWrongType},
      {"missing_operation", LoadError::kMissingOperation},
  };
  for (const auto& c : cases) {
    const std::string path = fake_library(c.variant);
    Module module;
    EXPECT_EQ(Module::load(path.c_str(), &module), c.error) << c.variant;
    EXPECT_FALSE(module.loaded()) << c.variant;
    EXPECT_FALSE(iop_db_test::is_loaded(path.c_str())) << c.variant << " was left loaded";
  }
}

TEST(HostKitLoad, NoLibraryLeavesTheLoadersText) {
  for (const char* path : {"/nonexistent/libiop_db.so", IOP_DB_NOT_A_LIBRARY}) {
    Module module;
    EXPECT_EQ(Module::load(path, &module), LoadError::kNoLibrary) << path;
    const char* why = dlerror();
    ASSERT_NE(why, nullptr) << path;
    EXPECT_NE(std::string(why).find(path), std::string::npos) << why;
  }
}

TEST(HostKitLoad, AcceptsTheModuleAndItsTestingBuild) {
  for (const char* path : {IOP_DB_LIBRARY, IOP_DB_TESTING_LIBRARY}) {
    Module module;
    ASSERT_EQ(Module::load(path, &module), LoadError::kNone) << path;
    ASSERT_TRUE(module.loaded());
    EXPECT_STREQ(module.record().type, "TYPE_BLUETOOTH");
  }
  // Only the testing build can be pointed at other files.
  Module module;
  ASSERT_EQ(Module::load(IOP_DB_LIBRARY, &module), LoadError::kNone);
  EXPECT_EQ(module.set_testing_paths("/tmp/x.db", nullptr), DB_STATUS_FAIL);
}

TEST(HostKitLoad, FailedLoadKeepsTheModuleHeld) {
  Module module;
  ASSERT_EQ(Module::load(fake_library("counting").c_str(), &module), LoadError::kNone);
  const t_db_interface* record = &module.record();
  EXPECT_EQ(Module::load(fake_library("wrong_size").c_str(), &module), LoadError::kWrongSize);
  ASSERT_TRUE(module.loaded());
  EXPECT_EQ(&module.record(), record);
}

TEST(HostKitLoad, EveryErrorHasItsOwnText) {
  std::set<std::string> texts;
  for (LoadError e : {LoadError::kNone, LoadError::kNoLibrary, LoadError::kNoEntry,
                      LoadError::kNoFlag, LoadError::kNoRecord, LoadError::kWrongSize,
                      LoadError::kWrongHeader, LoadError::kWrongType, LoadError::kMissingOperation})
    texts.insert(iop_db::host::describe(e));
  for (Refusal r : {Refusal::kNone, Refusal::kNullText, Refusal::kNoPair, Refusal::kSixthPair,
                    Refusal::kRepeatedKey, Refusal::kProductIdNotDecimal})
    texts.insert(iop_db::host::describe(r));
  EXPECT_EQ(texts.size(), 15u);
}

// The counting stand-in, loaded fresh for each test and checked for balance at its end.
class HostKitGuards : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = fake_library("counting");
    ASSERT_FALSE(iop_db_test::is_loaded(path.c_str()))
        << "a previous test kept the stand-in loaded";
    ASSERT_EQ(Module::load(path.c_str(), &module), LoadError::kNone);
    state = static_cast<FakeState*>(iop_db_test::symbol_of_loaded(path.c_str(), "fake_state"));
    ASSERT_NE(state, nullptr);
  }

  // Every open closed once, every record made freed once.
  void expect_balanced() const {
    EXPECT_EQ(state->closes, state->opens);
    EXPECT_EQ(state->frees, state->creates);
  }

  Module module;
  FakeState* state = nullptr;
};

TEST_F(HostKitGuards, OneCloseForEachOpen) {
  {
    Store store;
    ASSERT_EQ(Store::open(module, &store), DB_STATUS_OK);
    EXPECT_TRUE(store.is_open());
    EXPECT_EQ(store.close(), DB_STATUS_OK);
    EXPECT_EQ(store.close(), DB_STATUS_OK);
    EXPECT_FALSE(store.is_open());
    EXPECT_EQ(state->closes, 1);
  }
  EXPECT_EQ(state->closes, 1);  // a closed guard's destructor closes nothing

  {
    Store first;
    ASSERT_EQ(Store::open(module, &first), DB_STATUS_OK);
    Store second(std::move(first));
    EXPECT_FALSE(first.is_open());  // moved from
    EXPECT_TRUE(second.is_open());
    Store third;
    ASSERT_EQ(Store::open(module, &third), DB_STATUS_OK);
    third = std::move(second);  // closes the open that third held
    EXPECT_EQ(state->closes, 2);
    EXPECT_EQ(Store::open(module, &first), DB_STATUS_OK);  // first is open again
  }
  EXPECT_EQ(state->opens, 4);
  expect_balanced();
}

TEST_F(HostKitGuards, FailedOpenLeavesTheGuardAsItWas) {
  Store store;
  ASSERT_EQ(Store::open(module, &store), DB_STATUS_OK);
  state->failing_opens = 1;
  state->open_failure = DB_STATUS_NO_RESOURCES;
  EXPECT_EQ(Store::open(module, &store), DB_STATUS_NO_RESOURCES);
  EXPECT_TRUE(store.is_open());
  EXPECT_EQ(state->closes, 0);
  store.close();
  Module unloaded;
  EXPECT_EQ(Store::open(unloaded, &store), DB_STATUS_FAIL);
  EXPECT_FALSE(store.is_open());
  expect_balanced();
}

TEST_F(HostKitGuards, FallbackOnlyWhenTheFileCannotBeRead) {
  const struct {
    int failing_opens;
    int32_t failure;
    int32_t status;
    int file_open_errors;
    int opens;
  } cases[] = {
      {0, DB_STATUS_FAIL, DB_STATUS_OK, 0, 1},
      {1, DB_STATUS_FAIL, DB_STATUS_OK, 1, 1},
      {2, DB_STATUS_FAIL, DB_STATUS_FAIL, 1, 0},
      {1, DB_STATUS_NO_RESOURCES, DB_STATUS_NO_RESOURCES, 0, 0},
  };
  for (const auto& c : cases) {
    *state = FakeState{};
    state->failing_opens = c.failing_opens;
    state->open_failure = c.failure;
    {
      Store store;
      EXPECT_EQ(Store::open_with_fallback(module, &store), c.status) << c.failing_opens;
      EXPECT_EQ(store.is_open(), c.status == DB_STATUS_OK);
      EXPECT_EQ(state->file_open_errors, c.file_open_errors) << c.failing_opens;
      EXPECT_EQ(state->opens, c.opens) << c.failing_opens;
    }
    expect_balanced();
  }
}

TEST_F(HostKitGuards, EveryRecordFreedOnEveryPath) {
  Store store;
  ASSERT_EQ(Store::open(module, &store), DB_STATUS_OK);
  bool match = false;

  // One pair needs no record; more are made, run and freed.
  QueryBuilder one("Q");
  one.add("A", "1");
  ASSERT_EQ(store.ask(one, &match), DB_STATUS_OK);
  EXPECT_TRUE(match);
  EXPECT_EQ(state->single_queries, 1);
  EXPECT_EQ(state->creates, 0);
  QueryBuilder two("Q");
  two.add("A", "1");
  two.add("B", "2");
  match = false;
  ASSERT_EQ(store.ask(two, &match), DB_STATUS_OK);
  EXPECT_TRUE(match);
  EXPECT_EQ(state->creates, 1);
  EXPECT_EQ(state->added_keys, 1);
  EXPECT_EQ(state->executes, 1);
  EXPECT_EQ(state->frees, 1);
  ASSERT_EQ(store.ask_match_and_range(one, &match), DB_STATUS_OK);
  EXPECT_EQ(state->range_executes, 1);
  EXPECT_EQ(state->frees, 2);

  // A pair the module cannot add: the half-made record is freed, the caller's is kept.
  QueryBuilder full("Q");
  full.add("A", "1");
  full.add(kFakeFailingKey, "2");
  full.add("C", "3");
  Query kept;
  ASSERT_EQ(store.make(two, &kept), DB_STATUS_OK);
  EXPECT_EQ(store.make(full, &kept), DB_STATUS_NO_RESOURCES);
  EXPECT_TRUE(kept.made());
  EXPECT_EQ(state->added_keys, 3);  // the record stopped at the failing key
  EXPECT_EQ(state->frees, 3);
  match = false;
  EXPECT_EQ(store.ask(full, &match), DB_STATUS_NO_RESOURCES);
  EXPECT_FALSE(match);
  EXPECT_EQ(state->executes, 1);

  // db_query_create failing leaves nothing to free.
  state->failing_creates = 1;
  EXPECT_EQ(store.make(two, &kept), DB_STATUS_NO_RESOURCES);
  EXPECT_TRUE(kept.made());

  // A made record: run, moved, released once.
  EXPECT_EQ(kept.execute(store, &match), DB_STATUS_OK);
  EXPECT_EQ(kept.execute_match_and_range(store, &match), DB_STATUS_OK);
  Query moved(std::move(kept));
  EXPECT_FALSE(kept.made());  // moved from
  EXPECT_EQ(kept.execute(store, &match), DB_STATUS_FAIL);
  Query other;
  ASSERT_EQ(store.make(one, &other), DB_STATUS_OK);
  other = std::move(moved);  // frees the record other held
  const int frees = state->frees;
  other.release();
  other.release();
  EXPECT_EQ(state->frees, frees + 1);

  // After this guard's close, nothing reaches the module.
  ASSERT_EQ(store.make(two, &other), DB_STATUS_OK);
  store.close();
  const FakeState before = *state;
  EXPECT_EQ(store.ask(one, &match), DB_STATUS_FAIL);
  EXPECT_EQ(store.ask_match_and_range(two, &match), DB_STATUS_FAIL);
  EXPECT_EQ(store.make(two, &kept), DB_STATUS_FAIL);
  EXPECT_EQ(other.execute(store, &match), DB_STATUS_FAIL);
  EXPECT_EQ(other.execute_match_and_range(store, &match), DB_STATUS_FAIL);
  EXPECT_EQ(state->single_queries, before.single_queries);
  EXPECT_EQ(state->creates, before.creates);
  EXPECT_EQ(state->executes, before.executes);
  EXPECT_EQ(state->range_executes, before.range_executes);
  other.release();
  expect_balanced();
}

TEST_F(HostKitGuards, RefusedQueryReachesNothing) {
  Store store;
  ASSERT_EQ(Store::open(module, &store), DB_STATUS_OK);
  QueryBuilder refused("Q");
  refused.add("NAME", nullptr);
  bool match = false;
  Query query;
  EXPECT_EQ(store.ask(refused, &match), DB_STATUS_FAIL);
  EXPECT_EQ(store.ask_match_and_range(refused, &match), DB_STATUS_FAIL);
  EXPECT_EQ(store.make(refused, &query), DB_STATUS_FAIL);
  EXPECT_EQ(store.ask(QueryBuilder("Q"), &match), DB_STATUS_FAIL);  // no pair
  EXPECT_FALSE(match);
  EXPECT_FALSE(query.made());
  EXPECT_EQ(state->single_queries + state->creates + state->added_keys, 0);
}

TEST_F(HostKitGuards, FlagThroughAtomicAccesses) {
  auto* flag = static_cast<int32_t*>(
      iop_db_test::symbol_of_loaded(fake_library("counting").c_str(), "iop_db_verbose"));
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(module.verbose(), 0);
  module.set_verbose(1);
  EXPECT_EQ(*flag, 1);
  *flag = 7;
  EXPECT_EQ(module.verbose(), 7);
  EXPECT_EQ(module.set_file_open_error(), DB_STATUS_OK);
  EXPECT_EQ(state->file_open_errors, 1);
  Module unloaded;
  EXPECT_EQ(unloaded.verbose(), 0);
  unloaded.set_verbose(1);
  EXPECT_EQ(unloaded.set_file_open_error(), DB_STATUS_FAIL);
}

TEST_F(HostKitGuards, MovedModuleUnloadsOnce) {
  const std::string path = fake_library("counting");
  Module moved(std::move(module));
  EXPECT_FALSE(module.loaded());  // moved from
  EXPECT_TRUE(iop_db_test::is_loaded(path.c_str()));
  module = std::move(moved);
  EXPECT_TRUE(iop_db_test::is_loaded(path.c_str()));
  module = Module();
  EXPECT_FALSE(iop_db_test::is_loaded(path.c_str()));
}

TEST(HostKitBuilder, RefusesWhatTheModuleWouldMishandle) {
  const struct {
    const char* key;
    const char* value;
    Refusal refusal;
  } cases[] = {
      {"NAME", "Carkit 300", Refusal::kNone},
      {nullptr, "x", Refusal::kNullText},
      {"NAME", nullptr, Refusal::kNullText},
      {"NAME", "", Refusal::kNone},
      {"KEY_DID_PROD_ID_RANGE", "0", Refusal::kNone},
      {"KEY_DID_PROD_ID_RANGE", "00042", Refusal::kNone},
      {"KEY_DID_PROD_ID_RANGE", "65535", Refusal::kNone},
      {"KEY_DID_PROD_ID_RANGE", "0x2002", Refusal::kProductIdNotDecimal},
      {"KEY_DID_PROD_ID_RANGE", "", Refusal::kProductIdNotDecimal},
      {"KEY_DID_PROD_ID_RANGE", "65536", Refusal::kProductIdNotDecimal},
      {"KEY_DID_PROD_ID_RANGE", "123456", Refusal::kProductIdNotDecimal},
      {"KEY_DID_PROD_ID_RANGE", "99999999999", Refusal::kProductIdNotDecimal},
      {"KEY_DID_PROD_ID_RANGE", "-1", Refusal::kProductIdNotDecimal},
      {"KEY_DID_PROD_ID_RANGE", "+5", Refusal::kProductIdNotDecimal},
      {"KEY_DID_PROD_ID_RANGE", " 5", Refusal::kProductIdNotDecimal},
      {"KEY_DID_PROD_ID_RANGE", "12a", Refusal::kProductIdNotDecimal},
      // Only the exact key is read as a product id, so only it is checked.
      {"key_did_prod_id_range", "0x2002", Refusal::kNone},
      {"PRODUCT_ID", "0x2002", Refusal::kNone},
  };
  for (const auto& c : cases) {
    QueryBuilder query("Q");
    EXPECT_EQ(query.add(c.key, c.value), c.refusal)
        << (c.key ? c.key : "(null)") << "=" << (c.value ? c.value : "(null)");
    EXPECT_EQ(query.refusal(), c.refusal);
    EXPECT_EQ(query.pairs(), c.refusal == Refusal::kNone ? 1 : 0);
  }
  EXPECT_EQ(QueryBuilder(nullptr).refusal(), Refusal::kNullText);
  EXPECT_EQ(QueryBuilder("Q").refusal(), Refusal::kNoPair);
}

TEST(HostKitBuilder, SixthPairAndRepeatedKeys) {
  QueryBuilder query("Q");
  for (const char* key : {"A", "B", "C", "D", "E"}) EXPECT_EQ(query.add(key, "1"), Refusal::kNone);
  EXPECT_EQ(query.add("F", "1"), Refusal::kSixthPair);
  EXPECT_EQ(query.pairs(), 5);

  QueryBuilder repeated("Q");
  EXPECT_EQ(repeated.add("NAME", "a"), Refusal::kNone);
  EXPECT_EQ(repeated.add("NAMES", "a"), Refusal::kNone);
  EXPECT_EQ(repeated.add("NAM", "a"), Refusal::kNone);
  EXPECT_EQ(repeated.add("name", "b"), Refusal::kRepeatedKey);
  EXPECT_EQ(repeated.add("NAME", "a"), Refusal::kRepeatedKey);
  EXPECT_EQ(repeated.add_product_id(1), Refusal::kNone);
  EXPECT_EQ(repeated.add("KEY_DID_PROD_ID_RANGE", "2"), Refusal::kRepeatedKey);
  EXPECT_EQ(repeated.pairs(), 4);
  // The first refusal stays, later pairs are still checked.
  EXPECT_EQ(repeated.refusal(), Refusal::kRepeatedKey);
  EXPECT_EQ(repeated.add(nullptr, "x"), Refusal::kNullText);
  EXPECT_EQ(repeated.refusal(), Refusal::kRepeatedKey);
}

TEST(HostKitBuilder, ProductIdInDecimal) {
  for (const auto& [id, text] :
       {std::pair<uint16_t, const char*>{0x2002, "8194"}, {0, "0"}, {7, "7"}, {65535, "65535"}}) {
    QueryBuilder query("Q");
    ASSERT_EQ(query.add_product_id(id), Refusal::kNone);
    EXPECT_STREQ(query.key(0), "KEY_DID_PROD_ID_RANGE");
    EXPECT_STREQ(query.value(0), text);
  }
  // A refused product id leaves the accepted one alone; a copy reads its own text.
  QueryBuilder query("Q");
  ASSERT_EQ(query.add_product_id(100), Refusal::kNone);
  EXPECT_EQ(query.add_product_id(200), Refusal::kRepeatedKey);
  EXPECT_STREQ(query.value(0), "100");
  QueryBuilder copy = query;
  EXPECT_EQ(copy.add("NAME", "x"), Refusal::kNone);
  query = QueryBuilder("R");
  ASSERT_EQ(query.add_product_id(300), Refusal::kNone);
  EXPECT_STREQ(copy.value(0), "100");
  EXPECT_STREQ(query.value(0), "300");
}

}  // namespace
