// Command-line arguments of a query. Texts are kept exactly as given: the module does not trim
// or unquote query texts either.
#include "base/query_args.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "base/exit_status.h"
#include "iop_db.h"

namespace iop_db_tool {

// The record borrows its texts: `id` and the strings in both vectors must outlive it and stay
// unchanged, since even growing a vector may move them. Nothing is checked here, so `values` needs
// an entry for each key, and there may be no more keys than the record has slots.
iop_db::t_kvp query_record(const char* id, const std::vector<std::string>& keys,
                           const std::vector<std::string>& values) {
  // Zeroed first, so that slots beyond the given pairs hold null pointers.
  iop_db::t_kvp query = {};
  query.id = const_cast<char*>(id);
  for (size_t i = 0; i < keys.size(); ++i) {
    query.key[i] = const_cast<char*>(keys[i].c_str());
    query.value[i] = const_cast<char*>(values[i].c_str());
  }
  query.nbr_kvp = static_cast<int32_t>(keys.size());
  return query;
}

// "A=1=2" gives key A and value "1=2"; "A=" gives an empty value and "=1" an empty key, both
// accepted. Without a "=" the outputs are left as they were.
bool split_pair(std::string_view pair, std::string* key, std::string* value) {
  const size_t equals = pair.find('=');
  if (equals == pair.npos) return false;
  key->assign(pair.substr(0, equals));
  value->assign(pair.substr(equals + 1));
  return true;
}

iop_db::t_kvp QueryArgs::record() const {
  return query_record(id, keys, values);
}

// The walk starts at argv[0], so the caller passes only what follows the command's name. It stops
// at the first help request or unknown option: "--bad --help" is a usage error, "--help --bad"
// asks for help.
ParseOutcome parse_options(int argc, char** argv,
                           const std::function<bool(std::string_view)>& option,
                           std::vector<const char*>* positional, std::string* problem) {
  bool options = true;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    // `options` is tested first, so after "--" even "-x" or another "--" is positional. An empty
    // argument lands here too.
    if (!options || arg[0] != '-' || arg[1] == '\0') {
      positional->push_back(arg);
    } else if (strcmp(arg, "--") == 0) {
      options = false;
    } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      return ParseOutcome::kHelp;
    } else if (!option(arg)) {
      *problem = std::string("unknown option ") + arg;
      return ParseOutcome::kUsage;
    }
  }
  return ParseOutcome::kRun;
}

namespace {

// Pairs are checked only after the whole walk, so options may stand before, between or after them.
// Each pair adds one key and one value, which keeps the two lists equally long, as query_record
// needs; on a usage error `args` may be partly filled.
ParseOutcome parse_query_args(int argc, char** argv, bool accepts_trace, QueryArgs* args,
                              std::string* problem) {
  std::vector<const char*> positional;
  const ParseOutcome outcome = parse_options(
      argc, argv,
      [&](std::string_view arg) {
        if (arg == "--range")
          args->range = true;
        else if (accepts_trace && arg == "--trace")
          args->trace = true;
        else
          return false;
        return true;
      },
      &positional, problem);
  if (outcome != ParseOutcome::kRun) return outcome;
  // FILE, ID and one pair make three.
  if (positional.size() < 3) {
    *problem = "needs FILE, ID and at least one KEY=VALUE";
    return ParseOutcome::kUsage;
  }
  // Keeps query_record within the record's MAX_KVP slots. The message spells the limit out, so it
  // has to change along with MAX_KVP.
  if (positional.size() > 2 + MAX_KVP) {
    *problem = "at most five KEY=VALUE pairs";
    return ParseOutcome::kUsage;
  }
  args->file = positional[0];
  args->id = positional[1];
  for (size_t i = 2; i < positional.size(); ++i) {
    std::string key, value;
    if (!split_pair(positional[i], &key, &value)) {
      *problem = "each pair must be written KEY=VALUE";
      return ParseOutcome::kUsage;
    }
    args->keys.push_back(std::move(key));
    args->values.push_back(std::move(value));
  }
  return ParseOutcome::kRun;
}

}  // namespace

int usage_error(const char* command, const char* problem, const char* help) {
  fprintf(stderr, "iop-db %s: %s\n\n%s", command, problem, help);
  return kExitUsage;
}

// A status given back means the command is over: 0 after help on stdout, 2 after a usage error on
// stderr. The caller goes on to use `args` only when there is none.
std::optional<int> take_query_args(const char* command, const char* help, bool accepts_trace,
                                   int argc, char** argv, QueryArgs* args) {
  std::string problem;
  switch (parse_query_args(argc, argv, accepts_trace, args, &problem)) {
    case ParseOutcome::kHelp:
      fputs(help, stdout);
      return kExitMatch;
    case ParseOutcome::kUsage:
      return usage_error(command, problem.c_str(), help);
    case ParseOutcome::kRun:
      break;
  }
  return std::nullopt;
}

}  // namespace iop_db_tool
