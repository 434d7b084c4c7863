// What include/iop_db_host.h and docs/host-guide.md promise about refusals and answers, checked
// against the testing build: the repeated-key refusal is exact for every line key without "*"
// (all pairs of keys over a small alphabet, answered by the module), what it cannot cover, the
// product-id pair beside a bound key, and what kStoreClosed answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_kit/kit_names.h"
#include "host_kit/testing_database.h"
#include "iop_db_host.h"
#include "log_capture.h"

namespace {

// Every text of 1 to 3 characters over `alphabet`.
std::vector<std::string> texts_over(const std::vector<std::string>& alphabet) {
  std::vector<std::string> texts;
  for (const std::string& a : alphabet) {
    texts.push_back(a);
    for (const std::string& b : alphabet) {
      texts.push_back(a + b);
      for (const std::string& c : alphabet) texts.push_back(a + b + c);
    }
  }
  return texts;
}

class HostKitPromises : public ::testing::Test {
 protected:
  void TearDown() override {
    store.close();
    database.remove_all();
  }

  void open(const std::string& text) {
    database.create(text);
    ASSERT_EQ(store.open(module), Opened::kOpen);
  }

  iop_db_test::LogCapture log;  // the module's messages, thousands here, kept off the output
  iop_db_test::TestingDatabase database;
  const Module& module = database.module();
  Store store;
};

// For every line key without "*" over A, B, _, - and the Kelvin sign (which folds to k) and every
// query key over A, a, B, k and _, the module says which keys fit which line key; a second key
// is refused exactly when some line key fits both.
TEST_F(HostKitPromises, RepeatedKeyRefusedExactlyWhenOneLineKeyFitsBoth) {
  const std::vector<std::string> line_keys = texts_over({"A", "B", "_", "-", "\xE2\x84\xAA"});
  const std::vector<std::string> keys = texts_over({"A", "a", "B", "k", "_"});
  std::string text;
  for (size_t n = 0; n < line_keys.size(); ++n)
    text += "L" + std::to_string(n) + " " + line_keys[n] + "=v\n";
  open(text);

  std::vector<std::vector<bool>> fits(keys.size(), std::vector<bool>(line_keys.size()));
  for (size_t k = 0; k < keys.size(); ++k) {
    for (size_t n = 0; n < line_keys.size(); ++n) {
      QueryBuilder query("L" + std::to_string(n));
      ASSERT_EQ(query.add(keys[k], "v"), Refusal::kNone) << keys[k];
      const Answer answer = store.ask(query);
      ASSERT_TRUE(answer.outcome == Outcome::kMatch || answer.outcome == Outcome::kNoMatch);
      fits[k][n] = answer.matched();
    }
    log.take();
  }
  int refused = 0;
  for (size_t a = 0; a < keys.size(); ++a) {
    for (size_t b = 0; b < keys.size(); ++b) {
      bool shared = false;
      for (size_t n = 0; n < line_keys.size() && !shared; ++n) shared = fits[a][n] && fits[b][n];
      QueryBuilder query("Q");
      ASSERT_EQ(query.add(keys[a], "1"), Refusal::kNone);
      EXPECT_EQ(query.add(keys[b], "2"), shared ? Refusal::kRepeatedKey : Refusal::kNone)
          << keys[a] << " then " << keys[b];
      refused += shared;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, static_cast<int>(keys.size() * keys.size()));
}

// What no builder can refuse without the database: a line key holding "*" is fit by every key
// that agrees with it up to the "*", so two of them meet its conditions between them.
TEST_F(HostKitPromises, LineKeyWithStarFitsKeysOfOtherNames) {
  open("Q N*=Carkit* ADDRESS=00:11:22:33:44:55\n");
  QueryBuilder query("Q");
  ASSERT_EQ(query.add("NAME", "Carkit 1"), Refusal::kNone);
  ASSERT_EQ(query.add("NOTE", "Carkit 2"), Refusal::kNone);
  EXPECT_EQ(store.ask(query).outcome, Outcome::kMatch);
}

// The range query counts the product id against each bound and a pair of the bound's own key by
// its text, so with both one bound meets two conditions; the builder refuses the pair.
TEST_F(HostKitPromises, ProductIdBesideABoundKeyIsRefused) {
  open("R KEY_START_PROD_ID=100 NAME=Foo*\n");
  const t_db_interface& record = module.record();
  void* query = nullptr;
  ASSERT_EQ(record.db_query_create(0, "R", "KEY_DID_PROD_ID_RANGE", "150", &query), DB_STATUS_OK);
  ASSERT_EQ(record.db_query_add_key(query, "KEY_START_PROD_ID", "100"), DB_STATUS_OK);
  uint16_t result = DB_RESULT_NO_MATCH;
  EXPECT_EQ(record.db_query_execute_match_and_range(0, query, &result), DB_STATUS_OK);
  EXPECT_EQ(result, DB_RESULT_MATCH) << "matched without NAME";
  record.db_query_free(query);

  const struct {
    const char* key;
    Refusal refusal;
  } cases[] = {
      {"KEY_START_PROD_ID", Refusal::kRepeatedKey}, {"key_end_prod_id", Refusal::kRepeatedKey},
      {"KEY_START_PROD_I_", Refusal::kRepeatedKey}, {"KEY-END-PROD-ID", Refusal::kRepeatedKey},
      {"KEY_START_PROD", Refusal::kNone},           {"NAME", Refusal::kNone},
  };
  for (const auto& c : cases) {
    QueryBuilder product_first("R");
    ASSERT_EQ(product_first.add_product_id(150), Refusal::kNone);
    EXPECT_EQ(product_first.add(c.key, "100"), c.refusal) << c.key;
    QueryBuilder key_first("R");
    ASSERT_EQ(key_first.add(c.key, "100"), Refusal::kNone);
    EXPECT_EQ(key_first.add_product_id(150), c.refusal) << c.key;
  }
  // Without the product id a bound key is a key like any other.
  QueryBuilder bounds("R");
  ASSERT_EQ(bounds.add("KEY_START_PROD_ID", "100"), Refusal::kNone);
  ASSERT_EQ(bounds.add("KEY_END_PROD_ID", "200"), Refusal::kNone);
}

// kStoreClosed: a closed Store, and a Query that could not be made because its Store was closed,
// which answers so on any Store, open or not.
TEST_F(HostKitPromises, StoreClosedAnswers) {
  open("Q NAME=Carkit*\n");
  QueryBuilder query("Q");
  ASSERT_EQ(query.add("NAME", "Carkit 300"), Refusal::kNone);
  Store closed;
  const Query unmade = closed.make(query);
  EXPECT_FALSE(unmade.made());
  EXPECT_EQ(closed.ask(query).outcome, Outcome::kStoreClosed);
  EXPECT_EQ(closed.ask(unmade).outcome, Outcome::kStoreClosed);
  EXPECT_EQ(store.ask(unmade).outcome, Outcome::kStoreClosed);
  EXPECT_EQ(store.ask_match_and_range(unmade).outcome, Outcome::kStoreClosed);
  EXPECT_EQ(store.ask(query).outcome, Outcome::kMatch);
}

}  // namespace
