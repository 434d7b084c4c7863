// iop-db query: opens a database file as the module opens its own and asks one question through
// the module's operations, printing the module's messages, the line that decided and the answer.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/display_text.h"
#include "base/exit_status.h"
#include "base/query_args.h"
#include "database/loaded_database.h"
#include "database/module_log.h"
#include "database/scan_walk.h"
#include "iop_db.h"
#include "query/query_command.h"
#include "query/query_help.h"

namespace iop_db_tool {

namespace {

const char kQueryHelp[] =
    "usage: iop-db query [--range] [--trace] FILE ID KEY=VALUE [KEY=VALUE...]\n"
    "\n"
    "Answers one query against the database FILE exactly as the module does, and prints\n"
    "the module's log messages, the number and text of the line that matched, and the\n"
    "answer. Up to five KEY=VALUE pairs; each is split at its first '='. With one pair the\n"
    "query goes through db_query, otherwise through a query record and db_query_execute.\n"
    "\n"
    "  --range   run the record through db_query_execute_match_and_range (a product id\n"
    "            goes in KEY_DID_PROD_ID_RANGE=N)\n"
    "  --trace   switch the module's trace messages on for the query (iop_db_verbose)\n"
    "\n"
    "`iop-db explain` takes the same arguments and tells why each line did or did not match.\n";

}  // namespace

const char* query_help() {
  static const std::string help = query_help_text(kQueryHelp);
  return help.c_str();
}

int query_command(int argc, char** argv) {
  QueryArgs args;
  if (const std::optional<int> done =
          take_query_args("query", query_help(), true, argc, argv, &args))
    return *done;

  show_module_log(stdout);
  LoadedDatabase db(args.file, ModuleMessages::kShown);
  for (const ModuleMessage& m : db.load_messages()) print_module_message(stdout, m);
  if (!db.loaded()) {
    // After the module's messages that explain it, also where both streams are one.
    fflush(stdout);
    db.report_failure("query");
    return kExitUsage;
  }
  // After the load, so that only the query is traced, not the load's own verbose-switch query.
  if (args.trace) iop_db_verbose = 1;

  uint16_t result = DB_RESULT_NO_MATCH;
  const int32_t status = db.ask(args.record(), args.range, &result);
  // The module does not say which line matched; the walk over the same text does.
  std::optional<DbLine> decided;
  if (status == DB_STATUS_OK && result == DB_RESULT_MATCH)
    decided = find_deciding_line(db, args.record(), args.mode());
  db.close();
  if (status != DB_STATUS_OK) {
    fflush(stdout);
    fprintf(stderr, "iop-db query: the query failed (status %d)\n", status);
    return kExitUsage;
  }
  if (decided) printf("line %d: %s\n", decided->number, displayed(decided->text).c_str());
  printf("%s\n", result == DB_RESULT_MATCH ? "MATCH" : "NO MATCH");
  return result == DB_RESULT_MATCH ? kExitMatch : kExitNoMatch;
}

}  // namespace iop_db_tool
