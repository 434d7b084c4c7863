// A fix changes the bytes it edits and no other, so it can change the answers only of the query
// ids of the lines those bytes stand on, in the text as it is and in the text as the edit leaves
// it: an id's answers depend on its own lines only. The lines are found from the whole edit of
// the fixes proven together, never fix by fix, since two edits of one line can make a line that
// neither makes alone (a byte-order mark and a look-alike space together turn a rejected line
// into a usable line of a third id). Edits whose stretches of lines meet form one region, and
// regions whose ids meet one group, which stands or falls alone. The proof loads, through the
// module, the lines of those ids as they stand and as the fixes leave them (each side a file of
// its own, small even when the database is large), and compares them as diff compares two
// databases; where an id's effective lines differ, diff's witness search looks for a query whose
// answer the module gives differently.
#include "check/fix_proof.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

#include "base/display_text.h"
#include "check/scratch_file.h"
#include "check/text_patch.h"
#include "database/db_line.h"
#include "database/loaded_database.h"
#include "proof/database_diff.h"
#include "proof/witness_report.h"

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

std::vector<TextEdit> edits_of(const FoundFix& f) {
  std::vector<TextEdit> edits;
  for (const Edit& e : f.fix.edits) edits.push_back({f.start + e.offset, e.length, e.text});
  return edits;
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

struct FixEdit {
  TextEdit edit;
  size_t fix;
};

// The edits of the fixes chosen, in order of their offsets, with their fixes.
std::vector<FixEdit> edits_of_chosen(const std::vector<FoundFix>& fixes,
                                     const std::vector<bool>& chosen) {
  size_t count = 0;
  for (size_t i = 0; i < fixes.size(); ++i) count += chosen[i] ? fixes[i].fix.edits.size() : 0;
  std::vector<FixEdit> edits;
  edits.reserve(count);
  for (size_t i = 0; i < fixes.size(); ++i)
    if (chosen[i])
      for (const Edit& e : fixes[i].fix.edits)
        edits.push_back({{fixes[i].start + e.offset, e.length, e.text}, i});
  std::stable_sort(edits.begin(), edits.end(), [](const FixEdit& a, const FixEdit& b) {
    return a.edit.offset < b.edit.offset;
  });
  return edits;
}

// A stretch of whole lines of the module's text that edits change: from the start of the line
// of its first edit's first byte to the LF (or end) of the line of its last edit's end. A line
// outside every region keeps its bytes and both its LFs, so it stands unchanged in both texts;
// every line that the edits join, split, make or unmake lies in a region on one side or the other.
struct Region {
  uint64_t begin, end;
  bool to_end;  // an edit takes or writes a NUL: everything after the region's start may change
  size_t first, count;  // its edits, in the edits that the regions are made from
};

uint64_t line_start(std::string_view text, uint64_t at) {
  const size_t lf = at == 0 ? text.npos : text.rfind('\n', at - 1);
  return lf == text.npos ? 0 : lf + 1;
}

uint64_t line_end(std::string_view text, uint64_t at) {
  const size_t lf = at >= text.size() ? text.npos : text.find('\n', at);
  return lf == text.npos ? text.size() : lf;
}

std::vector<Region> regions_of(std::string_view text, const std::vector<FixEdit>& edits) {
  const std::string_view shown = module_text(text);
  const uint64_t nul = shown.size();
  std::vector<Region> regions;
  for (const FixEdit& fe : edits) {
    const TextEdit& e = fe.edit;
    const bool open_end = !regions.empty() && regions.back().to_end;
    if (!open_end && e.offset > nul) continue;  // past the NUL, which stays: never read
    const bool cuts = e.offset + e.length > nul || e.text.find('\0') != e.text.npos;
    const uint64_t begin = line_start(shown, std::min<uint64_t>(e.offset, nul));
    const uint64_t end = cuts ? nul : line_end(shown, e.offset + e.length);
    const size_t at = static_cast<size_t>(&fe - edits.data());
    if (regions.empty() || begin > regions.back().end)
      regions.push_back({begin, end, false, at, 0});
    Region& r = regions.back();
    r.end = std::max(r.end, end);
    r.to_end = r.to_end || cuts;
    r.count = at + 1 - r.first;
  }
  return regions;
}

// The ids of the usable lines of a region, as it stands and as its edits leave it; `shown` is the
// module's part of `text`. None when both sides parse to the same usable records in the same
// order (trailing spaces, a CR that the parser strips, tokens after the fifth condition): a scan
// reads nothing else of a line, so no answer of any id can change.
std::vector<std::string> region_ids(std::string_view text, std::string_view shown,
                                    const std::vector<FixEdit>& edits, const Region& r) {
  const std::string_view before =
      r.to_end ? shown.substr(r.begin) : shown.substr(r.begin, r.end - r.begin);
  std::vector<TextEdit> moved;  // to the region's start
  for (size_t k = r.first; k < r.first + r.count; ++k) {
    const TextEdit& e = edits[k].edit;
    moved.push_back({e.offset - r.begin, e.length, e.text});
  }
  std::string after = apply_edits(r.to_end ? text.substr(r.begin) : before, moved);
  if (r.to_end) after.resize(module_text(after).size());
  std::vector<std::string> ids;
  std::string records[2];  // each record's texts end in a NUL, each record in an LF: no line
                           // of the module's text holds either
  for (int side = 0; side < 2; ++side)
    each_parsed_line(side == 0 ? before : std::string_view(after), [&](const DbLine& line) {
      if (!line.usable) return;
      ids.emplace_back(line.record.id);
      std::string& record = records[side];
      (record += line.record.id) += '\0';
      for (int k = 0; k < line.record.nbr_kvp; ++k)
        (((record += line.record.key[k]) += '\0') += line.record.value[k]) += '\0';
      record += '\n';
    });
  if (records[0] == records[1]) ids.clear();
  return ids;
}

}  // namespace

std::vector<TextEdit> chosen_edits(const std::vector<FoundFix>& fixes,
                                   const std::vector<bool>& chosen) {
  const std::vector<FixEdit> with_fixes = edits_of_chosen(fixes, chosen);
  std::vector<TextEdit> edits;
  edits.reserve(with_fixes.size());
  for (const FixEdit& fe : with_fixes) edits.push_back(fe.edit);
  return edits;
}

std::string fixed_text(std::string_view text, const std::vector<FoundFix>& fixes,
                       const std::vector<bool>& chosen) {
  return apply_edits(text, chosen_edits(fixes, chosen));
}

namespace {

constexpr size_t kNoGroup = SIZE_MAX;

// Receives the outcome of the witness search for each id whose effective lines differ.
using OutcomeSink = std::function<void(std::string_view id, const SearchOutcome& outcome)>;

// Compares two texts of whole lines as the module reads them, and searches a witness for each id
// whose effective lines differ; each witness found is confirmed by the module. False when the
// module could not load the lines.
bool compare_lines(const std::string& before, const std::string& after, SearchBudget* budget,
                   const OutcomeSink& sink, std::string* problem) {
  ScratchFile as_is, as_fixed;
  if (!as_is.create(before, problem) || !as_fixed.create(after, problem)) return false;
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
  for (const IdChange& change : changes) {
    outcomes.push_back(find_witness(change, old_db, new_db, budget));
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
    sink(change_ids[c], outcomes[c]);
  }
  return true;
}

// Ids compared at once: each batch is loaded on its own, so that what the module logs and the
// comparison keeps stays small however many ids a fix touches.
constexpr size_t kBatchIds = 1024;

struct IdLine {
  std::string_view id, line;  // in the text
};

// The usable lines of `text`, as the module reads it, whose ids `wanted` takes, by id and then in
// file order.
std::vector<IdLine> lines_by_id(std::string_view text,
                                const std::function<bool(const char* id)>& wanted) {
  std::vector<IdLine> lines;
  each_parsed_line(module_text(text), [&](const DbLine& line) {
    if (!line.usable || !wanted(line.record.id)) return;
    // The id is the line's first token, unchanged.
    const size_t at = line.text.find_first_not_of(' ');
    lines.push_back({line.text.substr(at, strlen(line.record.id)), line.text});
  });
  std::stable_sort(lines.begin(), lines.end(),
                   [](const IdLine& a, const IdLine& b) { return a.id < b.id; });
  return lines;
}

// Compares the lines of the ids that `wanted` takes in `before` and `after` by compare_lines, in
// batches of ids in byte order; an id whose lines are the same bytes on both sides answers alike
// and is left out.
bool compare_ids(std::string_view before, std::string_view after,
                 const std::function<bool(const char* id)>& wanted, SearchBudget* budget,
                 const OutcomeSink& sink, std::string* problem) {
  const std::vector<IdLine> sides[2] = {lines_by_id(before, wanted), lines_by_id(after, wanted)};
  std::string batch[2];
  size_t in_batch = 0;
  size_t at[2] = {0, 0};
  while (at[0] < sides[0].size() || at[1] < sides[1].size()) {
    // The next id in byte order, and its lines on each side.
    std::string_view id;
    for (int side = 0; side < 2; ++side)
      if (at[side] < sides[side].size() && (id.data() == nullptr || sides[side][at[side]].id < id))
        id = sides[side][at[side]].id;
    size_t end[2];
    for (int side = 0; side < 2; ++side) {
      end[side] = at[side];
      while (end[side] < sides[side].size() && sides[side][end[side]].id == id) ++end[side];
    }
    bool same = end[0] - at[0] == end[1] - at[1];
    for (size_t k = 0; same && at[0] + k < end[0]; ++k)
      same = sides[0][at[0] + k].line == sides[1][at[1] + k].line;
    for (int side = 0; side < 2; ++side) {
      for (size_t k = at[side]; !same && k < end[side]; ++k)
        (batch[side] += sides[side][k].line) += '\n';
      at[side] = end[side];
    }
    in_batch += same ? 0 : 1;
    const bool last = at[0] == sides[0].size() && at[1] == sides[1].size();
    if (in_batch == kBatchIds || (last && in_batch > 0)) {
      if (!compare_lines(batch[0], batch[1], budget, sink, problem)) return false;
      batch[0].clear();
      batch[1].clear();
      in_batch = 0;
    }
  }
  return true;
}

// The proof of one call of prove_together: for each fix, its proof (none for a fix not taken) and
// its group (kNoGroup for one whose edits no usable line shows), and each group's size.
struct Proven {
  std::vector<ProofRef> proofs;
  std::vector<size_t> group;
  std::unordered_map<size_t, size_t> group_size;
};

// Proves the fixes `taken` together, each group of them by its ids.
bool prove_together(std::string_view text, const std::vector<FoundFix>& fixes,
                    const std::vector<bool>& taken, SearchBudget* budget, Proven* out,
                    std::string* problem) {
  const std::vector<FixEdit> edits = edits_of_chosen(fixes, taken);
  const std::vector<Region> regions = regions_of(text, edits);
  const std::string_view shown = module_text(text);
  // Groups as a union-find over the regions and then the ids: a region joins its ids and the
  // other regions of its fixes.
  std::vector<size_t> parent(regions.size());
  for (size_t r = 0; r < regions.size(); ++r) parent[r] = r;
  const auto find = [&parent](size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  std::unordered_map<std::string, size_t> id_node;
  std::vector<size_t> fix_region(fixes.size(), kNoGroup);
  for (size_t r = 0; r < regions.size(); ++r) {
    for (const std::string& id : region_ids(text, shown, edits, regions[r])) {
      const auto [it, added] = id_node.emplace(id, parent.size());
      if (added) parent.push_back(parent.size());
      parent[find(it->second)] = find(r);
    }
    for (size_t k = regions[r].first; k < regions[r].first + regions[r].count; ++k) {
      const size_t i = edits[k].fix;
      if (fix_region[i] != kNoGroup) parent[find(fix_region[i])] = find(r);
      fix_region[i] = r;
    }
  }

  // Each group's outcome from its ids: a confirmed witness makes it unsafe, a change without one
  // leaves it undecided; a group without a usable line on either side changes no answer.
  std::unordered_map<size_t, std::shared_ptr<Proof>> group_proofs;  // of the groups with ids
  for (const auto& [id, node] : id_node) {
    std::shared_ptr<Proof>& ref = group_proofs[find(node)];
    if (!ref) ref = std::make_shared<Proof>(Proof{Label::kSafe, {}, {}, {}});
    ref->ids.push_back(id);
  }
  const auto wanted = [&id_node](const char* id) { return id_node.count(id) != 0; };
  const auto take = [&](std::string_view id, const SearchOutcome& outcome) {
    Proof& proof = *group_proofs.at(find(id_node.at(std::string(id))));
    if (outcome.witness) {
      proof.label = Label::kUnsafe;
      proof.witnesses.push_back({std::string(id), *outcome.witness});
    } else if (proof.label == Label::kSafe) {
      proof.label = Label::kUndecided;
      proof.undecided = outcome.stopped ? "the witness search stopped after " +
                                              count_of(outcome.candidates, "candidate")
                                        : "the lines differ, but no witness was found";
    }
  };
  if (!id_node.empty() &&
      !compare_ids(text, fixed_text(text, fixes, taken), wanted, budget, take, problem))
    return false;
  for (auto& entry : group_proofs) {
    std::sort(entry.second->ids.begin(), entry.second->ids.end());
    std::sort(entry.second->witnesses.begin(), entry.second->witnesses.end(),
              [](const IdWitness& a, const IdWitness& b) { return a.id < b.id; });
  }
  static const ProofRef kNoAnswer = std::make_shared<Proof>(Proof{Label::kSafe, {}, {}, {}});
  out->proofs.assign(fixes.size(), nullptr);
  out->group.assign(fixes.size(), kNoGroup);
  out->group_size.clear();
  for (size_t i = 0; i < fixes.size(); ++i) {
    if (!taken[i]) continue;
    const auto group =
        fix_region[i] == kNoGroup ? group_proofs.end() : group_proofs.find(find(fix_region[i]));
    if (group == group_proofs.end()) {
      out->proofs[i] = kNoAnswer;
      continue;
    }
    out->group[i] = group->first;
    ++out->group_size[out->group[i]];
    out->proofs[i] = group->second;
  }
  return true;
}

// Proves the fixes of groups that are not safe as a whole, half by half, breadth first over all
// groups: a half proven safe is safe as a whole, the rest of a half is split again, and a fix left
// alone has its own proof. Once the halves have read their budget, the fixes not yet apart keep
// the proof of the part they were last proven in. Every fix proven safe is marked in `safe_part`.
bool prove_halves(std::string_view text, const std::vector<FoundFix>& fixes,
                  std::deque<std::vector<size_t>> pending, ProofBudget* budget,
                  std::vector<ProofRef>* proofs, std::vector<bool>* safe_part,
                  std::string* problem) {
  Proven part;
  // A part's proof keeps the ids of the group it came from: those that its round's whole edit
  // touches, which its witnesses are restated for.
  std::map<std::pair<const Proof*, const Proof*>, ProofRef> kept;
  for (; !pending.empty() && budget->halves_bytes > 0;
       budget->halves_bytes -= 2 * static_cast<int64_t>(text.size()) + 1) {
    const std::vector<size_t> whole = std::move(pending.front());
    pending.pop_front();
    const size_t middle = whole.size() / 2;
    for (const auto& [from, to] : {std::pair<size_t, size_t>{0, middle}, {middle, whole.size()}}) {
      std::vector<bool> half(fixes.size(), false);
      for (size_t k = from; k < to; ++k) half[whole[k]] = true;
      if (!prove_together(text, fixes, half, &budget->search, &part, problem)) return false;
      std::vector<size_t> rest;
      for (size_t k = from; k < to; ++k) {
        const size_t i = whole[k];
        ProofRef& ref = kept[{part.proofs[i].get(), (*proofs)[i].get()}];
        if (!ref) {
          Proof proof = *part.proofs[i];
          proof.ids = (*proofs)[i]->ids;
          ref = std::make_shared<Proof>(std::move(proof));
        }
        (*proofs)[i] = ref;
        if (part.proofs[i]->label == Label::kSafe)
          (*safe_part)[i] = true;
        else
          rest.push_back(i);
      }
      if (rest.size() > 1) pending.push_back(std::move(rest));
    }
  }
  return true;
}

}  // namespace

// A group that is not safe as a whole may hold fixes that are: its fixes are proven in halves,
// and every fix then safe is proven once more with all the others safe, since two sets of fixes
// that each keep the answers need not keep them both (one may remove the line that makes the
// other's change harmless). What fails that last proof is left undecided, so the fixes made are
// those proven together.
bool prove_fixes(std::string_view text, const std::vector<FoundFix>& fixes,
                 std::vector<ProofRef>* proofs, ProofBudget* budget, std::string* problem) {
  const std::vector<bool> taken = non_overlapping(fixes);
  Proven first;
  if (!prove_together(text, fixes, taken, &budget->search, &first, problem)) return false;
  std::map<size_t, std::vector<size_t>> unsafe_groups;  // in file order of their first fixes
  for (size_t i = 0; i < fixes.size(); ++i)
    if (taken[i] && first.proofs[i]->label != Label::kSafe && first.group_size[first.group[i]] > 1)
      unsafe_groups[first.group[i]].push_back(i);
  *proofs = std::move(first.proofs);
  std::deque<std::vector<size_t>> pending;
  for (auto& entry : unsafe_groups) pending.push_back(std::move(entry.second));
  std::vector<bool> safe_part(fixes.size(), false);
  if (!prove_halves(text, fixes, std::move(pending), budget, proofs, &safe_part, problem))
    return false;
  if (std::none_of(safe_part.begin(), safe_part.end(), [](bool b) { return b; })) return true;
  std::vector<bool> together(fixes.size(), false);
  for (size_t i = 0; i < fixes.size(); ++i)
    together[i] = taken[i] && (*proofs)[i]->label == Label::kSafe;
  Proven joint;
  if (!prove_together(text, fixes, together, &budget->search, &joint, problem)) return false;
  std::map<const Proof*, ProofRef> undecided;
  for (size_t i = 0; i < fixes.size(); ++i) {
    if (!together[i] || joint.proofs[i]->label == Label::kSafe) continue;
    ProofRef& ref = undecided[(*proofs)[i].get()];
    if (!ref)
      ref = std::make_shared<Proof>(Proof{
          Label::kUndecided, {}, "safe in part, but not with the other fixes", (*proofs)[i]->ids});
    (*proofs)[i] = ref;
  }
  return true;
}

bool witnesses_between(std::string_view before, std::string_view after,
                       const std::vector<std::string>& ids,
                       std::vector<std::optional<Witness>>* witnesses, std::string* problem) {
  std::unordered_map<std::string, size_t> index;
  for (size_t k = 0; k < ids.size(); ++k) index.emplace(ids[k], k);
  witnesses->assign(ids.size(), std::nullopt);
  SearchBudget budget{kDiffSearchSteps};
  return compare_ids(
      before, after, [&index](const char* id) { return index.count(id) != 0; }, &budget,
      [&](std::string_view id, const SearchOutcome& outcome) {
        (*witnesses)[index.at(std::string(id))] = outcome.witness;
      },
      problem);
}

const char* label_name(Label label) {
  switch (label) {
    case Label::kSafe:
      return "safe";
    case Label::kUnsafe:
      return "unsafe";
    case Label::kUndecided:
      break;
  }
  return "undecided";
}

}  // namespace iop_db_tool
