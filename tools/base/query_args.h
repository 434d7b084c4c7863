// The arguments that query and explain share, [--range] FILE ID KEY=VALUE..., the query
// record they describe, and the option loop every subcommand runs.
#ifndef IOP_DB_TOOLS_BASE_QUERY_ARGS_H
#define IOP_DB_TOOLS_BASE_QUERY_ARGS_H

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/kvp.h"
#include "text/line_count.h"

namespace iop_db_tool {

struct QueryArgs {
  const char* file = nullptr;
  const char* id = nullptr;
  std::vector<std::string> keys;
  std::vector<std::string> values;
  bool range = false;  // --range: the match-and-range scan
  bool trace = false;  // --trace, where the command accepts it

  iop_db::ScanMode mode() const {
    return range ? iop_db::ScanMode::kRange : iop_db::ScanMode::kPlain;
  }
  // A query shaped as the module's records are; its texts point into this object.
  iop_db::t_kvp record() const;
};

// A query shaped as the module's records are; its texts point into the arguments.
iop_db::t_kvp query_record(const char* id, const std::vector<std::string>& keys,
                           const std::vector<std::string>& values);

// Splits KEY=VALUE at its first "=", as every tool takes a pair; false when there is none.
bool split_pair(std::string_view pair, std::string* key, std::string* value);

enum class ParseOutcome { kRun, kHelp, kUsage };

// Walks the arguments: "--" ends the options, "--help" or "-h" asks for help, `option` takes
// the command's own options (false: not one of them), any other "-..." is unknown and the rest
// (a lone "-" too) goes to `positional`. On kUsage, `problem` says why.
ParseOutcome parse_options(int argc, char** argv,
                           const std::function<bool(std::string_view)>& option,
                           std::vector<const char*>* positional, std::string* problem);

// Says on stderr why the arguments of `command` do not do, followed by its `help`: the exit status
// of a usage error.
int usage_error(const char* command, const char* problem, const char* help);

// The arguments of `command` ("query" or "explain", with --trace where `accepts_trace`), each
// pair split at its first "=". Asked for help, it prints `help` and gives the exit status; on a
// usage error it says why on stderr, followed by `help`, and gives the exit status; otherwise it
// gives none and `args` holds the arguments.
std::optional<int> take_query_args(const char* command, const char* help, bool accepts_trace,
                                   int argc, char** argv, QueryArgs* args);

}  // namespace iop_db_tool

#endif
