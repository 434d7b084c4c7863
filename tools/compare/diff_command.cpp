// iop-db diff: tells whether an update of a database changes any answer, and for which query
// ids. Ids whose effective lines differ are reported with the lines that differ and, where the
// search finds one, a witness query whose answer the module itself gives differently for the
// two files.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/display_text.h"
#include "base/exit_status.h"
#include "base/json_string.h"
#include "base/query_args.h"
#include "base/text_hash.h"
#include "compare/diff_command.h"
#include "database/loaded_database.h"
#include "iop_db.h"
#include "proof/database_diff.h"
#include "proof/witness_report.h"
#include "proof/witness_search.h"

namespace iop_db_tool {

namespace {

// Compares two database files id by id and reports each query id whose effective lines differ.
// diff_command loads and closes OLD before it loads NEW, derives the changed ids from both, and
// searches each of them for a witness under one shared budget. The witnesses found are then put to
// the module together, and only after that does printing start, through print_text or print_json.
// Until then the findings wait in Report values, which point into the list of changes and so
// depend on it staying in place.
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
    "Lines of the same text are printed once, with their number: \"- 2500 x OLD:1: ...\".\n"
    "Lines that differ may still answer alike; then no witness is found. The search is\n"
    "bounded by counted work, not time; where a bound stops it first, it says so. A witness\n"
    "is shown as the two iop-db query commands that ask it of each file, quoted so that a\n"
    "POSIX shell runs them as printed.\n"
    "\n"
    "  --format=text   the default\n"
    "  --format=json   a JSON array, one object per changed id: id, old_lines, new_lines\n"
    "                  (line numbers), witness (null, or range, pairs, old, new and\n"
    "                  query: the id and pairs exactly, a text that is not UTF-8 given as\n"
    "                  {\"hex\": ...}), candidates and search_stopped; the summary goes to\n"
    "                  stderr\n"
    "\n"
    "Exit status: 0 no id's effective lines differ, so no answer can change; 1 some do;\n"
    "2 usage error or a database that cannot be loaded.\n";

}  // namespace

const char* diff_help() {
  return kDiffHelp;
}

namespace {

struct Report {
  // Not owned: points into the vector of changes in diff_command, which must outlive the reports
  // and must not grow while they exist.
  const IdChange* change;
  std::optional<Witness> witness;  // once verified by the module
  int candidates;                  // that the search asked
  bool stopped;                    // the search ran out of budget without a witness
};

int usage(const char* problem) {
  return usage_error("diff", problem, kDiffHelp);
}

std::string pair_text(const Witness& w, size_t i) {
  return w.keys[i] + "=" + w.values[i];
}

// Lines of the same text are shown once, where the first of them stands, with their number.
void print_lines(const char* mark, const char* file,
                 const std::vector<const EffectiveLine*>& lines) {
  std::unordered_map<std::string_view, size_t, TextHash> copies;
  for (const EffectiveLine* line : lines) ++copies[line->line.text];
  for (const EffectiveLine* line : lines) {
    size_t& n = copies[line->line.text];
    if (n == 0) continue;  // shown with the first of its copies
    const std::string count = n > 1 ? std::to_string(n) + " x " : "";
    printf("  %s %s%s:%d: %s\n", mark, count.c_str(), file, line->line.number,
           displayed(line->line.text).c_str());
    // Zero marks the text as printed; n is a reference into the map, so the later copies see it.
    n = 0;
  }
}

// The witness is tested first, so the headline about a stopped search appears only for an id that
// has none.
void print_text(const char* old_file, const char* new_file, const Report& r) {
  if (r.witness)
    printf("query id %s: an answer changes\n", displayed(r.change->id).c_str());
  else if (r.stopped)
    printf("query id %s: the lines differ; the witness search stopped after %s\n",
           displayed(r.change->id).c_str(), count_of(r.candidates, "candidate").c_str());
  else
    printf("query id %s: the lines differ, but no witness was found\n",
           displayed(r.change->id).c_str());
  print_lines("-", old_file, r.change->old_only);
  print_lines("+", new_file, r.change->new_only);
  if (r.witness)
    print_witness(stdout, {old_file, old_file}, {new_file, new_file}, r.change->id, *r.witness);
}

std::string json_numbers(const std::vector<const EffectiveLine*>& lines) {
  std::string out = "[";
  for (size_t i = 0; i < lines.size(); ++i)
    out += (i > 0 ? ", " : "") + std::to_string(lines[i]->line.number);
  return out + "]";
}

// Writes one array element without a newline after it. The separating comma comes before each
// element but the first, so the caller has to print the brackets and the last newline.
void print_json(const Report& r, bool first) {
  std::string witness = "null";
  if (r.witness) {
    const Witness& w = *r.witness;
    std::string pairs;
    for (size_t i = 0; i < w.keys.size(); ++i)
      pairs += (i > 0 ? ", " : "") + json_string(pair_text(w, i));
    // The pairs are given twice: above as readable KEY=VALUE strings, and here with key and value
    // apart, through json_bytes, so that bytes that are not UTF-8 are kept. The array and object
    // opened here are closed by the "]}}" that ends the witness.
    std::string query = "{\"id\": " + json_bytes(r.change->id) + ", \"pairs\": [";
    for (size_t i = 0; i < w.keys.size(); ++i)
      query += std::string(i > 0 ? ", " : "") + "{\"key\": " + json_bytes(w.keys[i]) +
               ", \"value\": " + json_bytes(w.values[i]) + "}";
    witness = std::string("{\"range\": ") + (w.range ? "true" : "false") + ", \"pairs\": [" +
              pairs + "], \"old\": \"" + answer_name(w.old_match) + "\", \"new\": \"" +
              answer_name(w.new_match) + "\", \"query\": " + query + "]}}";
  }
  printf(
      "%s\n  {\"id\": %s, \"old_lines\": %s, \"new_lines\": %s, \"witness\": %s, "
      "\"candidates\": %d, \"search_stopped\": %s}",
      first ? "" : ",", json_string(r.change->id).c_str(), json_numbers(r.change->old_only).c_str(),
      json_numbers(r.change->new_only).c_str(), witness.c_str(), r.candidates,
      r.stopped ? "true" : "false");
}

}  // namespace

int diff_command(int argc, char** argv) {
  // When --format is given more than once, the last one wins.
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
  // Closed before NEW is opened, yet old_db stays in use: the comparison, the search and the
  // confirmation below all still take it.
  old_db.close();
  LoadedDatabase new_db(new_file, ModuleMessages::kDropped);
  if (!new_db.loaded()) return new_db.report_failure("diff"), kExitUsage;
  new_db.close();
  const std::vector<IdChange> changes = changed_ids(old_db, new_db);

  std::vector<Report> reports;
  bool any_witness = false;
  // One budget for all ids, not one each, so a costly id early in the list can leave less for
  // those after it.
  SearchBudget budget{kDiffSearchSteps};
  // Bound by reference because each report keeps the address of its change; a copy made by the
  // loop would be gone after its turn.
  for (const IdChange& change : changes) {
    SearchOutcome found = find_witness(change, old_db, new_db, &budget);
    reports.push_back({&change, std::move(found.witness), found.candidates, found.stopped});
    any_witness = any_witness || reports.back().witness.has_value();
  }
  // A witness is shown only once the module, asked of both files, has answered it differently.
  if (any_witness) {
    std::vector<std::string_view> ids;
    std::vector<std::optional<Witness>> witnesses;
    // An id without a witness adds an empty entry too, so that index i means the same id in
    // reports, ids and witnesses when the results are moved back.
    for (Report& r : reports) {
      ids.push_back(r.change->id);
      witnesses.push_back(std::move(r.witness));
    }
    // A failure here returns before anything is written to stdout, so no half-finished JSON array
    // is left there.
    if (!confirm_witnesses("diff", &old_db, &new_db, ids, &witnesses)) return kExitUsage;
    for (size_t i = 0; i < reports.size(); ++i) reports[i].witness = std::move(witnesses[i]);
  }

  // Counted from the reports as they stand after confirmation, not from what the search first
  // found.
  size_t proven = 0, stopped = 0;
  if (json) printf("[");
  for (size_t i = 0; i < reports.size(); ++i) {
    if (json)
      print_json(reports[i], i == 0);
    else
      print_text(old_file, new_file, reports[i]);
    if (reports[i].witness) ++proven;
    if (reports[i].stopped) ++stopped;
  }
  // With no reports the output is "[]" on one line; otherwise the bracket goes on its own line
  // after the last element.
  if (json) printf("%s]\n", reports.empty() ? "" : "\n");
  // In JSON form the summary goes to stderr, so that stdout holds the array alone and can be
  // parsed as it is.
  FILE* summary = json ? stderr : stdout;
  // Ids whose search stopped are also among those without a witness: 5 reports with 2 witnesses
  // and 1 stopped search give 2 with a changed answer, 3 without a witness, and a note for 1.
  if (reports.empty())
    fprintf(summary, "no answer can change: every query id has the same effective lines\n");
  else
    fprintf(
        summary, "%s %s: %zu with an answer that changes, %zu without a witness%s\n",
        count_of(reports.size(), "query id").c_str(), reports.size() == 1 ? "differs" : "differ",
        proven, reports.size() - proven,
        stopped > 0 ? ("; the witness search stopped for " + std::to_string(stopped)).c_str() : "");
  // Differing lines are enough for the findings status, even when no witness was found for any id.
  return reports.empty() ? kExitClean : kExitFindings;
}

}  // namespace iop_db_tool
