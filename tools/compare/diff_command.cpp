// iop-db diff: tells whether an update of a database changes any answer, and for which query
// ids. Ids whose effective lines differ are reported with the lines that differ and, where the
// search finds one, a witness query whose answer the module itself gives differently for the
// two files.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/display_text.h"
#include "cli/json_string.h"
#include "cli/query_args.h"
#include "compare/database_diff.h"
#include "compare/witness_search.h"
#include "database/loaded_database.h"
#include "iop_db.h"

namespace iop_db_tool {

namespace {

const char kDiffHelp[] =
    "usage: iop-db diff [--format=text|json] OLD NEW\n"
    "\n"
    "Tells whether the database NEW gives any query an answer other than OLD gives, and for\n"
    "which query ids. Two files answer every query of an id alike when the id's effective\n"
    "lines are alike: the conditions as the parser takes them, keys and values compared\n"
    "case-folded as the comparison folds them, in any order, and only the lines a scan can\n"
    "reach. Comments, blank lines, rejected lines, the order of ids, of lines within an id\n"
    "and of conditions within a line change no answer (the order of lines does change which\n"
    "line is the first to match). For each id whose effective lines differ it prints the\n"
    "lines only in OLD (-) and only in NEW (+) and, where one is found, a witness: a query\n"
    "built from those lines that the module, asked of both files, answers differently.\n"
    "Lines that differ may still answer alike; then no witness is found.\n"
    "\n"
    "  --format=text   the default\n"
    "  --format=json   a JSON array, one object per changed id: id, old_lines, new_lines\n"
    "                  (line numbers) and witness (null, or range, pairs, old and new); the\n"
    "                  summary goes to stderr\n"
    "\n"
    "Exit status: 0 no id's effective lines differ, so no answer can change; 1 some do;\n"
    "2 usage error or a database that cannot be loaded.\n";

}  // namespace

const char* diff_help() {
  return kDiffHelp;
}

namespace {

struct Report {
  const IdChange* change;
  std::optional<Witness> witness;  // once verified by the module
};

int usage(const char* problem) {
  fprintf(stderr, "iop-db diff: %s\n\n%s", problem, kDiffHelp);
  return kExitUsage;
}

// The module's answer to each witness from the file of `db`, loaded once more: kMatch, kNoMatch,
// or kUnknown where there is no witness or the query failed.
enum Answer { kUnknown, kMatch, kNoMatch };

bool ask_file(LoadedDatabase* db, const std::vector<Report>& reports,
              std::vector<Answer>* answers) {
  if (!db->reopen("diff")) return false;
  for (const Report& r : reports) {
    Answer answer = kUnknown;
    if (r.witness) {
      const std::string id(r.change->id);
      uint16_t result = DB_RESULT_NO_MATCH;
      if (db->ask(query_record(id.c_str(), r.witness->keys, r.witness->values), r.witness->range,
                  &result) == DB_STATUS_OK)
        answer = result == DB_RESULT_MATCH ? kMatch : kNoMatch;
    }
    answers->push_back(answer);
  }
  db->close();
  return true;
}

const char* answer_name(bool match) {
  return match ? "MATCH" : "NO MATCH";
}

std::string pair_text(const Witness& w, size_t i) {
  return w.keys[i] + "=" + w.values[i];
}

void print_lines(const char* mark, const char* file,
                 const std::vector<const EffectiveLine*>& lines) {
  for (const EffectiveLine* line : lines)
    printf("  %s %s:%d: %s\n", mark, file, line->line.number, displayed(line->line.text).c_str());
}

void print_text(const char* old_file, const char* new_file, const Report& r) {
  printf("query id %s: %s\n", displayed(r.change->id).c_str(),
         r.witness ? "an answer changes" : "the lines differ, but no witness was found");
  print_lines("-", old_file, r.change->old_only);
  print_lines("+", new_file, r.change->new_only);
  if (!r.witness) return;
  const Witness& w = *r.witness;
  std::string pairs;
  for (size_t i = 0; i < w.keys.size(); ++i) {
    const std::string pair = pair_text(w, i);
    pairs += " " + (pair.find(' ') == pair.npos ? displayed(pair) : quoted(pair));
  }
  printf("  witness:%s %s%s: %s in %s, %s in %s\n", w.range ? " --range" : "",
         displayed(r.change->id).c_str(), pairs.c_str(), answer_name(w.old_match), old_file,
         answer_name(w.new_match), new_file);
}

std::string json_numbers(const std::vector<const EffectiveLine*>& lines) {
  std::string out = "[";
  for (size_t i = 0; i < lines.size(); ++i)
    out += (i > 0 ? ", " : "") + std::to_string(lines[i]->line.number);
  return out + "]";
}

void print_json(const Report& r, bool first) {
  std::string witness = "null";
  if (r.witness) {
    const Witness& w = *r.witness;
    std::string pairs;
    for (size_t i = 0; i < w.keys.size(); ++i)
      pairs += (i > 0 ? ", " : "") + json_string(pair_text(w, i));
    witness = std::string("{\"range\": ") + (w.range ? "true" : "false") + ", \"pairs\": [" +
              pairs + "], \"old\": \"" + answer_name(w.old_match) + "\", \"new\": \"" +
              answer_name(w.new_match) + "\"}";
  }
  printf("%s\n  {\"id\": %s, \"old_lines\": %s, \"new_lines\": %s, \"witness\": %s}",
         first ? "" : ",", json_string(r.change->id).c_str(),
         json_numbers(r.change->old_only).c_str(), json_numbers(r.change->new_only).c_str(),
         witness.c_str());
}

}  // namespace

int diff_command(int argc, char** argv) {
  bool json = false;
  std::vector<const char*> files;
  std::string problem;
  const ParseOutcome outcome = parse_options(
      argc, argv,
      [&](std::string_view arg) {
        if (arg == "--format=json")
          json = true;
        else if (arg == "--format=text")
          json = false;
        else
          return false;
        return true;
      },
      &files, &problem);
  if (outcome == ParseOutcome::kHelp) return fputs(kDiffHelp, stdout), kExitClean;
  if (outcome == ParseOutcome::kUsage) return usage(problem.c_str());
  if (files.size() != 2) return usage("needs the two databases OLD and NEW");
  const char* old_file = files[0];
  const char* new_file = files[1];

  // The process has one store, so the files are loaded one after the other.
  LoadedDatabase old_db(old_file, ModuleMessages::kDropped);
  if (!old_db.loaded()) return old_db.report_failure("diff"), kExitUsage;
  old_db.close();
  LoadedDatabase new_db(new_file, ModuleMessages::kDropped);
  if (!new_db.loaded()) return new_db.report_failure("diff"), kExitUsage;
  new_db.close();
  const std::vector<IdChange> changes = changed_ids(old_db, new_db);

  std::vector<Report> reports;
  bool any_witness = false;
  for (const IdChange& change : changes) {
    reports.push_back({&change, find_witness(change, old_db, new_db)});
    any_witness = any_witness || reports.back().witness.has_value();
  }
  // A witness is shown only once the module, asked of both files, has answered it differently.
  if (any_witness) {
    std::vector<Answer> old_answers, new_answers;
    if (!ask_file(&old_db, reports, &old_answers) || !ask_file(&new_db, reports, &new_answers))
      return kExitUsage;
    for (size_t i = 0; i < reports.size(); ++i) {
      std::optional<Witness>& w = reports[i].witness;
      if (!w) continue;
      if (old_answers[i] == kUnknown || new_answers[i] == kUnknown ||
          old_answers[i] == new_answers[i]) {
        fprintf(stderr, "iop-db diff: the module does not confirm the witness for %s; not shown\n",
                displayed(reports[i].change->id).c_str());
        w.reset();
        continue;
      }
      w->old_match = old_answers[i] == kMatch;
      w->new_match = new_answers[i] == kMatch;
    }
  }

  size_t proven = 0;
  if (json) printf("[");
  for (size_t i = 0; i < reports.size(); ++i) {
    if (json)
      print_json(reports[i], i == 0);
    else
      print_text(old_file, new_file, reports[i]);
    if (reports[i].witness) ++proven;
  }
  if (json) printf("%s]\n", reports.empty() ? "" : "\n");
  FILE* summary = json ? stderr : stdout;
  if (reports.empty())
    fprintf(summary, "no answer can change: every query id has the same effective lines\n");
  else
    fprintf(summary, "%s %s: %zu with an answer that changes, %zu without a witness\n",
            count_of(reports.size(), "query id").c_str(),
            reports.size() == 1 ? "differs" : "differ", proven, reports.size() - proven);
  return reports.empty() ? kExitClean : kExitFindings;
}

}  // namespace iop_db_tool
