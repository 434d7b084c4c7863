// The module's scan against the literal scan: on generated databases and queries full of the
// bytes that the parser and the comparison treat specially, both must give the same result and
// write the same messages in the same order, with tracing off and on, in both scan modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "boundary/query_calls.h"
#include "boundary/store_calls.h"
#include "direct_query.h"
#include "iop_db.h"
#include "literal_scan.h"
#include "log_capture.h"
#include "store/exception_scan.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

using iop_db::ScanMode;
using iop_db::ScanResult;
using iop_db_test::LogMessage;
using Query = iop_db_test::OwnedQuery;

struct Outcome {
  ScanResult result;
  std::vector<LogMessage> messages;
};

std::string describe(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n\n";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string describe(const Query& query) {
  std::string out = describe(query.id);
  for (const auto& [key, value] : query.pairs)
    out += " [" + describe(key) + "]=[" + describe(value) + "]";
  return out;
}

// Loads one text at a time into the store and leaves the flag clear, whatever the text says.
class DifferentialTest : public iop_db_test::StoreFixture {
 protected:
  void load(const std::string& text) {
    while (iop_db::store_is_open()) iop_db::db_close(0);
    open_db(text);
    iop_db_verbose = 0;
  }

  Outcome run(iop_db_test::Scan scan, Query& query, ScanMode mode) {
    const iop_db::t_kvp record = query.record();
    const ScanResult result = iop_db_test::run_locked(scan, &record, mode);
    return {result, log.take()};
  }

  // What an observed scan is told, in order: a combination as (pair, condition, counted) and a
  // counted line as (-1, its offset, 0).
  using Event = std::tuple<int, int64_t, bool>;
  static void note_combination(void* context, int pair, int condition, iop_db::CombinationTest,
                               bool counted, int32_t, int32_t) {
    static_cast<std::vector<Event>*>(context)->emplace_back(pair, condition, counted);
  }
  static void note_line(void* context, uint32_t offset, int) {
    static_cast<std::vector<Event>*>(context)->emplace_back(-1, offset, false);
  }

  Outcome observe(Query& query, ScanMode mode, std::vector<Event>* events) {
    const iop_db::t_kvp record = query.record();
    const iop_db::CountObserver count{note_combination, events};
    const iop_db::ScanObserver observer{&count, note_line, events};
    ScanResult result = ScanResult::kNoMemory;
    EXPECT_TRUE(iop_db::answer_observed(&record, mode, observer, &result));
    return {result, log.take()};
  }

  // Both scans on the loaded text, and the observed one; true when they agree. The observed
  // scan answers and writes as the module's, and is told the same with and without tracing,
  // which walk the text differently.
  bool agree(const std::string& text, Query& query, ScanMode mode, int verbose) {
    iop_db_verbose = verbose;
    const Outcome literal = run(iop_db_test::literal_execute_query, query, mode);
    const Outcome module = run(iop_db::execute_query, query, mode);
    std::vector<Event> events[2];
    const Outcome observed = observe(query, mode, &events[verbose]);
    iop_db_verbose = 1 - verbose;
    observe(query, mode, &events[1 - verbose]);
    iop_db_verbose = 0;
    const std::string where = "database:\n" + describe(text) + "\nquery: " + describe(query) +
                              (mode == ScanMode::kRange ? " (range)" : " (plain)") +
                              (verbose ? " verbose" : "");
    EXPECT_EQ(module.result, literal.result) << where;
    EXPECT_EQ(module.messages, literal.messages) << where;
    EXPECT_EQ(observed.result, module.result) << where;
    EXPECT_EQ(observed.messages, module.messages) << where;
    EXPECT_EQ(events[0], events[1]) << where;
    // Lines are told after their combinations, each at its start, in file order.
    EXPECT_TRUE(events[0].empty() || std::get<0>(events[0].back()) == -1) << where;
    int64_t last = -1;
    for (const auto& [pair, offset, counted] : events[0]) {
      if (pair != -1) continue;
      EXPECT_GT(offset, last) << where;
      EXPECT_TRUE(offset == 0 || text[static_cast<size_t>(offset) - 1] == '\n') << where;
      last = offset;
    }
    return module.result == literal.result && module.messages == literal.messages &&
           observed.result == module.result && events[0] == events[1];
  }
};

// Named cases: where malformed lines stand relative to the first match decides which of their
// messages a query writes.
TEST_F(DifferentialTest, MessagesOfMalformedLinesUpToTheFirstMatch) {
  const std::string text =
      "Q A=1\n"
      "R BAD\n"
      "Q B=2\n"
      "Q C=3 C=3 C=3 C=3 C=3 extra\n"
      "R K==1\n"
      "Q\n"
      "Q D=4\n"
      "S K=\"a=b\"\n";
  load(text);
  std::vector<Query> queries = {
      {"Q", {{"A", "1"}}},  // first line: no message
      {"Q", {{"B", "2"}}},  // after "BAD"
      {"Q", {{"C", "3"}}},  // the over-long line is itself the match
      {"Q", {{"X", "9"}}},  // the line without conditions, after all but the last error
      {"Q", {{"D", "4"}}},  // hidden by that line: the same
      {"R", {{"K", "1"}}},  // no line of R is usable: every error
      {"S", {{"K", "1"}}}, {"T", {{"*", "*"}}},
  };
  for (Query& q : queries)
    for (ScanMode mode : {ScanMode::kPlain, ScanMode::kRange})
      for (int verbose : {0, 1}) agree(text, q, mode, verbose);
}

// The literal build that the load benchmarks compare with stands for the module only if its
// db_open and single-pair query give the same statuses, results, messages and verbose flag.
TEST_F(DifferentialTest, LiteralBuildOpensAndAnswersAsTheModule) {
  const std::string texts[] = {
      "Q A=1\nR BAD\nQ B=2\n",
      "# switch\n__IOPFLAGS __KEY_ENABLE_VERBOSE=1\nQ A=1\nR K==1\n",
      "",
  };
  const std::pair<const char*, const char*> pairs[] = {{"A", "1"}, {"B", "2"}, {"K", "1"}};
  for (const std::string& text : texts) {
    const std::string path = write_file("db", text);
    for (const auto& [key, value] : pairs) {
      struct Run {
        int32_t open_status;
        int32_t verbose;
        int32_t query_status;
        uint16_t result;
        std::vector<LogMessage> messages;
      };
      Run runs[2];
      for (const bool literal : {true, false}) {
        Run& run = runs[literal ? 0 : 1];
        while (iop_db::store_is_open()) iop_db::db_close(0);
        log.take();
        iop_db_verbose = 0;
        uint64_t handle = 0;
        run.open_status = literal ? iop_db_test::literal_db_open(&handle, path.c_str())
                                  : iop_db::db_open_path(&handle, path.c_str());
        run.verbose = iop_db_verbose;
        run.result = 0xBEEF;
        run.query_status = literal ? iop_db_test::literal_db_query("Q", key, value, &run.result)
                                   : iop_db::db_query(handle, 0, "Q", key, value, &run.result);
        run.messages = log.take();
      }
      iop_db_verbose = 0;
      const std::string where = "database:\n" + describe(text) + "\nquery: Q " + key + "=" + value;
      EXPECT_EQ(runs[1].open_status, runs[0].open_status) << where;
      EXPECT_EQ(runs[1].verbose, runs[0].verbose) << where;
      EXPECT_EQ(runs[1].query_status, runs[0].query_status) << where;
      EXPECT_EQ(runs[1].result, runs[0].result) << where;
      EXPECT_EQ(runs[1].messages, runs[0].messages) << where;
    }
  }
}

// Pieces of the generated lines and queries: the parser's special bytes (CR, quotes, "=",
// spaces, comment bytes, NUL), the comparison's (wildcards, escape, "*" in strings, UTF-8 and
// broken UTF-8, the dotted and dotless i beside I and i) and the range keys.
const std::vector<std::string> kIds = {"Q", "Q", "Q1", "q", "\"Q\"", "Q\r", "Q\xC3\xA9", "R"};
const std::vector<std::string> kKeys = {"A",
                                        "a",
                                        "B",
                                        "NAME",
                                        "name",
                                        "K_Y",
                                        "K Y",
                                        "*",
                                        "_",
                                        "\\*",
                                        "\xC3\xA9",
                                        "\xC3\x89",
                                        "\xE2\x84\xAA",
                                        "k",
                                        "KEY_START_PROD_ID",
                                        "key start prod id",
                                        "KEY_END_PROD_ID",
                                        "KEY_DID_PROD_ID_RANGE",
                                        "\xC1\x81",
                                        "\xFF",
                                        "I",
                                        "\xC4\xB0",
                                        "\xC4\xB1"};
const std::vector<std::string> kValues = {
    "1",   "2",        "Car*",     "*",        "a_c",      "abc",          "\\*", "\\\\",
    "x\\", "100",      "200",      "150",      "-5",       "0x10",         "*b",  "*a*a*b",
    "ss",  "\xC3\x9F", "\xC3\xA9", "\xC3\x89", "\xC1\xA1", "\xE2\x84\xAA", "ab*", "Carkit",
    "i",   "I",        "\xC4\xB0", "\xC4\xB1", "\xC4\xB0*"};

class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  std::string text() {
    std::string out;
    const int lines = pick(40) + 1;
    for (int i = 0; i < lines; ++i) {
      out += line();
      const int end = pick(12);
      out += end == 0 ? "\r\n" : end == 1 ? "\n\n" : "\n";
    }
    if (chance(8)) out.pop_back();
    if (chance(10)) out.insert(pick(static_cast<int>(out.size())), 1, '\0');
    return out;
  }

  Query query() {
    Query q;
    const int kind = pick(10);
    q.id = kind < 7 ? from(kIds) : kind == 7 ? "Q " : kind == 8 ? "" : "Z";
    const int pairs = pick(MAX_KVP) + 1;
    for (int i = 0; i < pairs; ++i) {
      std::string key = chance(4) ? "KEY_DID_PROD_ID_RANGE" : from(kKeys);
      std::string value = chance(3) ? std::to_string(pick(300) - 20) : from(kValues);
      q.pairs.emplace_back(key, value);
    }
    return q;
  }

 private:
  int pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
  bool chance(int one_in) { return pick(one_in) == 0; }
  const std::string& from(const std::vector<std::string>& v) {
    return v[pick(static_cast<int>(v.size()))];
  }

  std::string quoted(const std::string& s) {
    switch (pick(8)) {
      case 0:
        return "\"" + s + "\"";
      case 1:
        return "\"\"" + s;
      case 2:
        return s + "\"x";
      default:
        return s;
    }
  }

  std::string condition() {
    switch (pick(24)) {
      case 0:
        return "BCD";  // no "=": rejects the line
      case 1:
        return "B==2";  // two "="
      case 2:
        return "X";  // short: ends the conditions
      case 3:
        return "A=";  // short
      case 4:
        return "=" + from(kValues);  // empty key
      case 5:
        return from(kKeys) + "=";  // empty value
      case 6:
        return "\r";  // only a CR
      case 7:
        return from(kKeys) + "=" + from(kValues) + "\r\r";
      case 8:
        return "K=\"a=b\"";
      case 9:
        return "\"\"=1";
      default:
        return quoted(from(kKeys)) + "=" + quoted(from(kValues));
    }
  }

  std::string line() {
    switch (pick(20)) {
      case 0:
        return "# comment";
      case 1:
        return "-x";
      case 2:
        return "/x=1";
      case 3:
        return "   ";
      case 4:
        return " # note";
      case 5:
        return "\r";
      default:
        break;
    }
    std::string out = chance(6) ? "  " : "";
    out += from(kIds);
    if (chance(12)) out += "\tA=1";
    const int conditions = pick(8);
    for (int i = 0; i < conditions; ++i) out += (chance(5) ? "   " : " ") + condition();
    if (chance(8)) out += " ";
    return out;
  }

  std::mt19937 random_;
};

TEST_F(DifferentialTest, GeneratedDatabasesAndQueries) {
  int disagreements = 0;
  for (uint32_t seed = 1; seed <= 300 && disagreements < 3; ++seed) {
    Generator generate(seed);
    const std::string text = generate.text();
    load(text);
    if (HasFatalFailure()) return;
    for (int i = 0; i < 24 && disagreements < 3; ++i) {
      Query q = generate.query();
      for (ScanMode mode : {ScanMode::kPlain, ScanMode::kRange})
        for (int verbose : {0, 1})
          if (!agree(text, q, mode, verbose)) ++disagreements;
    }
  }
}

// Realistic shape at a larger size, tracing off: many ids with many lines each, so that the
// matches fall deep inside groups and after many error lines.
TEST_F(DifferentialTest, LargerDatabase) {
  std::mt19937 random(7);
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    const int id = static_cast<int>(random() % 40);
    if (random() % 50 == 0) {
      text += "ID" + std::to_string(id) + " BROKEN\n";
      continue;
    }
    text += "ID" + std::to_string(id);
    const int conditions = static_cast<int>(random() % 5) + 1;
    for (int j = 0; j < conditions; ++j)
      text += " K" + std::to_string(j) + "=" + std::to_string(random() % 8) +
              (random() % 4 == 0 ? "*" : "");
    text += "\n";
  }
  load(text);
  int disagreements = 0;
  for (int i = 0; i < 400 && disagreements < 3; ++i) {
    Query q{"ID" + std::to_string(random() % 42), {}};
    const int pairs = static_cast<int>(random() % 5) + 1;
    for (int j = 0; j < pairs; ++j)
      q.pairs.emplace_back("K" + std::to_string(random() % 5), std::to_string(random() % 10));
    for (ScanMode mode : {ScanMode::kPlain, ScanMode::kRange})
      if (!agree(text, q, mode, 0)) ++disagreements;
  }
}

// Many ids of a few lines each, in random order: past some thousands of groups the index's builder
// also fetches what the slots of a batch name before it files the batch, so the last sixth of this
// text (9,504 groups in all) is filed that way. Some lines have no conditions, which closes their
// id, and some are broken.
TEST_F(DifferentialTest, ManyIdsOfAFewLinesEach) {
  std::mt19937 random(11);
  constexpr int kIds = 10000;
  std::vector<int> ids;
  for (int id = 0; id < kIds; ++id)
    for (int n = static_cast<int>(random() % 2) + 2; n > 0; --n) ids.push_back(id);
  std::shuffle(ids.begin(), ids.end(), random);
  std::string text;
  for (const int id : ids) {
    text += "ID" + std::to_string(id);
    const int kind = static_cast<int>(random() % 40);
    if (kind == 0) text += " BROKEN";
    for (int j = kind == 1 ? 0 : static_cast<int>(random() % 3) + 1; j > 0; --j)
      text += " K" + std::to_string(j) + "=" + std::to_string(random() % 4);
    text += "\n";
  }
  load(text);
  int disagreements = 0;
  for (int i = 0; i < 60 && disagreements < 3; ++i) {
    Query q{"ID" + std::to_string(random() % (kIds + 10)), {}};
    for (int j = static_cast<int>(random() % 3) + 1; j > 0; --j)
      q.pairs.emplace_back("K" + std::to_string(j), std::to_string(random() % 4));
    for (ScanMode mode : {ScanMode::kPlain, ScanMode::kRange})
      if (!agree(text, q, mode, 0)) ++disagreements;
  }
}

}  // namespace
