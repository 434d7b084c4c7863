// The commands are quoted so that a POSIX shell runs them as printed, with "--" before the
// operands so that an id or a key that starts with '-' is taken as one.
#include "proof/witness_report.h"

#include <string>

#include "base/display_text.h"
#include "base/query_args.h"
#include "base/shell_word.h"
#include "iop_db.h"

namespace iop_db_tool {

namespace {

// The module's answer to each witness from the file of `db`, loaded once more.
enum Answer { kUnknown, kMatch, kNoMatch };

// Appends exactly one answer for each witness, kUnknown where the slot is empty, so that answers,
// ids and witnesses share one index. ids must be at least as long as witnesses. On false nothing
// has been appended.
bool ask_file(const char* command, LoadedDatabase* db, const std::vector<std::string_view>& ids,
              const std::vector<std::optional<Witness>>& witnesses, std::vector<Answer>* answers) {
  if (!db->reopen(command)) return false;
  for (size_t i = 0; i < witnesses.size(); ++i) {
    Answer answer = kUnknown;
    if (const std::optional<Witness>& w = witnesses[i]) {
      // A string_view need not end in a null byte, so the id is copied to get a C string.
      const std::string id(ids[i]);
      uint16_t result = DB_RESULT_NO_MATCH;
      // A status other than DB_STATUS_OK leaves kUnknown, which keeps a failed query apart from a
      // real NO MATCH.
      if (db->ask(query_record(id.c_str(), w->keys, w->values), w->range, &result) == DB_STATUS_OK)
        answer = result == DB_RESULT_MATCH ? kMatch : kNoMatch;
    }
    answers->push_back(answer);
  }
  db->close();
  return true;
}

std::string witness_command(const char* file, std::string_view id, const Witness& w) {
  std::string command = std::string("iop-db query ") + (w.range ? "--range " : "") + "-- " +
                        shell_word(file) + " " + shell_word(id);
  // Key, "=" and value are joined before quoting, so the shell hands over each pair as one
  // operand.
  for (size_t i = 0; i < w.keys.size(); ++i)
    command += " " + shell_word(w.keys[i] + "=" + w.values[i]);
  return command;
}

}  // namespace

const char* answer_name(bool match) {
  return match ? "MATCH" : "NO MATCH";
}

bool confirm_witnesses(const char* command, LoadedDatabase* old_db, LoadedDatabase* new_db,
                       const std::vector<std::string_view>& ids,
                       std::vector<std::optional<Witness>>* witnesses) {
  std::vector<Answer> old_answers, new_answers;
  // Both files are asked before any witness is changed: when either fails to load, the witnesses
  // stay as the search left them.
  if (!ask_file(command, old_db, ids, *witnesses, &old_answers) ||
      !ask_file(command, new_db, ids, *witnesses, &new_answers))
    return false;
  for (size_t i = 0; i < witnesses->size(); ++i) {
    std::optional<Witness>& w = (*witnesses)[i];
    if (!w) continue;
    // Equal answers show no difference, and an unknown one on either side proves none. Resetting
    // the slot rather than erasing it keeps later indexes in step with ids.
    if (old_answers[i] == kUnknown || new_answers[i] == kUnknown ||
        old_answers[i] == new_answers[i]) {
      fprintf(stderr, "iop-db %s: the module does not confirm the witness for %s; not shown\n",
              command, displayed(ids[i]).c_str());
      w.reset();
      continue;
    }
    // The module's answers replace those that the search's own walk found, so the printed line
    // reports the module.
    w->old_match = old_answers[i] == kMatch;
    w->new_match = new_answers[i] == kMatch;
  }
  return true;
}

void print_witness(FILE* out, WitnessSide old_side, WitnessSide new_side, std::string_view id,
                   const Witness& w) {
  const std::string old_command = witness_command(old_side.file, id, w);
  const std::string new_command = witness_command(new_side.file, id, w);
  fprintf(out, "  witness: %s in %s, %s in %s:\n    %s\n", answer_name(w.old_match), old_side.label,
          answer_name(w.new_match), new_side.label, old_command.c_str());
  // The commands differ only in the file operand, so they are equal when both sides name the same
  // file.
  if (new_command != old_command) fprintf(out, "    %s\n", new_command.c_str());
}

}  // namespace iop_db_tool
