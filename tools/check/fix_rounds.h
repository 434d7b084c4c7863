// check --fix's rounds on one text: each round lints the text as the last one left it and makes
// the fixes that its proof allows, until a round makes none. The command and the language server
// both fix through this one entry.
#ifndef IOP_DB_TOOLS_CHECK_FIX_ROUNDS_H
#define IOP_DB_TOOLS_CHECK_FIX_ROUNDS_H

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check/database_lint.h"
#include "check/fix_proof.h"
#include "check/scratch_file.h"
#include "check/text_origin.h"

namespace iop_db_tool {

// The findings of a lint, kept until it is known to be the last one of the text; past
// kHeldFindings they are dropped (`whole` false), and the last text is linted once more to
// report them, so that a fix on every line costs no copy of every line.
struct HeldFindings {
  static constexpr size_t kHeldFindings = 4096;
  std::deque<std::string> sources;  // a deque keeps each text where it is
  std::vector<Finding> findings;
  bool whole = true;

  void hold(const Finding& f);
  void clear();
};

struct FixedText {
  std::string original;  // the text before the first round; empty when no round had a fix
  std::string text;      // as the last round left it; empty when no round had a fix
  HeldFindings left;     // the findings of the last round's lint, in `text`
  TextOrigin origin;     // from `text` back to `original`
  // Why a round's proof could not be made at all ("no fix made: ..."), or the witnesses of
  // the unsafe fixes made not asked; or empty.
  std::string problem;
  size_t made = 0, left_unsafe = 0, undecided = 0, not_tried = 0;
  // The unsafe fixes made, placed in the original text, each with its witnesses stated between
  // `original` and `text` (a round after the first proves against the text that earlier rounds
  // left, which is neither); told by the caller once it knows where the fixed text went.
  std::vector<std::pair<FoundFix, Proof>> unsafe_made;
  // The text that `left` is of, open and at its start: the file given, or the scratch file of
  // the last round, for a lint again where `left` is not whole.
  std::optional<ScratchFile> scratch;
  int fd_left = -1;
  int64_t size_left = 0;
};

struct FixChoice {
  bool unsafe = false;  // make the unsafe fixes too
  // Whether a fix, placed in the original text, is to be made at all; null takes every fix.
  std::function<bool(const FoundFix&)> wanted;
  // Each fix decided but an unsafe one made, placed in the original text, with its proof and
  // whether it was made.
  std::function<void(const FoundFix&, const Proof&, bool made)> decided;
  // Each fix still pending when the rounds stop, with why.
  std::function<void(const FoundFix&, const char* why)> not_tried;
};

// Reads `size` bytes of `fd` from its start. False when fewer came.
bool read_text(int fd, int64_t size, std::string* text);

// Runs the rounds on the text of `fd`, `size` bytes from its start (`fd` is read again, and then
// the scratch files of later rounds). False, with `problem` saying why, when the text could not
// be read.
bool fix_in_rounds(int fd, int64_t size, const FixChoice& choice, FixedText* out,
                   std::string* problem);

}  // namespace iop_db_tool

#endif
