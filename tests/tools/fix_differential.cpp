// The differential of check --fix: seeded dirty databases, each fixed by the command itself (in
// this process, on a file of its own), and then a pool of queries built from every id of both
// texts asked through the module of the text before and after: no answer may change, since
// check --fix makes only fixes labelled safe. Each database's first round is also proven alone
// and only its fixes labelled safe made, so that a label is checked even where later rounds would
// hide it. The generator mixes on single lines what the fixes meet: byte-order marks, CRs and
// CRLFs, look-alike spaces, tabs, quotes, hex and padded range bounds, short and stray tokens,
// invalid UTF-8, '*', '\', the verbose switch, comments, NULs.
//
//   iop_db_fix_differential [DATABASES [FIRST_SEED]]
//
// Prints the figures; exits with 1 on the first database whose answers change, after printing
// it and the query, and the seed that makes it again.
#include "fix_check.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const long databases = argc > 1 ? strtol(argv[1], nullptr, 10) : 2000;
  const long first = argc > 2 ? strtol(argv[2], nullptr, 10) : 1;
  fix_check::Totals totals;
  fix_check::Session session;
  if (!session.ready()) return 2;
  for (long seed = first; seed < first + databases; ++seed) {
    const std::string text = fix_check::dirty_database(static_cast<uint64_t>(seed));
    if (!session.check(text, &totals)) {
      fprintf(stderr, "fix differential: seed %ld changes an answer\n", seed);
      return 1;
    }
  }
  printf(
      "fix differential: %ld databases, %zu fixes made by check --fix and %zu labelled safe in "
      "first rounds, %zu queries asked of each side: no answer changed\n",
      databases, totals.fixes_made, totals.first_round_safe, totals.queries);
  printf("%ld passed, 0 failed\n", databases);
  return 0;
}
