// The property that check --fix keeps every answer: a text fixed by the command in-process, and
// its first round proven alone with only its fixes labelled safe made, both asked a pool of
// queries built from every id of the texts, through the module, against the text as it was.
// Shared by the seeded differential and its libFuzzer target.
#ifndef IOP_DB_TESTS_TOOLS_FIX_CHECK_H
#define IOP_DB_TESTS_TOOLS_FIX_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fix_check {

struct Totals {
  size_t fixes_made = 0;        // by check --fix, over all its rounds
  size_t first_round_safe = 0;  // fixes labelled safe by the first round's proof
  size_t queries = 0;           // asked of each side
};

// A seeded dirty database: a few lines that mix, on single lines, what the fixes meet.
std::string dirty_database(uint64_t seed);

// A private folder for the files of the checks; removed with the object.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ready() const { return !dir_.empty(); }
  // False, after printing the texts and the query, when a fixed text answers a query of the pool
  // otherwise than `text`.
  bool check(const std::string& text, Totals* totals);

 private:
  std::string dir_;
};

}  // namespace fix_check

#endif
