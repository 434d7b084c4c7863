// A fix changes the lines it edits and no other, so it can change the answers of the query ids of
// those lines alone, before and after it: an id's answers depend on its own lines only. Fixes
// whose ids meet are proven together, and every other group of fixes stands or falls alone. The
// proof loads, through the module, the lines of those ids as they stand and as the fixes leave
// them (each side a file of its own, small even when the database is large), and compares them as
// diff compares two databases; where an id's effective lines differ, diff's witness search looks
// for a query whose answer the module gives differently.
#include "check/fix_proof.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "check/scratch_file.h"
#include "check/text_patch.h"
#include "cli/display_text.h"
#include "compare/database_diff.h"
#include "compare/witness_report.h"
#include "database/db_line.h"
#include "database/loaded_database.h"

namespace iop_db_tool {

namespace {

// The module's text ends at its first NUL.
std::string_view module_text(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

// Calls `visit` with each line of `text` as the scans cut it (at LFs, empty lines left out),
// parsed.
template <typename Visit>
void each_parsed_line(std::string_view text, Visit visit) {
  std::string copy;
  for (size_t at = 0; at < text.size();) {
    const size_t lf = text.find('\n', at);
    const size_t end = lf == text.npos ? text.size() : lf;
    if (end > at) {
      DbLine line{0, text.substr(at, end - at), false, {}, {}};
      copy.assign(line.text);
      parse_db_line(&line, copy.data());
      visit(line);
    }
    at = end + 1;
  }
}

// The lines of `text` whose query ids are in `ids`, in file order, each ending in an LF.
std::string lines_of_ids(std::string_view text, const std::unordered_set<std::string>& ids) {
  std::string out;
  each_parsed_line(module_text(text), [&](const DbLine& line) {
    if (line.usable && ids.count(line.record.id) != 0) {
      out.append(line.text);
      out += '\n';
    }
  });
  return out;
}

std::vector<TextEdit> edits_of(const FoundFix& f) {
  std::vector<TextEdit> edits;
  for (const Edit& e : f.fix.edits) edits.push_back({f.start + e.offset, e.length, e.text});
  return edits;
}

// The ids of the usable lines of the fix's line, as it stands and as the fix leaves it.
std::vector<std::string> ids_touched(std::string_view text, const FoundFix& f) {
  const size_t lf = text.find('\n', f.start);
  const std::string_view before =
      text.substr(f.start, (lf == text.npos ? text.size() : lf + 1) - f.start);
  std::vector<TextEdit> local = edits_of(f);
  for (TextEdit& e : local) e.offset -= f.start;
  const std::string after = apply_edits(before, local);
  std::vector<std::string> ids;
  for (const std::string_view side : {before, std::string_view(after)})
    each_parsed_line(side, [&](const DbLine& line) {
      if (line.usable) ids.emplace_back(line.record.id);
    });
  return ids;
}

// Which fixes can be made together: none whose edits overlap or start at the same byte as one
// taken before it.
std::vector<bool> non_overlapping(const std::vector<FoundFix>& fixes) {
  std::map<uint64_t, uint64_t> taken;  // begin -> end
  std::vector<bool> ok(fixes.size(), false);
  for (size_t i = 0; i < fixes.size(); ++i) {
    const std::vector<TextEdit> edits = edits_of(fixes[i]);
    bool clash = false;
    for (const TextEdit& e : edits) {
      const uint64_t end = e.offset + e.length;
      auto next = taken.lower_bound(e.offset);
      if (next != taken.end() && (next->first < end || next->first == e.offset)) clash = true;
      if (next != taken.begin() && std::prev(next)->second > e.offset) clash = true;
    }
    if (clash) continue;
    ok[i] = true;
    for (const TextEdit& e : edits) taken[e.offset] = e.offset + e.length;
  }
  return ok;
}

}  // namespace

std::vector<TextEdit> chosen_edits(const std::vector<FoundFix>& fixes,
                                   const std::vector<bool>& chosen) {
  std::vector<TextEdit> edits;
  for (size_t i = 0; i < fixes.size(); ++i)
    if (chosen[i])
      for (const TextEdit& e : edits_of(fixes[i])) edits.push_back(e);
  std::sort(edits.begin(), edits.end(),
            [](const TextEdit& a, const TextEdit& b) { return a.offset < b.offset; });
  return edits;
}

std::string fixed_text(std::string_view text, const std::vector<FoundFix>& fixes,
                       const std::vector<bool>& chosen) {
  return apply_edits(text, chosen_edits(fixes, chosen));
}

namespace {

// Proves the fixes `taken` together, each group of them by its ids; the others get no proof.
// `group_size` is, for each fix proven, the number of fixes in its group.
bool prove_together(std::string_view text, const std::vector<FoundFix>& fixes,
                    const std::vector<bool>& taken, std::vector<std::optional<Proof>>* proofs,
                    std::vector<size_t>* group_size, std::string* problem) {
  // Groups of fixes by the ids they touch, as a union-find over the ids.
  std::unordered_map<std::string, size_t> id_index;
  std::vector<size_t> parent;
  const auto find = [&parent](size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  std::vector<std::vector<size_t>> fix_ids(fixes.size());
  for (size_t i = 0; i < fixes.size(); ++i) {
    if (!taken[i]) continue;
    for (const std::string& id : ids_touched(text, fixes[i])) {
      const auto [it, added] = id_index.emplace(id, parent.size());
      if (added) parent.push_back(parent.size());
      fix_ids[i].push_back(it->second);
    }
    for (size_t k = 1; k < fix_ids[i].size(); ++k)
      parent[find(fix_ids[i][k])] = find(fix_ids[i][0]);
  }

  // The search's outcome for each id whose lines differ, its witness as the module confirmed it.
  std::unordered_map<std::string, SearchOutcome> changed;
  if (!id_index.empty()) {
    std::unordered_set<std::string> ids;
    for (const auto& entry : id_index) ids.insert(entry.first);
    ScratchFile as_is, as_fixed;
    if (!as_is.create(lines_of_ids(text, ids), problem) ||
        !as_fixed.create(lines_of_ids(fixed_text(text, fixes, taken), ids), problem))
      return false;
    LoadedDatabase old_db(as_is.path(), ModuleMessages::kDropped);
    old_db.close();
    LoadedDatabase new_db(as_fixed.path(), ModuleMessages::kDropped);
    new_db.close();
    if (!old_db.loaded() || !new_db.loaded()) {
      *problem = "the module does not load the lines to compare: " +
                 (old_db.loaded() ? new_db.reason() : old_db.reason());
      return false;
    }
    const std::vector<IdChange> changes = changed_ids(old_db, new_db);
    std::vector<std::string_view> change_ids;
    std::vector<std::optional<Witness>> witnesses;
    std::vector<SearchOutcome> outcomes;
    SearchBudget budget{kDiffSearchSteps};
    for (const IdChange& change : changes) {
      outcomes.push_back(find_witness(change, old_db, new_db, &budget));
      change_ids.push_back(change.id);
      witnesses.push_back(outcomes.back().witness);
    }
    if (std::any_of(witnesses.begin(), witnesses.end(), [](const auto& w) { return w; }) &&
        !confirm_witnesses("check", &old_db, &new_db, change_ids, &witnesses)) {
      *problem = "the module does not load the lines to compare again";
      return false;
    }
    for (size_t c = 0; c < changes.size(); ++c) {
      outcomes[c].witness = witnesses[c];
      changed[std::string(change_ids[c])] = outcomes[c];
    }
  }

  // Each group's outcome from its ids: a confirmed witness makes it unsafe, a change without one
  // leaves it undecided.
  std::vector<std::string> id_names(id_index.size());
  for (const auto& entry : id_index) id_names[entry.second] = entry.first;
  std::unordered_map<size_t, Proof> group_proofs;
  for (size_t x = 0; x < id_names.size(); ++x) {
    Proof& proof = group_proofs.try_emplace(find(x), Proof{Label::kSafe, {}, {}}).first->second;
    const auto it = changed.find(id_names[x]);
    if (it == changed.end()) continue;
    const SearchOutcome& outcome = it->second;
    if (outcome.witness) {
      proof.label = Label::kUnsafe;
      proof.witnesses.push_back({id_names[x], *outcome.witness});
    } else if (proof.label == Label::kSafe) {
      proof.label = Label::kUndecided;
      proof.undecided = outcome.stopped ? "the witness search stopped after " +
                                              count_of(outcome.candidates, "candidate")
                                        : "the lines differ, but no witness was found";
    }
  }
  proofs->assign(fixes.size(), std::nullopt);
  group_size->assign(fixes.size(), 1);
  std::unordered_map<size_t, size_t> sizes;
  for (size_t i = 0; i < fixes.size(); ++i)
    if (taken[i] && !fix_ids[i].empty()) ++sizes[find(fix_ids[i][0])];
  for (size_t i = 0; i < fixes.size(); ++i) {
    if (!taken[i]) continue;
    if (!fix_ids[i].empty()) (*group_size)[i] = sizes[find(fix_ids[i][0])];
    (*proofs)[i] =
        fix_ids[i].empty() ? Proof{Label::kSafe, {}, {}} : group_proofs.at(find(fix_ids[i][0]));
  }
  return true;
}

}  // namespace

// A group that is not safe as a whole may hold fixes that are: each fix of such a group is proven
// alone, and every fix then safe is proven once more with the others, since two fixes that each
// keep the answers need not keep them both (one may remove the line that makes the other's change
// harmless). What fails that last proof is left undecided, so the fixes made are those proven
// together.
bool prove_fixes(std::string_view full_text, const std::vector<FoundFix>& full_fixes,
                 std::vector<std::optional<Proof>>* proofs, std::string* problem) {
  const std::vector<bool> taken = non_overlapping(full_fixes);
  // The proofs need the lines that bear on the ids the fixes touch and nothing else: the text
  // is cut down to those, once, and the fixes moved with their lines.
  std::unordered_set<std::string> ids;
  std::unordered_set<uint64_t> touched;
  for (size_t i = 0; i < full_fixes.size(); ++i) {
    if (!taken[i]) continue;
    touched.insert(full_fixes[i].start);
    for (std::string& id : ids_touched(full_text, full_fixes[i])) ids.insert(std::move(id));
  }
  std::string text;
  std::unordered_map<uint64_t, uint64_t> moved;  // a touched line's start -> its start in text
  const std::string_view loaded = module_text(full_text);
  each_parsed_line(loaded, [&](const DbLine& line) {
    const uint64_t start = static_cast<uint64_t>(line.text.data() - loaded.data());
    if (touched.count(start) != 0) {
      moved[start] = text.size();
    } else if (!line.usable || ids.count(line.record.id) == 0) {
      return;
    }
    text.append(line.text);
    text += '\n';
  });
  std::vector<FoundFix> fixes = full_fixes;
  for (size_t i = 0; i < fixes.size(); ++i)
    if (taken[i]) fixes[i].start = moved.at(fixes[i].start);
  std::vector<size_t> group_size, unused;
  if (!prove_together(text, fixes, taken, proofs, &group_size, problem)) return false;
  std::vector<bool> alone_safe(fixes.size(), false);
  bool any_alone_safe = false;
  for (size_t i = 0; i < fixes.size(); ++i) {
    const std::optional<Proof>& proof = (*proofs)[i];
    if (!proof || proof->label == Label::kSafe || group_size[i] < 2) continue;
    std::vector<bool> only(fixes.size(), false);
    only[i] = true;
    std::vector<std::optional<Proof>> alone;
    if (!prove_together(text, fixes, only, &alone, &unused, problem)) return false;
    (*proofs)[i] = alone[i];
    alone_safe[i] = alone[i]->label == Label::kSafe;
    any_alone_safe = any_alone_safe || alone_safe[i];
  }
  if (!any_alone_safe) return true;
  std::vector<bool> together = alone_safe;
  for (size_t i = 0; i < fixes.size(); ++i)
    together[i] = together[i] || (taken[i] && (*proofs)[i]->label == Label::kSafe);
  std::vector<std::optional<Proof>> joint;
  if (!prove_together(text, fixes, together, &joint, &unused, problem)) return false;
  for (size_t i = 0; i < fixes.size(); ++i) {
    if (!together[i] || joint[i]->label == Label::kSafe) continue;
    (*proofs)[i] = Proof{Label::kUndecided, {}, "safe alone, but not with the other fixes"};
  }
  return true;
}

}  // namespace iop_db_tool
