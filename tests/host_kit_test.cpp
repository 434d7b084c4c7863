// The host kit (include/iop_db_host.h) against stand-in modules built by the tests: the loader
// refuses each malformed library and keeps dlerror()'s reason, the guards balance every open with
// one close and free every query record once on every path, the fallback runs as documented,
// every module status becomes its own Outcome, and the builder refuses before any call. The
// counting stand-in (host_kit/fake_module.cpp) reports what it was asked.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "host_kit/fake_state.h"
#include "host_kit/kit_names.h"
#include "host_kit/loaded_library.h"
#include "iop_db_host.h"

namespace {

std::string fake_library(const char* variant) {
  return std::string(IOP_DB_FAKE_DIR) + "/libiop_db_fake_" + variant + ".so";
}

QueryBuilder builder(int pairs) {
  QueryBuilder query("Q");
  for (const char* key : {"A", "B", "C", "D", "E"}) {
    if (query.pairs() < pairs) {
      EXPECT_EQ(query.add(key, "1"), Refusal::kNone);
    }
  }
  return query;
}

TEST(HostKitLoad, RefusesEachMalformedLibrary) {
  const struct {
    const char* variant;
    LoadError error;
    bool has_reason;  // dlsym's own text for a missing symbol
  } cases[] = {
      {"no_entry", LoadError::kNoEntry, true},
      {"no_flag", LoadError::kNoFlag, true},
      {"no_record", LoadError::kNoRecord, false},
      {"wrong_size", LoadError::kWrongSize, false},
      {"wrong_header", LoadError::kWrongHeader, false},
      {"wrong_type", LoadError::kWrongType, false},
      {"null_type", LoadError::kWrongType, false},
      {"missing_operation", LoadError::kMissingOperation, false},
  };
  for (const auto& c : cases) {
    const std::string path = fake_library(c.variant);
    const Loaded loaded = Module::load(path.c_str());
    EXPECT_EQ(loaded.error, c.error) << c.variant;
    EXPECT_FALSE(loaded.module.loaded()) << c.variant;
    EXPECT_EQ(!loaded.reason.empty(), c.has_reason) << c.variant << ": " << loaded.reason;
    EXPECT_FALSE(iop_db_test::is_loaded(path.c_str())) << c.variant << " was left loaded";
  }
}

TEST(HostKitLoad, NoLibraryKeepsTheLoadersText) {
  for (const char* path : {"/nonexistent/libiop_db.so", IOP_DB_NOT_A_LIBRARY}) {
    const Loaded loaded = Module::load(path);
    EXPECT_EQ(loaded.error, LoadError::kNoLibrary) << path;
    EXPECT_NE(loaded.reason.find(path), std::string::npos) << loaded.reason;
  }
  // dlopen(nullptr) would hand back the program itself.
  const Loaded none = Module::load(nullptr);
  EXPECT_EQ(none.error, LoadError::kNoLibrary);
  EXPECT_FALSE(none.module.loaded());
  EXPECT_EQ(none.reason, "no path");
}

TEST(HostKitLoad, AcceptsTheModuleAndItsTestingBuild) {
  for (const char* path : {IOP_DB_LIBRARY, IOP_DB_TESTING_LIBRARY}) {
    const Loaded loaded = Module::load(path);
    ASSERT_EQ(loaded.error, LoadError::kNone) << path << ": " << loaded.reason;
    EXPECT_TRUE(loaded.reason.empty());
    ASSERT_TRUE(loaded.module.loaded());
    EXPECT_STREQ(loaded.module.record().type, "TYPE_BLUETOOTH");
  }
  // Only the testing build can be pointed at other files.
  const Loaded loaded = Module::load(IOP_DB_LIBRARY);
  EXPECT_FALSE(loaded.module.set_testing_paths("/tmp/x.db", nullptr));
  EXPECT_FALSE(Module().set_testing_paths("/tmp/x.db", nullptr));
}

TEST(HostKitLoad, EveryValueHasItsOwnText) {
  std::set<std::string> texts;
  int values = 0;
  for (LoadError e :
       {LoadError::kNone, LoadError::kNoLibrary, LoadError::kNoEntry, LoadError::kNoFlag,
        LoadError::kNoRecord, LoadError::kWrongSize, LoadError::kWrongHeader, LoadError::kWrongType,
        LoadError::kMissingOperation}) {
    texts.insert(iop_db::host::describe(e));
    ++values;
  }
  for (Refusal r :
       {Refusal::kNone, Refusal::kNullText, Refusal::kNulByte, Refusal::kNoPair,
        Refusal::kSixthPair, Refusal::kKeyNotAscii, Refusal::kKeyPattern, Refusal::kRepeatedKey,
        Refusal::kProductIdNotDecimal, Refusal::kNotMade, Refusal::kOtherModule}) {
    texts.insert(iop_db::host::describe(r));
    ++values;
  }
  for (Outcome o : {Outcome::kMatch, Outcome::kNoMatch, Outcome::kRefused, Outcome::kStoreClosed,
                    Outcome::kNoMemory, Outcome::kFailed}) {
    texts.insert(iop_db::host::describe(o));
    ++values;
  }
  for (Opened o : {Opened::kOpen, Opened::kNoModule, Opened::kNoDatabase, Opened::kNoMemory}) {
    texts.insert(iop_db::host::describe(o));
    ++values;
  }
  EXPECT_EQ(texts.size(), static_cast<size_t>(values));
}

// The counting stand-in, loaded fresh for each test and checked for balance at its end.
class HostKitGuards : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = fake_library("counting");
    ASSERT_FALSE(iop_db_test::is_loaded(path.c_str()))
        << "a previous test kept the stand-in loaded";
    Loaded loaded = Module::load(path.c_str());
    ASSERT_EQ(loaded.error, LoadError::kNone);
    module = std::move(loaded.module);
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
    ASSERT_EQ(store.open(module), Opened::kOpen);
    EXPECT_TRUE(store.is_open());
    store.close();
    store.close();
    EXPECT_FALSE(store.is_open());
    EXPECT_EQ(state->closes, 1);
  }
  EXPECT_EQ(state->closes, 1);  // a closed guard's destructor closes nothing

  {
    Store first;
    ASSERT_EQ(first.open(module), Opened::kOpen);
    Store second(std::move(first));
    EXPECT_FALSE(first.is_open());  // moved from
    EXPECT_TRUE(second.is_open());
    Store third;
    ASSERT_EQ(third.open(module), Opened::kOpen);
    third = std::move(second);  // closes the open that third held
    EXPECT_EQ(state->closes, 2);
    ASSERT_EQ(third.open(module), Opened::kOpen);  // opens anew, then closes what it held
    EXPECT_EQ(state->closes, 3);
    EXPECT_EQ(first.open(module), Opened::kOpen);  // first is open again
  }
  EXPECT_EQ(state->opens, 5);
  expect_balanced();
}

TEST_F(HostKitGuards, FailedOpenKeepsWhatTheGuardHeld) {
  Store store;
  ASSERT_EQ(store.open(module), Opened::kOpen);
  state->failing_opens = 1;
  state->open_failure = DB_STATUS_NO_RESOURCES;
  EXPECT_EQ(store.open(module), Opened::kNoMemory);
  EXPECT_TRUE(store.is_open());
  EXPECT_EQ(state->closes, 0);
  EXPECT_EQ(store.open(Module()), Opened::kNoModule);
  EXPECT_TRUE(store.is_open());
  store.close();
  expect_balanced();
}

TEST_F(HostKitGuards, FallbackOnlyWhenTheFileCannotBeRead) {
  const struct {
    int failing_opens;
    int32_t failure;
    Opened opened;
    int file_open_errors;
    int opens;
  } cases[] = {
      {0, DB_STATUS_FAIL, Opened::kOpen, 0, 1},
      {1, DB_STATUS_FAIL, Opened::kOpen, 1, 1},
      {2, DB_STATUS_FAIL, Opened::kNoDatabase, 1, 0},
      {1, DB_STATUS_NO_RESOURCES, Opened::kNoMemory, 0, 0},
  };
  for (const auto& c : cases) {
    *state = FakeState{};
    state->failing_opens = c.failing_opens;
    state->open_failure = c.failure;
    {
      Store store;
      EXPECT_EQ(store.open_with_fallback(module), c.opened) << c.failing_opens;
      EXPECT_EQ(store.is_open(), c.opened == Opened::kOpen);
      EXPECT_EQ(state->file_open_errors, c.file_open_errors) << c.failing_opens;
      EXPECT_EQ(state->opens, c.opens) << c.failing_opens;
    }
    expect_balanced();
  }
  EXPECT_EQ(Store().open_with_fallback(Module()), Opened::kNoModule);
}

// Every way an ask can end, through each of the four asks, and the calls it took to get there.
TEST_F(HostKitGuards, EachOutcomeIsItsOwnValue) {
  enum Ask { kOnePair, kTwoPairs, kRangeOnePair, kMadeQuery, kMadeRangeQuery };
  const struct {
    Ask ask;
    int32_t status;   // the stand-in's answer
    uint16_t result;  // written with DB_STATUS_OK
    int failing_creates;
    Outcome outcome;
  } cases[] = {
      {kOnePair, DB_STATUS_OK, DB_RESULT_MATCH, 0, Outcome::kMatch},
      {kOnePair, DB_STATUS_OK, DB_RESULT_NO_MATCH, 0, Outcome::kNoMatch},
      {kOnePair, DB_STATUS_FAIL, 0, 0, Outcome::kFailed},
      {kOnePair, 77, 0, 0, Outcome::kFailed},
      {kTwoPairs, DB_STATUS_OK, DB_RESULT_MATCH, 0, Outcome::kMatch},
      {kTwoPairs, DB_STATUS_OK, DB_RESULT_NO_MATCH, 0, Outcome::kNoMatch},
      {kTwoPairs, DB_STATUS_FAIL, 0, 0, Outcome::kFailed},
      {kTwoPairs, DB_STATUS_OK, DB_RESULT_MATCH, 1, Outcome::kNoMemory},
      {kRangeOnePair, DB_STATUS_OK, DB_RESULT_MATCH, 0, Outcome::kMatch},
      {kRangeOnePair, DB_STATUS_OK, DB_RESULT_NO_MATCH, 0, Outcome::kNoMatch},
      {kRangeOnePair, DB_STATUS_OK, DB_RESULT_MATCH, 1, Outcome::kNoMemory},
      {kMadeQuery, DB_STATUS_OK, DB_RESULT_MATCH, 0, Outcome::kMatch},
      {kMadeQuery, DB_STATUS_OK, DB_RESULT_NO_MATCH, 0, Outcome::kNoMatch},
      {kMadeQuery, DB_STATUS_FAIL, 0, 0, Outcome::kFailed},
      {kMadeQuery, DB_STATUS_OK, DB_RESULT_MATCH, 1, Outcome::kNoMemory},  // as made
      {kMadeRangeQuery, DB_STATUS_OK, DB_RESULT_NO_MATCH, 0, Outcome::kNoMatch},
      {kMadeRangeQuery, DB_STATUS_NO_RESOURCES, 0, 0, Outcome::kNoMemory},
  };
  Store store;
  ASSERT_EQ(store.open(module), Opened::kOpen);
  int case_number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(case_number++);
    state->answer_status = c.status;
    state->answer = c.result;
    state->failing_creates = c.failing_creates;
    const QueryBuilder one = builder(1);
    const QueryBuilder two = builder(2);
    Answer answer{Outcome::kRefused, Refusal::kNone};
    switch (c.ask) {
      case kOnePair:
        answer = store.ask(one);
        break;
      case kTwoPairs:
        answer = store.ask(two);
        break;
      case kRangeOnePair:
        answer = store.ask_match_and_range(one);
        break;
      case kMadeQuery:
      case kMadeRangeQuery: {
        const Query made = store.make(two);
        answer = c.ask == kMadeQuery ? store.ask(made) : store.ask_match_and_range(made);
        break;
      }
    }
    EXPECT_EQ(answer.outcome, c.outcome);
    EXPECT_EQ(answer.refusal, Refusal::kNone);
    EXPECT_EQ(answer.matched(), c.outcome == Outcome::kMatch);
    EXPECT_EQ(state->frees, state->creates);
  }
  EXPECT_EQ(state->single_queries, 4);
  EXPECT_EQ(state->range_executes, 4);
}

TEST_F(HostKitGuards, EveryRecordFreedOnEveryPath) {
  Store store;
  ASSERT_EQ(store.open(module), Opened::kOpen);

  // One pair needs no record; more are made, run and freed; a range ask always makes one.
  EXPECT_EQ(store.ask(builder(1)).outcome, Outcome::kMatch);
  EXPECT_EQ(state->single_queries, 1);
  EXPECT_EQ(state->creates, 0);
  EXPECT_EQ(store.ask(builder(2)).outcome, Outcome::kMatch);
  EXPECT_EQ(state->creates, 1);
  EXPECT_EQ(state->added_keys, 1);
  EXPECT_EQ(state->executes, 1);
  EXPECT_EQ(state->frees, 1);
  EXPECT_EQ(store.ask_match_and_range(builder(1)).outcome, Outcome::kMatch);
  EXPECT_EQ(state->range_executes, 1);
  EXPECT_EQ(state->frees, 2);

  // A pair the module cannot add: the half-made record is freed.
  QueryBuilder full("Q");
  EXPECT_EQ(full.add("A", "1"), Refusal::kNone);
  EXPECT_EQ(full.add(kFakeFailingKey, "2"), Refusal::kNone);
  EXPECT_EQ(full.add("C", "3"), Refusal::kNone);
  const Query unmade = store.make(full);
  EXPECT_FALSE(unmade.made());
  EXPECT_EQ(state->added_keys, 2);  // the record stopped at the failing key
  EXPECT_EQ(state->frees, 3);
  EXPECT_EQ(store.ask(unmade).outcome, Outcome::kNoMemory);
  EXPECT_EQ(store.ask(full).outcome, Outcome::kNoMemory);
  EXPECT_EQ(state->executes, 1);
  EXPECT_EQ(state->frees, state->creates);

  // A made record: run, moved, released once.
  Query kept = store.make(builder(2));
  ASSERT_TRUE(kept.made());
  EXPECT_EQ(store.ask(kept).outcome, Outcome::kMatch);
  EXPECT_EQ(store.ask_match_and_range(kept).outcome, Outcome::kMatch);
  Query moved(std::move(kept));
  EXPECT_FALSE(kept.made());  // moved from
  EXPECT_EQ(store.ask(kept).refusal, Refusal::kNotMade);
  Query other = store.make(builder(1));
  ASSERT_TRUE(other.made());
  other = std::move(moved);  // frees the record other held
  const int frees = state->frees;
  other.release();
  other.release();
  EXPECT_EQ(state->frees, frees + 1);
  EXPECT_EQ(store.ask(other).refusal, Refusal::kNotMade);

  // After this guard's close, nothing reaches the module; a record made before is still freed.
  other = store.make(builder(2));
  store.close();
  const FakeState before = *state;
  EXPECT_EQ(store.ask(builder(1)).outcome, Outcome::kStoreClosed);
  EXPECT_EQ(store.ask_match_and_range(builder(2)).outcome, Outcome::kStoreClosed);
  EXPECT_EQ(store.ask(store.make(builder(2))).outcome, Outcome::kStoreClosed);
  EXPECT_EQ(store.ask(other).outcome, Outcome::kStoreClosed);
  EXPECT_EQ(store.ask_match_and_range(other).outcome, Outcome::kStoreClosed);
  EXPECT_EQ(state->single_queries, before.single_queries);
  EXPECT_EQ(state->creates, before.creates);
  EXPECT_EQ(state->executes, before.executes);
  EXPECT_EQ(state->range_executes, before.range_executes);
  other.release();
  expect_balanced();
}

TEST_F(HostKitGuards, RefusedQueryReachesNothing) {
  Store store;
  ASSERT_EQ(store.open(module), Opened::kOpen);
  QueryBuilder refused("Q");
  EXPECT_EQ(refused.add("NAME", nullptr), Refusal::kNullText);
  for (const Answer& answer :
       {store.ask(refused), store.ask_match_and_range(refused), store.ask(store.make(refused))}) {
    EXPECT_EQ(answer.outcome, Outcome::kRefused);
    EXPECT_EQ(answer.refusal, Refusal::kNullText);
  }
  EXPECT_EQ(store.ask(QueryBuilder("Q")).refusal, Refusal::kNoPair);
  EXPECT_EQ(store.ask(Query()).refusal, Refusal::kNotMade);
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
  EXPECT_TRUE(module.set_file_open_error());
  EXPECT_EQ(state->file_open_errors, 1);
  Module unloaded;
  EXPECT_EQ(unloaded.verbose(), 0);
  unloaded.set_verbose(1);
  EXPECT_FALSE(unloaded.set_file_open_error());
}

TEST_F(HostKitGuards, CopiesShareOneLoad) {
  const std::string path = fake_library("counting");
  Module copy = module;
  Module moved(std::move(module));
  EXPECT_FALSE(module.loaded());  // moved from
  module = Module();
  EXPECT_TRUE(iop_db_test::is_loaded(path.c_str()));
  EXPECT_EQ(&copy.record(), &moved.record());
  copy = Module();
  EXPECT_TRUE(iop_db_test::is_loaded(path.c_str()));
  moved = Module();
  EXPECT_FALSE(iop_db_test::is_loaded(path.c_str()));
}

TEST(HostKitBuilder, RefusesWhatTheModuleWouldMishandle) {
  const struct {
    std::string_view key;
    std::string_view value;
    Refusal refusal;
  } cases[] = {
      {"NAME", "Carkit 300", Refusal::kNone},
      {"NAME", "", Refusal::kNone},
      {"NAME", "Car*", Refusal::kNone},  // values are the host's to filter
      {"VENDOR_ID", "0x0a12", Refusal::kNone},
      {"", "x", Refusal::kNone},
      {std::string_view("NA\0ME", 5), "x", Refusal::kNulByte},
      {"NAME", std::string_view("Car\0*", 5), Refusal::kNulByte},
      {"NAM*", "x", Refusal::kKeyPattern},
      {"*", "x", Refusal::kKeyPattern},
      {"N\\AME", "x", Refusal::kKeyPattern},
      {"\xE2\x84\xAA"
       "EY",
       "x", Refusal::kKeyNotAscii},              // the Kelvin sign folds to k
      {"\xC1\x81", "x", Refusal::kKeyNotAscii},  // read by the module as "A"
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
    EXPECT_EQ(query.add(c.key, c.value), c.refusal) << c.key << "=" << c.value;
    EXPECT_EQ(query.refusal(), c.refusal);
    EXPECT_EQ(query.pairs(), c.refusal == Refusal::kNone ? 1 : 0);
  }
  for (const auto& [key, value] :
       {std::pair<const char*, const char*>{nullptr, "x"}, {"NAME", nullptr}}) {
    QueryBuilder query("Q");
    EXPECT_EQ(query.add(key, value), Refusal::kNullText);
    EXPECT_EQ(query.pairs(), 0);
  }
  EXPECT_EQ(QueryBuilder(static_cast<const char*>(nullptr)).refusal(), Refusal::kNullText);
  EXPECT_EQ(QueryBuilder(std::string_view("Q\0R", 3)).refusal(), Refusal::kNulByte);
  EXPECT_EQ(QueryBuilder("Q").refusal(), Refusal::kNoPair);
}

// A second key is refused exactly when some line key fits both as the module compares keys: case
// folded, each "_" one character.
TEST(HostKitBuilder, RepeatedKeysAsTheModuleComparesThem) {
  const struct {
    const char* first;
    const char* second;
    Refusal refusal;
  } cases[] = {
      {"NAME", "NAME", Refusal::kRepeatedKey},
      {"NAME", "name", Refusal::kRepeatedKey},
      {"NAME", "N_ME", Refusal::kRepeatedKey},
      {"N_ME", "NAME", Refusal::kRepeatedKey},
      {"VENDOR_ID", "vendor-id", Refusal::kRepeatedKey},
      {"A_", "_B", Refusal::kRepeatedKey},
      {"KEY_DID_PROD_ID_RANGE", "key_did_prod_id_range", Refusal::kRepeatedKey},
      {"NAME", "NAMES", Refusal::kNone},
      {"NAME", "NAM", Refusal::kNone},
      {"NAME", "N_M", Refusal::kNone},
      {"VENDOR_ID", "PRODUCT_ID", Refusal::kNone},
      {"A[", "a{", Refusal::kNone},  // only letters fold
  };
  for (const auto& c : cases) {
    QueryBuilder query("Q");
    ASSERT_EQ(query.add(c.first, "1"), Refusal::kNone) << c.first;
    EXPECT_EQ(query.add(c.second, "2"), c.refusal) << c.first << " then " << c.second;
    EXPECT_EQ(query.pairs(), c.refusal == Refusal::kNone ? 2 : 1);
  }
}

TEST(HostKitBuilder, SixthPairAndTheFirstRefusalStays) {
  QueryBuilder query = builder(5);
  EXPECT_EQ(query.add("F", "1"), Refusal::kSixthPair);
  EXPECT_EQ(query.pairs(), 5);

  QueryBuilder repeated("Q");
  EXPECT_EQ(repeated.add_product_id(1), Refusal::kNone);
  EXPECT_EQ(repeated.add("KEY_DID_PROD_ID_RANGE", "2"), Refusal::kRepeatedKey);
  EXPECT_EQ(repeated.add(nullptr, "x"), Refusal::kNullText);
  EXPECT_EQ(repeated.add("NAME", "x"), Refusal::kNone);  // later pairs are still checked
  EXPECT_EQ(repeated.pairs(), 2);
  EXPECT_EQ(repeated.refusal(), Refusal::kRepeatedKey);
}

TEST(HostKitBuilder, IdsInTheFormsTheModuleReads) {
  const struct {
    uint16_t id;
    const char* decimal;
    const char* hex;
  } cases[] = {
      {0x2002, "8194", "0x2002"}, {0, "0", "0x0000"},         {7, "7", "0x0007"},
      {0x0a12, "2578", "0x0a12"}, {65535, "65535", "0xffff"},
  };
  for (const auto& c : cases) {
    QueryBuilder query("Q");
    ASSERT_EQ(query.add_product_id(c.id), Refusal::kNone);
    ASSERT_EQ(query.add_hex_id("VENDOR_ID", c.id), Refusal::kNone);
    EXPECT_STREQ(query.key(0), "KEY_DID_PROD_ID_RANGE");
    EXPECT_STREQ(query.value(0), c.decimal);
    EXPECT_STREQ(query.key(1), "VENDOR_ID");
    EXPECT_STREQ(query.value(1), c.hex);
  }
}

TEST(HostKitBuilder, KeepsItsOwnCopies) {
  std::string id = "Q";
  std::string name = "Carkit 300";
  QueryBuilder query(id);
  EXPECT_EQ(query.add(std::string("NAME"), name), Refusal::kNone);
  EXPECT_EQ(query.add("ADDRESS", std::string(40, 'a').c_str()), Refusal::kNone);
  id.assign("X");
  name.assign(name.size(), '*');
  QueryBuilder copy = query;
  query = QueryBuilder("R");
  EXPECT_STREQ(copy.id(), "Q");
  EXPECT_STREQ(copy.value(0), "Carkit 300");
  EXPECT_EQ(std::string(copy.value(1)), std::string(40, 'a'));
  EXPECT_STREQ(query.id(), "R");
}

}  // namespace
