// iop-db query: opens a database file as the module opens its own and asks one question through
// the module's operations, printing the module's messages and the answer.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "iop_db.h"
#include "module/store.h"
#include "module_log.h"
#include "query/query_calls.h"

namespace iop_db_tool {

// Turns the command-line arguments into a single database query and reports its result both as
// text and as the exit status. Arguments are sorted into options and positionals, counted and
// split into pairs before the database is opened, so a usage error never touches the file. One
// handle then serves the query, sent either directly or through a query record, and is closed
// before the query's status is judged.
const char kQueryHelp[] =
    "usage: iop-db query [--range] FILE ID KEY=VALUE [KEY=VALUE...]\n"
    "\n"
    "Answers one query against the database FILE exactly as the module does, and prints\n"
    "the module's log messages followed by the answer. Up to five KEY=VALUE pairs; each is\n"
    "split at its first '='. With one pair the query goes through db_query, otherwise\n"
    "through a query record and db_query_execute. --range runs the record through\n"
    "db_query_execute_match_and_range (a product id goes in KEY_DID_PROD_ID_RANGE=N).\n"
    "\n"
    "Exit status: 0 match, 1 no match, 2 usage error or a database that cannot be loaded.\n";

namespace {

struct Pair {
  std::string key;
  std::string value;
};

int usage(const char* problem) {
  fprintf(stderr, "iop-db query: %s\n\n%s", problem, kQueryHelp);
  return kExitUsage;
}

}  // namespace

int query_command(int argc, char** argv) {
  bool range = false;
  std::vector<const char*> positional;
  for (int i = 0; i < argc; ++i) {
    // Options are taken at any position, even after the pairs, and --help returns at once, before
    // the positionals are counted.
    if (strcmp(argv[i], "--range") == 0)
      range = true;
    else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
      return fputs(kQueryHelp, stdout), kExitMatch;
    else
      positional.push_back(argv[i]);
  }
  if (positional.size() < 3) return usage("needs FILE, ID and at least one KEY=VALUE");
  if (positional.size() > 2 + MAX_KVP) return usage("at most five KEY=VALUE pairs");

  std::vector<Pair> pairs;
  for (size_t i = 2; i < positional.size(); ++i) {
    const char* equals = strchr(positional[i], '=');
    if (equals == nullptr) return usage("each pair must be written KEY=VALUE");
    // Only the first '=' splits: A=B=C gives key A and value B=C, and K= gives an empty value.
    pairs.push_back({std::string(positional[i], equals), equals + 1});
  }
  const char* file = positional[0];
  const char* id = positional[1];

  show_module_log(stdout);
  uint64_t handle = 0;
  const int32_t open_status = iop_db::db_open_path(&handle, file);
  if (open_status != DB_STATUS_OK) {
    fprintf(stderr, "iop-db query: cannot load %s (status %d)\n", file, open_status);
    return kExitUsage;
  }

  uint16_t result = DB_RESULT_NO_MATCH;
  int32_t status;
  // A range query goes through a record even with one pair, because the range operation takes a
  // record.
  if (pairs.size() == 1 && !range) {
    status = iop_db::db_query(handle, 0, id, pairs[0].key.c_str(), pairs[0].value.c_str(), &result);
  } else {
    void* query = nullptr;
    status = iop_db::db_query_create(0, id, pairs[0].key.c_str(), pairs[0].value.c_str(), &query);
    // Starts at 1 because pair 0 went into the create call; the first failure ends the loop and
    // also skips the execute step.
    for (size_t i = 1; status == DB_STATUS_OK && i < pairs.size(); ++i)
      status = iop_db::db_query_add_key(query, pairs[i].key.c_str(), pairs[i].value.c_str());
    if (status == DB_STATUS_OK)
      status = range ? iop_db::db_query_execute_match_and_range(handle, query, &result)
                     : iop_db::db_query_execute(handle, query, &result);
    // Reached after a failed add or execute too, so the record is freed on those paths as well.
    if (query != nullptr) iop_db::db_query_free(query);
  }
  iop_db::db_close(handle);
  if (status != DB_STATUS_OK) {
    fprintf(stderr, "iop-db query: the query failed (status %d)\n", status);
    return kExitUsage;
  }
  printf("%s\n", result == DB_RESULT_MATCH ? "MATCH" : "NO MATCH");
  return result == DB_RESULT_MATCH ? kExitMatch : kExitNoMatch;
}

}  // namespace iop_db_tool
