// What each fix of a lint does to answers, proven as diff proves an update: the text with the
// fixes made is compared with the text as it stands by the effective lines of every query id
// that the whole edit touches, on either side of it. A fix is safe when every such id answers
// every query alike, plain and match-and-range; unsafe when the module, asked of both, answers a
// witness query differently; undecided when neither could be shown within the witness search's
// bound.
#ifndef IOP_DB_TOOLS_CHECK_FIX_PROOF_H
#define IOP_DB_TOOLS_CHECK_FIX_PROOF_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/database_lint.h"
#include "check/text_patch.h"
#include "proof/witness_search.h"

namespace iop_db_tool {

struct FoundFix {
  const Rule* rule;
  int line;
  size_t column;
  uint64_t start;  // of its line in the text
  Fix fix;
};

enum class Label { kSafe, kUnsafe, kUndecided };

// "safe", "unsafe" or "undecided", as the tools print a label.
const char* label_name(Label label);

struct IdWitness {
  std::string id;
  Witness witness;  // confirmed by the module
};

struct Proof {
  Label label;
  std::vector<IdWitness> witnesses;  // for an unsafe fix, one for each id whose answers change
  std::string undecided;             // why, for an undecided one
  // Every id whose lines the whole edit of the fix's group changes, in byte order, as the first
  // proof of its round found them: the ids whose answers a witness of the fix may be about.
  std::vector<std::string> ids;
};

// The work that the proofs of one file may still spend, over all its rounds: the steps of the
// witness searches, and the text that the proofs in halves read (each reads the whole text a few
// times; a group of a few thousand fixes of one id, each unsafe, would otherwise take twice as
// many proofs).
struct ProofBudget {
  SearchBudget search{kDiffSearchSteps};
  int64_t halves_bytes = int64_t{32} << 20;
};

// A proof shared by the fixes of one group.
using ProofRef = std::shared_ptr<const Proof>;

// Proves the fixes of `text`, in file order, against the text as it stands; a fix whose edits
// overlap an earlier one's is left out (nullopt), for a later lint to find again. Fixes that
// touch lines of the same query id are proven together and get the same label; the fixes
// labelled safe keep every answer when all of them are made. The proof spends `budget`; what it
// cannot decide once that is spent is undecided. False when the proof could not be made at all,
// with `problem` saying why.
bool prove_fixes(std::string_view text, const std::vector<FoundFix>& fixes,
                 std::vector<ProofRef>* proofs, ProofBudget* budget, std::string* problem);

// For each of `ids`, a witness that the module confirms between the two whole texts, or none
// where their lines of that id keep every answer or no witness is found. False when the module
// could not load the lines, with `problem` saying why.
bool witnesses_between(std::string_view before, std::string_view after,
                       const std::vector<std::string>& ids,
                       std::vector<std::optional<Witness>>* witnesses, std::string* problem);

// The edits of the fixes chosen, in order of their offsets.
std::vector<TextEdit> chosen_edits(const std::vector<FoundFix>& fixes,
                                   const std::vector<bool>& chosen);

// The text with the edits of the fixes chosen.
std::string fixed_text(std::string_view text, const std::vector<FoundFix>& fixes,
                       const std::vector<bool>& chosen);

}  // namespace iop_db_tool

#endif
