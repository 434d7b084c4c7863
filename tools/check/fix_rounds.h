// check --fix's rounds on one text: each round lints the text as the last one left it and makes
// the fixes that its proof allows, until a round makes none. The command and the language server
// both fix through this one entry.
#ifndef IOP_DB_TOOLS_CHECK_FIX_ROUNDS_H
#define IOP_DB_TOOLS_CHECK_FIX_ROUNDS_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "check/database_lint.h"
#include "check/fix_proof.h"
#include "check/text_origin.h"

namespace iop_db_tool {

// A finding kept until its lint is known to be the last one of the text.
struct HeldFindings {
  std::deque<std::string> sources;  // a deque keeps each text where it is
  std::vector<Finding> findings;

  void hold(const Finding& f);
  void clear();
};

struct FixedText {
  std::string original;  // the text before the first round; empty when no round had a fix
  std::string text;      // as the last round left it; empty when no round had a fix
  HeldFindings left;     // the findings of the last round's lint, in `text`
  TextOrigin origin;     // from `text` back to `original`
  std::string problem;   // why the last round's proof could not be made at all, or empty
  size_t made = 0, left_unsafe = 0, undecided = 0;
};

struct FixChoice {
  bool unsafe = false;  // make the unsafe fixes too
  // Whether a fix, placed in the original text, is to be made at all; null takes every fix.
  std::function<bool(const FoundFix&)> wanted;
  // Each fix decided, placed in the original text, with its proof and whether it was made.
  std::function<void(const FoundFix&, const Proof&, bool made)> decided;
};

// Reads `size` bytes of `fd` from its start. False when fewer came.
bool read_text(int fd, int64_t size, std::string* text);

// Runs the rounds on the text of `fd`, `size` bytes from its start (`fd` is read again, and then
// the scratch files of later rounds). Returns why the text could not be read, or an empty text.
std::string fix_in_rounds(int fd, int64_t size, const FixChoice& choice, FixedText* out);

}  // namespace iop_db_tool

#endif
