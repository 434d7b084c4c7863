// The rounds of check --fix. A fix can leave text that another fixes (a line that a CR line end
// split off), so the rounds go on until one makes none, or the bound is reached.
#include "check/fix_rounds.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "check/scratch_file.h"
#include "check/text_patch.h"
#include "database/loaded_database.h"

namespace iop_db_tool {

void HeldFindings::hold(const Finding& f) {
  sources.emplace_back(f.source);
  findings.push_back(f);
  findings.back().source = sources.back();
}

void HeldFindings::clear() {
  sources.clear();
  findings.clear();
}

bool read_text(int fd, int64_t size, std::string* text) {
  text->resize(static_cast<size_t>(size));
  return read_at(fd, 0, text->data(), text->size()) == 0;
}

std::string fix_in_rounds(int fd, int64_t size, const FixChoice& choice, FixedText* out) {
  constexpr int kRounds = 4;
  std::optional<ScratchFile> scratch;
  for (int round = 0;; ++round) {
    std::vector<FoundFix> fixes;
    out->left.clear();
    const std::string why = lint_database(fd, size, [&](const Finding& f) {
      out->left.hold(f);
      if (!f.fix) return;
      const Finding on_disk = out->origin.placed(f);
      FoundFix found{f.rule, on_disk.line, on_disk.column(), f.start, *f.fix};
      if (!choice.wanted || choice.wanted(found)) fixes.push_back(std::move(found));
    });
    if (!why.empty()) return why;
    if (round == 0 && !fixes.empty() && !read_text(fd, size, &out->text)) return strerror(EIO);
    if (round == 0) out->original = out->text;
    if (fixes.empty() || round == kRounds) break;
    std::vector<std::optional<Proof>> proofs;
    if (!prove_fixes(out->text, fixes, &proofs, &out->problem)) break;
    std::vector<bool> chosen(fixes.size(), false);
    bool any = false;
    for (size_t i = 0; i < fixes.size(); ++i) {
      if (!proofs[i]) continue;
      const Label label = proofs[i]->label;
      chosen[i] = label == Label::kSafe || (label == Label::kUnsafe && choice.unsafe);
      any = any || chosen[i];
    }
    // A fix not made is found again by the next round, and reported by the last.
    for (size_t i = 0; i < fixes.size(); ++i) {
      if (!proofs[i] || (any && !chosen[i])) continue;
      if (choice.decided) choice.decided(fixes[i], *proofs[i], chosen[i]);
      ++(chosen[i]                            ? out->made
         : proofs[i]->label == Label::kUnsafe ? out->left_unsafe
                                              : out->undecided);
    }
    if (!any) break;
    const std::vector<TextEdit> edits = chosen_edits(fixes, chosen);
    out->origin.add_round(out->original, edits);
    out->text = apply_edits(out->text, edits);
    std::string problem;
    scratch.emplace();
    if (!scratch->create(out->text, &problem)) return problem;
    fd = scratch->fd();
    size = static_cast<int64_t>(out->text.size());
  }
  return "";
}

}  // namespace iop_db_tool
