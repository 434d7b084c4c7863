// The rounds of check --fix. A fix can leave text that another fixes (a line that a CR line end
// split off, then its look-alike space, then the verbose switch that this makes), so the rounds
// go on until one makes none; a fix still pending after the last round is told as not tried.
#include "check/fix_rounds.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/file_io.h"
#include "check/text_patch.h"
#include "database/loaded_database.h"

namespace iop_db_tool {

void HeldFindings::hold(const Finding& f) {
  if (!whole) return;
  if (findings.size() == kHeldFindings) {
    clear();
    whole = false;
    return;
  }
  sources.emplace_back(f.source);
  findings.push_back(f);
  findings.back().source = sources.back();
}

void HeldFindings::clear() {
  sources.clear();
  findings.clear();
  whole = true;
}

bool read_text(int fd, int64_t size, std::string* text) {
  text->resize(static_cast<size_t>(size));
  std::string problem;
  return read_fully_at(fd, 0, text->data(), text->size(), &problem);
}

namespace {

// Rounds of fixes at most: each makes at least one fix, and a few are usual.
constexpr int kRounds = 32;

// Each unsafe fix made gets, for every id of its group's whole edit, the witness that the
// module confirms between the two whole texts.
bool restate_witnesses(std::string_view original, std::string_view fixed,
                       std::vector<std::pair<FoundFix, Proof>>* made, std::string* problem) {
  std::vector<std::string> ids;
  for (const auto& entry : *made)
    ids.insert(ids.end(), entry.second.ids.begin(), entry.second.ids.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<std::optional<Witness>> witnesses;
  if (!witnesses_between(original, fixed, ids, &witnesses, problem)) return false;
  for (auto& entry : *made) {
    entry.second.witnesses.clear();
    for (const std::string& id : entry.second.ids) {
      const size_t k =
          static_cast<size_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
      if (witnesses[k]) entry.second.witnesses.push_back({id, *witnesses[k]});
    }
  }
  return true;
}

// Proves the fixes of one round and chooses those to make. A fix that overlaps one proven before
// it waits for the next round; where none is chosen, nothing changes the text, so those that
// waited are proven at once against the same text, until one is chosen or every fix has its
// proof.
bool prove_round(std::string_view text, const std::vector<FoundFix>& fixes, bool unsafe,
                 std::vector<ProofRef>* proofs, std::vector<bool>* chosen, ProofBudget* budget,
                 std::string* problem) {
  std::vector<size_t> open(fixes.size());
  for (size_t i = 0; i < open.size(); ++i) open[i] = i;
  std::vector<FoundFix> part;  // the fixes that waited; the first time, all of them
  for (bool first = true; !open.empty(); first = false) {
    std::vector<ProofRef> part_proofs;
    if (!prove_fixes(text, first ? fixes : part, &part_proofs, budget, problem)) return false;
    std::vector<size_t> waiting;
    bool any = false;
    for (size_t k = 0; k < open.size(); ++k) {
      if (!part_proofs[k]) {
        waiting.push_back(open[k]);
        continue;
      }
      const Label label = part_proofs[k]->label;
      (*chosen)[open[k]] = label == Label::kSafe || (label == Label::kUnsafe && unsafe);
      any = any || (*chosen)[open[k]];
      (*proofs)[open[k]] = std::move(part_proofs[k]);
    }
    if (any) break;
    open = std::move(waiting);
    part.clear();
    for (const size_t i : open) part.push_back(fixes[i]);
  }
  return true;
}

// Tells the fixes of a round: a fix not made is found again by the next round, and told by the
// last. Without --unsafe every text a round proves against answers as the file did, so the
// witnesses of the fixes not made hold of the file.
void tell_round(const std::vector<FoundFix>& fixes, const std::vector<ProofRef>& proofs,
                const std::vector<bool>& chosen, bool any, const FixChoice& choice,
                FixedText* out) {
  for (size_t i = 0; i < fixes.size(); ++i) {
    if (!proofs[i] || (any && !chosen[i])) continue;
    const Label label = proofs[i]->label;
    ++(chosen[i] ? out->made : label == Label::kUnsafe ? out->left_unsafe : out->undecided);
    if (chosen[i] && label == Label::kUnsafe)
      out->unsafe_made.emplace_back(fixes[i], *proofs[i]);
    else if (choice.decided)
      choice.decided(fixes[i], *proofs[i], chosen[i]);
  }
}

// The edits of a round's fixes chosen, their texts copied out of the fixes, so that the fixes
// and their proofs are gone while the text is rewritten: a fix on every line holds a few hundred
// bytes, the edit alone a few dozen.
// Filled in place: the edits point into `texts`, which a move of a short text would not carry.
struct RoundEdits {
  RoundEdits() = default;
  RoundEdits(const RoundEdits&) = delete;
  RoundEdits& operator=(const RoundEdits&) = delete;
  std::string texts;
  std::vector<TextEdit> edits;  // their texts in `texts`
};

void round_edits(const std::vector<FoundFix>& fixes, const std::vector<bool>& chosen,
                 RoundEdits* out) {
  out->edits = chosen_edits(fixes, chosen);
  for (const TextEdit& e : out->edits) out->texts += e.text;
  size_t at = 0;
  for (TextEdit& e : out->edits) {
    e.text = std::string_view(out->texts).substr(at, e.text.size());
    at += e.text.size();
  }
}

// Fixes reserved at most, before they come: a text of so many lines is larger than the bounds of
// the tools are set for, and its fixes grow as a vector grows.
constexpr size_t kReservedFixes = size_t{1} << 20;

// The lines of the `size` bytes of `fd`, or 0 where they cannot be read, up to kReservedFixes:
// room for the fixes of a lint that finds one on every line, reserved but not touched until they
// come (so not resident), so that they are never copied as they grow.
size_t lines_of(int fd, int64_t size) {
  char block[1 << 16];
  size_t lines = 1;
  std::string problem;
  for (uint64_t at = 0; at < static_cast<uint64_t>(size); at += sizeof block) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof block, size - at));
    if (!read_fully_at(fd, at, block, n, &problem)) return 0;
    lines += static_cast<size_t>(std::count(block, block + n, '\n'));
    if (lines >= kReservedFixes) return kReservedFixes;
  }
  return lines;
}

// Lints the text of `fd` once, holding its findings in `out->left`, and proves and tells the fixes
// found; on return, the edits of those chosen, or none when the rounds are over. False, with
// `problem` saying why, when the text could not be read.
bool fix_round(int fd, int64_t size, int round, const FixChoice& choice, ProofBudget* budget,
               FixedText* out, RoundEdits* chosen_out, bool* more, std::string* problem) {
  *more = false;
  std::vector<FoundFix> fixes;
  fixes.reserve(lines_of(fd, size));
  out->left.clear();
  const bool linted = lint_database(
      fd, size,
      [&](const Finding& f) {
        out->left.hold(f);
        if (!f.fix) return;
        const Finding on_disk = out->origin.placed(f);
        FoundFix found{f.rule, on_disk.line, on_disk.column(), f.start, *f.fix};
        if (!choice.wanted || choice.wanted(found)) fixes.push_back(std::move(found));
      },
      problem);
  if (!linted) return false;
  out->fd_left = fd;
  out->size_left = size;
  if (round == 0 && !fixes.empty() && !read_text(fd, size, &out->text))
    return *problem = strerror(EIO), false;
  if (fixes.empty()) return true;
  if (round == kRounds) {
    const std::string why_not = "the rounds stopped after " + std::to_string(kRounds);
    for (const FoundFix& f : fixes)
      if (choice.not_tried) choice.not_tried(f, why_not.c_str());
    out->not_tried += fixes.size();
    return true;
  }
  std::vector<ProofRef> proofs(fixes.size());
  std::vector<bool> chosen(fixes.size(), false);
  if (!prove_round(out->text, fixes, choice.unsafe, &proofs, &chosen, budget, &out->problem)) {
    out->problem = "no fix made: " + out->problem;
    return true;
  }
  const bool any = std::find(chosen.begin(), chosen.end(), true) != chosen.end();
  tell_round(fixes, proofs, chosen, any, choice, out);
  if (!any) return true;
  proofs = {};
  round_edits(fixes, chosen, chosen_out);
  *more = true;
  return true;
}

}  // namespace

bool fix_in_rounds(int fd, int64_t size, const FixChoice& choice, FixedText* out,
                   std::string* problem) {
  ProofBudget budget;  // for every round of the text
  for (int round = 0;; ++round) {
    RoundEdits chosen;
    bool more = false;
    if (!fix_round(fd, size, round, choice, &budget, out, &chosen, &more, problem)) return false;
    if (!more) break;
    // The text before the first round is copied only now that the round's proofs are gone.
    if (round == 0) out->original = out->text;
    out->origin.add_round(out->original, chosen.edits);
    out->text = apply_edits(out->text, chosen.edits);
    out->scratch.emplace();
    if (!out->scratch->create(out->text, problem)) return false;
    fd = out->scratch->fd();
    size = static_cast<int64_t>(out->text.size());
  }
  if (out->original.empty()) out->original = out->text;  // no round made a fix
  if (!out->unsafe_made.empty() &&
      !restate_witnesses(out->original, out->text, &out->unsafe_made, &out->problem))
    out->problem = "the witnesses cannot be asked: " + out->problem;
  return true;
}

}  // namespace iop_db_tool
