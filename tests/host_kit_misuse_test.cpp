// The host kit against the mistakes a host makes with the testing build: a store stopped while
// eight threads ask it, guards that outlive their Module in every order, a query record asked of
// another module's store, builder texts the caller frees; and the host guide's statements about
// loading, logging and numbers, checked against the module itself. Run under ASan, UBSan and
// TSan by scripts/sanitize.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_kit/fake_state.h"
#include "host_kit/kit_names.h"
#include "host_kit/loaded_library.h"
#include "iop_db_host.h"
#include "log_capture.h"
#include "private_paths.h"

namespace {

using iop_db_test::debug;
using iop_db_test::LogCapture;
using iop_db_test::LogMessage;

constexpr const char* kDatabase =
    "Q NAME=Carkit*\n"
    "R KEY_START_PROD_ID=100 KEY_END_PROD_ID=200\n"
    "BIG KEY_END_PROD_ID=99999999999\n"
    "SMALL KEY_END_PROD_ID=-99999999999\n"
    "V VENDOR_ID=0x0a12\n";

class HostKitMisuse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(iop_db_test::is_loaded(IOP_DB_TESTING_LIBRARY))
        << "a previous test kept the testing build loaded";
    char pattern[] = "/tmp/iop_db_host_kit.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << strerror(errno);
    dir = pattern;
    database = dir + "/bt.db";
    ASSERT_TRUE(iop_db_test::write_file(database.c_str(), kDatabase)) << strerror(errno);
  }

  void TearDown() override {
    remove(database.c_str());
    rmdir(dir.c_str());
    EXPECT_FALSE(iop_db_test::is_loaded(IOP_DB_TESTING_LIBRARY)) << "left loaded";
  }

  // The testing build reading the fixture.
  Module load() const {
    Loaded loaded = Module::load(IOP_DB_TESTING_LIBRARY);
    EXPECT_EQ(loaded.error, LoadError::kNone) << loaded.reason;
    EXPECT_TRUE(loaded.module.set_testing_paths(database.c_str(), nullptr));
    return std::move(loaded.module);
  }

  static QueryBuilder carkit() {
    QueryBuilder query("Q");
    EXPECT_EQ(query.add("NAME", "Carkit 300"), Refusal::kNone);
    return query;
  }

  std::string dir;
  std::string database;
};

// The example host's shape: threads ask one store, another stops it and lets the library go.
TEST_F(HostKitMisuse, StopWhileEightThreadsAsk) {
  Store store;
  ASSERT_EQ(store.open(load()), Opened::kOpen);  // the store is the library's only holder now
  constexpr int kThreads = 8;
  std::atomic<int> asking{0};
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const QueryBuilder query = carkit();
      Query made = store.make(query);  // may already find the store closed
      bool counted = false;
      for (;;) {
        Answer answer{Outcome::kFailed, Refusal::kNone};
        switch (t % 3) {
          case 0:
            answer = store.ask(query);
            break;
          case 1:
            answer = store.ask_match_and_range(query);
            break;
          default:
            answer = store.ask(made);
        }
        if (!counted) asking.fetch_add(1);
        counted = true;
        if (answer.outcome == Outcome::kStoreClosed) break;
        if (answer.outcome != Outcome::kMatch) ++wrong[static_cast<size_t>(t)];
      }
      // After the close every ask turns back, never into the module.
      for (int i = 0; i < 100; ++i)
        if (store.ask(query).outcome != Outcome::kStoreClosed) ++wrong[static_cast<size_t>(t)];
    });
  }
  while (asking.load() < kThreads) std::this_thread::yield();
  store.close();
  for (std::thread& thread : threads) thread.join();
  // Each thread ended its loop on kStoreClosed, its only way out: the join is the proof.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << t;
}

// Each shape kept the library loaded while something could still call it, and let it go after.
TEST_F(HostKitMisuse, GuardsOutliveTheirModuleInEveryOrder) {
  {  // A Query released after its Module and Store are gone.
    Query query;
    {
      Module module = load();
      Store store;
      ASSERT_EQ(store.open(module), Opened::kOpen);
      query = store.make(carkit());
      ASSERT_TRUE(query.made());
    }
    EXPECT_TRUE(iop_db_test::is_loaded(IOP_DB_TESTING_LIBRARY));
  }
  EXPECT_FALSE(iop_db_test::is_loaded(IOP_DB_TESTING_LIBRARY));

  {  // Members destroyed in the "wrong" order: the module first.
    struct Host {
      Store store;
      Module module;
    } host;
    host.module = load();
    ASSERT_EQ(host.store.open(host.module), Opened::kOpen);
  }
  EXPECT_FALSE(iop_db_test::is_loaded(IOP_DB_TESTING_LIBRARY));

  {  // The Module reassigned while the store is open, then an ask.
    Module module = load();
    Store store;
    ASSERT_EQ(store.open(module), Opened::kOpen);
    module = Module();
    EXPECT_EQ(store.ask(carkit()).outcome, Outcome::kMatch);
  }
  EXPECT_FALSE(iop_db_test::is_loaded(IOP_DB_TESTING_LIBRARY));

  {  // The Module moved into an owner declared after the Store.
    Module module = load();
    Store store;
    ASSERT_EQ(store.open(module), Opened::kOpen);
    Module owner = std::move(module);
    EXPECT_EQ(store.ask_match_and_range(carkit()).outcome, Outcome::kMatch);
  }
  EXPECT_FALSE(iop_db_test::is_loaded(IOP_DB_TESTING_LIBRARY));
}

TEST_F(HostKitMisuse, QueryOfAnotherModuleIsRefused) {
  Store real;
  ASSERT_EQ(real.open(load()), Opened::kOpen);
  const std::string fake_path = std::string(IOP_DB_FAKE_DIR) + "/libiop_db_fake_counting.so";
  Store fake;
  {
    Loaded loaded = Module::load(fake_path.c_str());
    ASSERT_EQ(loaded.error, LoadError::kNone);
    ASSERT_EQ(fake.open(loaded.module), Opened::kOpen);
  }
  const auto* state =
      static_cast<const FakeState*>(iop_db_test::symbol_of_loaded(fake_path.c_str(), "fake_state"));
  ASSERT_NE(state, nullptr);
  const Query of_real = real.make(carkit());
  const Query of_fake = fake.make(carkit());
  ASSERT_TRUE(of_real.made());
  ASSERT_TRUE(of_fake.made());
  for (const Answer& answer : {fake.ask(of_real), fake.ask_match_and_range(of_real),
                               real.ask(of_fake), real.ask_match_and_range(of_fake)}) {
    EXPECT_EQ(answer.outcome, Outcome::kRefused);
    EXPECT_EQ(answer.refusal, Refusal::kOtherModule);
  }
  EXPECT_EQ(state->executes + state->range_executes, 0);
  // A second load of the same library is the same module, with the one store of its process.
  Store again;
  ASSERT_EQ(again.open(load()), Opened::kOpen);
  EXPECT_EQ(again.ask(of_real).outcome, Outcome::kMatch);
}

std::string device_name() {
  return "Carkit 300 with a name longer than a small string";
}

TEST_F(HostKitMisuse, BuilderTextsOutliveTheCallersStrings) {
  Store store;
  ASSERT_EQ(store.open(load()), Opened::kOpen);
  QueryBuilder query(std::string("Q"));
  ASSERT_EQ(query.add("NAME", device_name().c_str()), Refusal::kNone);  // freed at the ';'
  EXPECT_EQ(store.ask(query).outcome, Outcome::kMatch);
  std::string address(30, 'a');
  ASSERT_EQ(query.add(std::string("ADDRESS"), address), Refusal::kNone);
  address.assign(address.size(), 'b');
  const Query made = store.make(query);
  EXPECT_EQ(store.ask(made).outcome, Outcome::kMatch);
}

// The guide's "Testing host code" and "What the module logs", as the module behaves.
TEST_F(HostKitMisuse, GuideStatementsHold) {
  LogCapture log;
  {
    Module first = load();
    Store store;
    ASSERT_EQ(store.open(first), Opened::kOpen);
    // The loading open names the file and the bytes and asks the verbose switch; it counts no
    // user. Later opens and every close do.
    const std::string bytes = std::to_string(strlen(kDatabase));
    EXPECT_EQ(log.take(), (std::vector<LogMessage>{
                              debug("db_open: file " + database),
                              debug("db_open: read " + bytes + " bytes onto local cache"),
                              debug("db_query: id __IOPFLAGS :: key __KEY_ENABLE_VERBOSE, value 1"),
                              debug("db_query: result 1")}));
    {
      Store user;
      ASSERT_EQ(user.open(first), Opened::kOpen);
    }
    EXPECT_EQ(log.take(), (std::vector<LogMessage>{debug("db_open: nbr users 2"),
                                                   debug("db_close: nbr users 1")}));

    // A second load while the first is alive is the same library: its flag, paths and fallback.
    first.set_verbose(1);
    Loaded second = Module::load(IOP_DB_TESTING_LIBRARY);
    ASSERT_EQ(second.error, LoadError::kNone);
    EXPECT_EQ(second.module.verbose(), 1);
    first.set_verbose(0);
    store.close();
    log.take();
    Store other;
    ASSERT_EQ(other.open(second.module), Opened::kOpen);
    EXPECT_EQ(log.take().front(), debug("db_open: file " + database));

    // Numbers past the int range saturate: 99999999999 is an upper bound every id meets, and
    // -99999999999 one that none meets.
    for (const auto& [id, outcome] :
         {std::pair<const char*, Outcome>{"BIG", Outcome::kMatch}, {"SMALL", Outcome::kNoMatch}}) {
      QueryBuilder bound(id);
      ASSERT_EQ(bound.add_product_id(65535), Refusal::kNone);
      EXPECT_EQ(other.ask_match_and_range(bound).outcome, outcome) << id;
    }

    // A vendor id is matched as text: 0x and four hex digits; case is folded.
    const struct {
      const char* vendor;
      Outcome outcome;
    } vendors[] = {{"0x0a12", Outcome::kMatch},
                   {"0X0A12", Outcome::kMatch},
                   {"0xa12", Outcome::kNoMatch},
                   {"2578", Outcome::kNoMatch}};
    for (const auto& v : vendors) {
      QueryBuilder query("V");
      ASSERT_EQ(query.add("VENDOR_ID", v.vendor), Refusal::kNone);
      EXPECT_EQ(other.ask(query).outcome, v.outcome) << v.vendor;
    }
  }
  // Once nothing holds it, a load starts afresh: fixed paths, no fallback, the flag at 0.
  ASSERT_FALSE(iop_db_test::is_loaded(IOP_DB_TESTING_LIBRARY));
  const Loaded fresh = Module::load(IOP_DB_TESTING_LIBRARY);
  ASSERT_EQ(fresh.error, LoadError::kNone);
  EXPECT_EQ(fresh.module.verbose(), 0);
}

// Every move-enabled type of the kit: one moved from is valid and empty, one moved onto itself
// is unchanged. ASan and UBSan see any read of what a move left behind.
TEST_F(HostKitMisuse, MovedFromIsEmptyAndSelfMoveKeeps) {
  Module module = load();
  Store store;
  ASSERT_EQ(store.open(module), Opened::kOpen);
  for (const int pairs : {1, 2}) {
    QueryBuilder query = carkit();
    if (pairs == 2) {
      ASSERT_EQ(query.add("ADDRESS", "00:11:22:33:44:55"), Refusal::kNone);
    }
    QueryBuilder& same = query;
    query = std::move(same);
    EXPECT_EQ(query.refusal(), Refusal::kNone);
    ASSERT_EQ(query.pairs(), pairs);
    EXPECT_STREQ(query.id(), "Q");
    EXPECT_STREQ(query.key(0), "NAME");
    EXPECT_STREQ(query.value(0), "Carkit 300");
    EXPECT_EQ(store.ask(query).outcome, Outcome::kMatch) << pairs;
    EXPECT_EQ(store.ask_match_and_range(query).outcome, Outcome::kMatch) << pairs;

    QueryBuilder taken(std::move(query));
    QueryBuilder assigned("R");
    assigned = std::move(taken);
    for (const QueryBuilder* moved : {&query, &taken}) {
      EXPECT_STREQ(moved->id(), "");
      EXPECT_EQ(moved->pairs(), 0);
      EXPECT_EQ(moved->refusal(), Refusal::kMovedFrom);
      for (const Answer answer :
           {store.ask(*moved), store.ask_match_and_range(*moved), store.ask(store.make(*moved))}) {
        EXPECT_EQ(answer.outcome, Outcome::kRefused);
        EXPECT_EQ(answer.refusal, Refusal::kMovedFrom);
      }
    }
    EXPECT_EQ(store.ask(assigned).outcome, Outcome::kMatch) << pairs;
    query = carkit();  // a moved-from builder takes a new query
    EXPECT_EQ(store.ask(query).outcome, Outcome::kMatch);
  }

  Query made = store.make(carkit());
  Query& same_query = made;
  made = std::move(same_query);
  EXPECT_EQ(store.ask(made).outcome, Outcome::kMatch);
  const Query taken_query(std::move(made));
  EXPECT_FALSE(made.made());
  EXPECT_EQ(store.ask(made).refusal, Refusal::kNotMade);
  EXPECT_EQ(store.ask(taken_query).outcome, Outcome::kMatch);

  Store& same_store = store;
  store = std::move(same_store);
  EXPECT_TRUE(store.is_open());
  EXPECT_EQ(store.ask(carkit()).outcome, Outcome::kMatch);
  Store taken_store(std::move(store));
  EXPECT_FALSE(store.is_open());
  EXPECT_EQ(store.ask(carkit()).outcome, Outcome::kStoreClosed);
  EXPECT_EQ(taken_store.ask(carkit()).outcome, Outcome::kMatch);

  Module copy = module;
  Module& same_module = copy;
  copy = std::move(same_module);
  EXPECT_TRUE(copy.loaded());
  const Module taken_module(std::move(copy));
  EXPECT_FALSE(copy.loaded());
  EXPECT_EQ(copy.verbose(), 0);
  EXPECT_EQ(Store().open(copy), Opened::kNoModule);
  EXPECT_TRUE(taken_module.loaded());

  // A reason longer than any string's own buffer, which a plain self-move of std::string loses.
  Loaded failed = Module::load("/nonexistent/directory/of/the/test/libiop_db.so");
  ASSERT_EQ(failed.error, LoadError::kNoLibrary);
  const std::string reason = failed.reason;
  ASSERT_GT(reason.size(), 32u);
  Loaded& same_loaded = failed;
  failed = std::move(same_loaded);
  EXPECT_EQ(failed.reason, reason);
  Loaded loaded = Module::load(IOP_DB_TESTING_LIBRARY);
  ASSERT_EQ(loaded.error, LoadError::kNone);
  Loaded taken_loaded(std::move(loaded));
  EXPECT_EQ(taken_loaded.error, LoadError::kNone);
  EXPECT_TRUE(taken_loaded.module.loaded());
  EXPECT_EQ(loaded.error, LoadError::kNoLibrary);
  EXPECT_EQ(loaded.reason, "moved from");
  EXPECT_FALSE(loaded.module.loaded());
}

}  // namespace
