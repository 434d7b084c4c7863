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
#include <optional>
#include <unordered_map>

#include "base/display_text.h"
#include "base/text_hash.h"
#include "check/lint_rules.h"
#include "check/scratch_file.h"
#include "check/text_patch.h"
#include "database/db_line.h"
#include "database/loaded_database.h"
#include "proof/database_diff.h"
#include "proof/witness_report.h"
#include "text/text_line.h"

namespace iop_db_tool {

namespace {

// The part of `text` that the module reads.
std::string_view module_text(std::string_view text) {
  return text.substr(0, iop_db::scanned_size(text.data(), text.size()));
}

// Calls `visit` with each line of `text` as the scans cut it, parsed.
template <typename Visit>
void each_parsed_line(std::string_view text, Visit visit) {
  std::string copy;
  iop_db::TextLine at;
  for (uint32_t from = 0; iop_db::text_line_at(text.data(), text.size(), from, &at);
       from = at.offset + at.length) {
    DbLine line{0, text.substr(at.offset, at.length), false, {}, {}};
    copy.assign(line.text);
    parse_db_line(&line, copy.data());
    visit(line);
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

// An edit of a fix, by its place in the fixes: a fix on every line of a large file makes as many
// edits, which the proof holds at once.
struct FixEdit {
  size_t fix, edit;
};

TextEdit text_edit(const std::vector<FoundFix>& fixes, const FixEdit& fe) {
  const FoundFix& f = fixes[fe.fix];
  const Edit& e = f.fix.edits[fe.edit];
  return {f.start + e.offset, e.length, e.text};
}

// The edits of the fixes chosen, in order of their offsets, with their fixes.
std::vector<FixEdit> edits_of_chosen(const std::vector<FoundFix>& fixes,
                                     const std::vector<bool>& chosen) {
  size_t count = 0;
  for (size_t i = 0; i < fixes.size(); ++i) count += chosen[i] ? fixes[i].fix.edits.size() : 0;
  std::vector<FixEdit> edits;
  edits.reserve(count);
  for (size_t i = 0; i < fixes.size(); ++i)
    for (size_t k = 0; chosen[i] && k < fixes[i].fix.edits.size(); ++k) edits.push_back({i, k});
  const auto offset = [&fixes](const FixEdit& fe) {
    return fixes[fe.fix].start + fixes[fe.fix].fix.edits[fe.edit].offset;
  };
  std::stable_sort(edits.begin(), edits.end(),
                   [&offset](const FixEdit& a, const FixEdit& b) { return offset(a) < offset(b); });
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

// Calls `visit` with each region of `edits` in order, once it is whole; none is kept, since a fix
// on every line makes as many regions.
template <typename Visit>
void each_region(std::string_view text, const std::vector<FoundFix>& fixes,
                 const std::vector<FixEdit>& edits, Visit visit) {
  const std::string_view shown = module_text(text);
  const uint64_t nul = shown.size();
  std::optional<Region> region;
  for (size_t at = 0; at < edits.size(); ++at) {
    const TextEdit e = text_edit(fixes, edits[at]);
    const bool open_end = region && region->to_end;
    if (!open_end && e.offset > nul) continue;  // past the NUL, which stays: never read
    const bool cuts = e.offset + e.length > nul || e.text.find('\0') != e.text.npos;
    const uint64_t begin = line_start(shown, std::min<uint64_t>(e.offset, nul));
    const uint64_t end = cuts ? nul : line_end(shown, e.offset + e.length);
    if (region && begin > region->end) {
      visit(*region);
      region.reset();
    }
    if (!region) region = Region{begin, end, false, at, 0};
    region->end = std::max(region->end, end);
    region->to_end = region->to_end || cuts;
    region->count = at + 1 - region->first;
  }
  if (region) visit(*region);
}

// The ids of the usable lines of a region, as it stands and as its edits leave it; `shown` is the
// module's part of `text`. None when both sides parse to the same usable records in the same
// order (trailing spaces, a CR that the parser strips, tokens after the fifth condition): a scan
// reads nothing else of a line, so no answer of any id can change.
std::vector<std::string> region_ids(std::string_view text, std::string_view shown,
                                    const std::vector<FoundFix>& fixes,
                                    const std::vector<FixEdit>& edits, const Region& r) {
  const std::string_view before =
      r.to_end ? shown.substr(r.begin) : shown.substr(r.begin, r.end - r.begin);
  std::vector<TextEdit> moved;  // to the region's start
  for (size_t k = r.first; k < r.first + r.count; ++k) {
    const TextEdit e = text_edit(fixes, edits[k]);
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
  for (const FixEdit& fe : with_fixes) edits.push_back(text_edit(fixes, fe));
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

// A line of an id, by its place in the text: a fix on every line of a large file holds one for
// each line on each side. The module's texts fit its 32-bit offsets.
struct IdLine {
  uint32_t line_at, line_size, id_at, id_size;

  std::string_view id(std::string_view text) const { return text.substr(id_at, id_size); }
  std::string_view line(std::string_view text) const { return text.substr(line_at, line_size); }
};

// The usable lines of `text`, as the module reads it, whose ids `wanted` takes, by id and then in
// file order.
std::vector<IdLine> lines_by_id(std::string_view text,
                                const std::function<bool(const char* id)>& wanted) {
  std::vector<IdLine> lines;
  each_parsed_line(module_text(text), [&](const DbLine& line) {
    if (!line.usable || !wanted(line.record.id)) return;
    // The id is the line's first token, unchanged.
    const size_t at = static_cast<size_t>(line.text.data() - text.data());
    const size_t id_at = at + line.text.find_first_not_of(' ');
    lines.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(line.text.size()),
                     static_cast<uint32_t>(id_at), static_cast<uint32_t>(strlen(line.record.id))});
  });
  std::stable_sort(lines.begin(), lines.end(),
                   [text](const IdLine& a, const IdLine& b) { return a.id(text) < b.id(text); });
  return lines;
}

// Compares the lines of the ids that `wanted` takes in `before` and `after` by compare_lines, in
// batches of ids in byte order; an id whose lines are the same bytes on both sides answers alike
// and is left out.
bool compare_ids(std::string_view before, std::string_view after,
                 const std::function<bool(const char* id)>& wanted, SearchBudget* budget,
                 const OutcomeSink& sink, std::string* problem) {
  const std::string_view texts[2] = {before, after};
  const std::vector<IdLine> sides[2] = {lines_by_id(before, wanted), lines_by_id(after, wanted)};
  std::string batch[2];
  size_t in_batch = 0;
  size_t at[2] = {0, 0};
  while (at[0] < sides[0].size() || at[1] < sides[1].size()) {
    // The next id in byte order, and its lines on each side.
    std::string_view id;
    for (int side = 0; side < 2; ++side)
      if (at[side] < sides[side].size() &&
          (id.data() == nullptr || sides[side][at[side]].id(texts[side]) < id))
        id = sides[side][at[side]].id(texts[side]);
    size_t end[2];
    for (int side = 0; side < 2; ++side) {
      end[side] = at[side];
      while (end[side] < sides[side].size() && sides[side][end[side]].id(texts[side]) == id)
        ++end[side];
    }
    bool same = end[0] - at[0] == end[1] - at[1];
    for (size_t k = 0; same && at[0] + k < end[0]; ++k)
      same = sides[0][at[0] + k].line(before) == sides[1][at[1] + k].line(after);
    for (int side = 0; side < 2; ++side) {
      for (size_t k = at[side]; !same && k < end[side]; ++k)
        (batch[side] += sides[side][k].line(texts[side])) += '\n';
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
  std::vector<size_t> group_size;  // by group
};

// The groups of the fixes proven together, as a union-find over the regions: a region joins the
// other regions of its fixes and those that share an id with it. A group's root is its last
// region.
struct Groups {
  struct IdNode {
    std::string id;
    size_t node;  // a region with the id
  };
  std::vector<size_t> parent;
  std::vector<IdNode> ids;       // by id, each once
  std::vector<size_t> fix_node;  // by fix, the node of one of its regions, or kNoGroup

  size_t find(size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  void join(size_t a, size_t b) {
    a = find(a), b = find(b);
    parent[std::min(a, b)] = std::max(a, b);
  }
  const IdNode* id_node(std::string_view id) const {
    const auto it = std::lower_bound(ids.begin(), ids.end(), id,
                                     [](const IdNode& n, std::string_view v) { return n.id < v; });
    return it != ids.end() && it->id == id ? &*it : nullptr;
  }
};

Groups group_fixes(std::string_view text, const std::vector<FoundFix>& fixes,
                   const std::vector<FixEdit>& edits) {
  Groups g;
  g.fix_node.assign(fixes.size(), kNoGroup);
  const std::string_view shown = module_text(text);
  each_region(text, fixes, edits, [&](const Region& r) {
    const size_t node = g.parent.size();
    g.parent.push_back(node);
    std::vector<std::string> ids = region_ids(text, shown, fixes, edits, r);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (std::string& id : ids) g.ids.push_back({std::move(id), node});
    for (size_t k = r.first; k < r.first + r.count; ++k) {
      size_t& at = g.fix_node[edits[k].fix];
      if (at != kNoGroup) g.join(at, node);
      at = node;
    }
  });
  std::stable_sort(g.ids.begin(), g.ids.end(),
                   [](const Groups::IdNode& a, const Groups::IdNode& b) { return a.id < b.id; });
  size_t kept = 0;
  for (size_t k = 0; k < g.ids.size(); ++k) {
    if (kept > 0 && g.ids[kept - 1].id == g.ids[k].id) {
      g.join(g.ids[kept - 1].node, g.ids[k].node);
      continue;
    }
    if (kept != k) g.ids[kept] = std::move(g.ids[k]);
    ++kept;
  }
  g.ids.resize(kept);
  return g;
}

using GroupProofs = std::vector<std::shared_ptr<Proof>>;  // by node: of the roots with ids

// Each group's outcome from its ids: a confirmed witness makes it unsafe, a change without one
// leaves it undecided; a group without a usable line on either side changes no answer and has
// no proof here.
bool prove_groups(std::string_view text, const std::vector<FoundFix>& fixes,
                  const std::vector<bool>& taken, Groups* g, SearchBudget* budget,
                  GroupProofs* group_proofs, std::string* problem) {
  if (g->ids.empty()) return true;
  group_proofs->resize(g->parent.size());
  for (const auto& [id, node] : g->ids) {
    std::shared_ptr<Proof>& ref = (*group_proofs)[g->find(node)];
    if (!ref) ref = std::make_shared<Proof>(Proof{Label::kSafe, {}, {}, {}});
    ref->ids.push_back(id);
  }
  const auto wanted = [g](const char* id) { return g->id_node(id) != nullptr; };
  const auto take = [&](std::string_view id, const SearchOutcome& outcome) {
    Proof& proof = *(*group_proofs)[g->find(g->id_node(id)->node)];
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
  if (!compare_ids(text, fixed_text(text, fixes, taken), wanted, budget, take, problem))
    return false;
  for (const std::shared_ptr<Proof>& proof : *group_proofs) {
    if (!proof) continue;
    std::sort(proof->ids.begin(), proof->ids.end());
    std::sort(proof->witnesses.begin(), proof->witnesses.end(),
              [](const IdWitness& a, const IdWitness& b) { return a.id < b.id; });
  }
  return true;
}

// Proves the fixes `taken` together, each group of them by its ids.
bool prove_together(std::string_view text, const std::vector<FoundFix>& fixes,
                    const std::vector<bool>& taken, SearchBudget* budget, Proven* out,
                    std::string* problem) {
  Groups g = group_fixes(text, fixes, edits_of_chosen(fixes, taken));
  GroupProofs group_proofs;
  if (!prove_groups(text, fixes, taken, &g, budget, &group_proofs, problem)) return false;
  static const ProofRef kNoAnswer = std::make_shared<Proof>(Proof{Label::kSafe, {}, {}, {}});
  out->proofs.assign(fixes.size(), nullptr);
  out->group.assign(fixes.size(), kNoGroup);
  out->group_size.assign(group_proofs.size(), 0);
  for (size_t i = 0; i < fixes.size(); ++i) {
    if (!taken[i]) continue;
    const size_t root = g.fix_node[i] == kNoGroup ? kNoGroup : g.find(g.fix_node[i]);
    if (root == kNoGroup || root >= group_proofs.size() || !group_proofs[root]) {
      out->proofs[i] = kNoAnswer;
      continue;
    }
    out->group[i] = root;
    ++out->group_size[root];
    out->proofs[i] = group_proofs[root];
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
  std::unordered_map<std::string, size_t, TextHash> index;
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
      return kSafeWord;
    case Label::kUnsafe:
      return kUnsafeWord;
    case Label::kUndecided:
      break;
  }
  return "undecided";
}

}  // namespace iop_db_tool
