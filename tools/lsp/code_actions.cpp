// A quick fix's edits are its finding's fix as check makes it; its label is the proof of
// prove_fixes over the fixes of the range, which check --fix runs on the whole text. The fix-all
// is check --fix's own rounds (fix_in_rounds) with the fixes outside the range left out, given as
// one edit of the lines it changes.
#include "lsp/code_actions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/json_string.h"
#include "check/fix_proof.h"
#include "check/fix_rounds.h"
#include "check/scratch_file.h"
#include "lsp/buffer_analysis.h"
#include "proof/witness_report.h"

namespace iop_db_tool {

namespace {

// A TextEdit of the bytes [begin, end). The protocol has no position between the CR and the LF
// of a CRLF, so an edit that begins or ends there takes that byte in too, and writes it again.
std::string text_edit_json(const Document& doc, size_t begin, size_t end, std::string_view text,
                           PositionEncoding e) {
  const std::string& t = doc.text();
  const auto inside_crlf = [&](size_t at) {
    return at > 0 && at < t.size() && t[at - 1] == '\r' && t[at] == '\n';
  };
  std::string written(text);
  if (inside_crlf(begin)) written.insert(written.begin(), t[--begin]);
  if (inside_crlf(end)) written.push_back(t[end++]);
  return "{\"range\": " + range_json(doc, begin, end, e) +
         ", \"newText\": " + json_string(written) + "}";
}

std::string workspace_edit_json(const Document& doc, const ActionRequest& request,
                                const std::string& edits) {
  if (request.document_changes)
    return "{\"documentChanges\": [{\"textDocument\": {\"uri\": " + request.uri_json +
           ", \"version\": " + std::to_string(doc.version()) + "}, \"edits\": [" + edits + "]}]}";
  return "{\"changes\": {" + request.uri_json + ": [" + edits + "]}}";
}

// The witnesses as check --fix prints them, for the action's data.
std::string witness_lines(const ActionRequest& request, const Proof& proof) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  if (out == nullptr) return "";
  const std::string fixed = request.path + " as fixed";
  for (const IdWitness& w : proof.witnesses)
    print_witness(out, {request.path.c_str(), request.path.c_str()},
                  {fixed.c_str(), request.path.c_str()}, w.id, w.witness);
  fclose(out);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

// "unsafe: ID KEY=VALUE answers MATCH before the fix, NO MATCH after it".
std::string label_text(const Proof& proof) {
  std::string text = label_name(proof.label);
  if (proof.label == Label::kUndecided) return text + ": " + proof.undecided;
  if (proof.witnesses.empty()) return text;
  const IdWitness& first = proof.witnesses.front();
  text += ": " + std::string(first.witness.range ? "the match-and-range query " : "") + first.id;
  for (size_t i = 0; i < first.witness.keys.size(); ++i)
    text += " " + first.witness.keys[i] + "=" + first.witness.values[i];
  return text + " answers " + answer_name(first.witness.old_match) + " before the fix, " +
         answer_name(first.witness.new_match) + " after it";
}

std::string quick_fix_json(const Document& doc, const Finding& f, const Proof& proof,
                           const ActionRequest& request, PositionEncoding e) {
  const size_t start = doc.module_line_start(f.line);
  std::string edits;
  for (const Edit& edit : f.fix->edits) {
    const size_t begin = std::min(start + edit.offset, doc.text().size());
    const size_t end = std::min(begin + edit.length, doc.text().size());
    edits += (edits.empty() ? "" : ", ") + text_edit_json(doc, begin, end, edit.text, e);
  }
  std::string out = "{\"title\": " +
                    json_string(f.fix->what + " (" + label_text(proof) + ") [" + f.rule->id + "]") +
                    ", \"kind\": \"quickfix\", \"diagnostics\": [" +
                    diagnostic_json(doc, f, request.uri_json, e) + "]";
  if (proof.label == Label::kSafe) out += ", \"isPreferred\": true";
  out += ", \"edit\": " + workspace_edit_json(doc, request, edits);
  return out + ", \"data\": {\"label\": \"" + label_name(proof.label) +
         "\", \"witnesses\": " + json_string(witness_lines(request, proof)) + "}}";
}

// The quick fixes of the findings.
bool quick_fixes(const Document& doc, const std::vector<Finding>& findings,
                 const ActionRequest& request, PositionEncoding e, std::string* out,
                 std::string* problem) {
  std::vector<const Finding*> in_range;
  std::vector<FoundFix> fixes;
  for (const Finding& f : findings) {
    if (!f.fix) continue;
    in_range.push_back(&f);
    fixes.push_back({f.rule, f.line, f.column(), doc.module_line_start(f.line), *f.fix});
  }
  if (fixes.empty()) return true;
  std::vector<ProofRef> proofs;
  ProofBudget budget;
  if (!prove_fixes(doc.text(), fixes, &proofs, &budget, problem)) return false;
  for (size_t i = 0; i < fixes.size(); ++i) {
    if (!proofs[i]) continue;  // overlaps an earlier fix: offered once that one is made
    *out += (out->size() > 1 ? ", " : "");
    *out += quick_fix_json(doc, *in_range[i], *proofs[i], request, e);
  }
  return true;
}

// The fix-all of the lines [first, last], or an empty text when it changes nothing.
bool fix_all(const Document& doc, int first, int last, const ActionRequest& request,
             PositionEncoding e, std::string* out, std::string* problem) {
  ScratchFile scratch;
  if (!scratch.create(doc.text(), problem)) return false;
  FixChoice choice;
  choice.wanted = [&](const FoundFix& f) { return f.line >= first && f.line <= last; };
  FixedText fixed;
  if (!fix_in_rounds(scratch.fd(), static_cast<int64_t>(doc.text().size()), choice, &fixed,
                     problem))
    return false;
  const std::string& before = doc.text();
  const std::string& after = fixed.text;
  if (fixed.made == 0 || after == before) return true;
  // One edit of whole lines: from the start of the first line that changed to the end of the
  // last, the texts agreeing before and after it.
  size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
    ++prefix;
  size_t suffix = 0;
  const size_t most = std::min(before.size(), after.size()) - prefix;
  while (suffix < most && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
    ++suffix;
  const size_t begin = doc.offset_of({doc.position_of(prefix, e).line, 0}, e);
  size_t end = before.size() - suffix;
  const Position at_end = doc.position_of(end, e);
  if (doc.offset_of({at_end.line, 0}, e) != end) end = doc.offset_of({at_end.line + 1, 0}, e);
  const size_t new_end = end + after.size() - before.size();
  const std::string edit = text_edit_json(doc, begin, end, after.substr(begin, new_end - begin), e);
  *out += (out->size() > 1 ? ", " : "");
  *out +=
      "{\"title\": " +
      json_string("fix all: " + std::to_string(fixed.made) +
                  (fixed.made == 1 ? " safe fix" : " safe fixes") + ", as check --fix makes them") +
      ", \"kind\": \"" + kFixAllKind + "\", \"edit\": " + workspace_edit_json(doc, request, edit) +
      "}";
  return true;
}

}  // namespace

bool code_actions_json(const Document& doc, const ActionRequest& request, PositionEncoding e,
                       std::string* out, std::string* problem) {
  const int first = doc.module_line_at(request.begin);
  const int last = doc.module_line_at(request.end);
  *out = "[";
  HeldFindings found;
  if (request.quick_fixes && (!findings_on_lines(doc.text(), first, last, &found, problem) ||
                              !quick_fixes(doc, found.findings, request, e, out, problem)))
    return false;
  if (request.fix_all && !fix_all(doc, first, last, request, e, out, problem)) return false;
  *out += "]";
  return true;
}

}  // namespace iop_db_tool
