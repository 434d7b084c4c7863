// The rule table: each entry names its RuleIndex, so that the index and the table cannot drift
// apart.
#include "check/lint_rules.h"

#include <string>

#include "text/kvp.h"
#include "text/line_format.h"

namespace iop_db_tool {

// The summaries below word these facts of the format.
static_assert(iop_db::kMinConditionLength == 3 && MAX_KVP == 5);
// The summary of indented-comment names '#', '-' and '/', so the build stops if one of them no
// longer starts a comment. A further comment character added to the format would pass here
// unnoticed, and that summary would then need a look by hand.
static_assert(iop_db::starts_comment('#') && iop_db::starts_comment('-') &&
              iop_db::starts_comment('/'));

namespace {

// Pairs a rule with the index it claims. The claim serves only the compile-time check below:
// lint_rules() copies out `rule` alone, so at run time a rule's position is its only link to its
// RuleIndex.
struct RuleEntry {
  RuleIndex index;
  Rule rule;
};

// Entries stand in the order of RuleIndex, not just with the right names. A new rule needs its
// enumerator before kRuleCount and its entry at the same position here. The strings are literals,
// so copies of a Rule may keep the pointers for the life of the program.
constexpr RuleEntry kRuleTable[] = {
    {kFileTooLarge,
     {"file-too-large", Severity::kError,
      "a file larger than the module loads: it loads none of it", FixClass::kNone}},
    {kNulByte,
     {"nul-byte", Severity::kError, "a NUL byte: the module's text ends there", FixClass::kNone}},
    {kInvalidCondition,
     {"invalid-condition", Severity::kError, "a token without exactly one '=': the line is dropped",
      FixClass::kNone}},
    {kTooManyConditions,
     {"too-many-conditions", Severity::kError,
      "a token after the fifth condition: the rest is ignored", FixClass::kSafe}},
    {kShortToken,
     {"short-token", Severity::kError, "a token under 3 bytes: it and the rest are ignored",
      FixClass::kNone}},
    {kEmptyFile,
     {"empty-file", Severity::kWarning, "an empty file, as a download cut short leaves",
      FixClass::kNone}},
    {kMissingLineEnd,
     {"missing-line-end", Severity::kWarning,
      "a last line without LF, as a download cut short leaves", FixClass::kNone}},
    {kByteOrderMark,
     {"byte-order-mark", Severity::kWarning, "a UTF-8 byte-order mark: part of the first line",
      FixClass::kEither}},
    {kCrInId,
     {"cr-in-id", Severity::kWarning, "a CR in a query id (CRLF files): the line never matches",
      FixClass::kUnsafe}},
    {kCrInLine,
     {"cr-in-line", Severity::kWarning, "a CR inside a token: a CR does not end a line",
      FixClass::kUnsafe}},
    {kSpaceLookalike,
     {"space-lookalike", Severity::kWarning,
      "a character that passes for a space, as U+00A0 or U+3000", FixClass::kUnsafe}},
    {kIdWithEquals,
     {"id-with-equals", Severity::kWarning, "a query id that holds '=': is the id missing?",
      FixClass::kNone}},
    {kVerboseSwitch,
     {"verbose-switch", Severity::kWarning, "the verbose switch: tracing on for every device",
      FixClass::kUnsafe}},
    {kQuotedId,
     {"quoted-id", Severity::kWarning, "quotes in a query id, which are kept", FixClass::kNone}},
    {kEmptyKey,
     {"empty-key", Severity::kWarning, "a key that is empty, or made only of quotes",
      FixClass::kNone}},
    {kEmptyValue,
     {"empty-value", Severity::kWarning, "a value that is empty, or made only of quotes",
      FixClass::kNone}},
    {kQuoteSplit,
     {"quote-split", Severity::kWarning, "quotes that cut a key or value short: NAME=Car\"Kit\"",
      FixClass::kNone}},
    {kQuotedSpace,
     {"quoted-space", Severity::kWarning, "a space inside quotes, which still ends the token",
      FixClass::kNone}},
    {kTab,
     {"tab", Severity::kWarning, "a tab, which is part of a token, not a separator",
      FixClass::kNone}},
    {kIndentedComment,
     {"indented-comment", Severity::kWarning, "'#', '-' or '/' after leading spaces: not a comment",
      FixClass::kNone}},
    {kInvalidUtf8,
     {"invalid-utf8", Severity::kWarning, "text that is not valid UTF-8", FixClass::kNone}},
    {kShadowedLine,
     {"shadowed-line", Severity::kWarning, "a line that an earlier line of its id decides first",
      FixClass::kSafe}},
    {kRangeKeySpelling,
     {"range-key-spelling", Severity::kWarning,
      "a key the range rule reads otherwise than it is written", FixClass::kNone}},
    {kRangeNumber,
     {"range-number", Severity::kWarning, "a range bound that is not a decimal number",
      FixClass::kEither}},
    {kRangeAbove16Bit,
     {"range-above-16-bit", Severity::kWarning,
      "a range bound above 65535, which no 16-bit product id reaches", FixClass::kNone}},
    {kEmptyRange,
     {"empty-range", Severity::kWarning, "a lower bound above the upper bound", FixClass::kNone}},
    {kCrLineEnd,
     {"cr-line-end", Severity::kNote,
      "a CR before the line end, which the module strips (a CRLF file)", FixClass::kSafe}},
    {kTrailingSpace,
     {"trailing-space", Severity::kNote, "spaces after the last token, which the module ignores",
      FixClass::kSafe}},
};

// Walks the table with a running position that each entry's index must equal. With kTab and
// kQuotedSpace swapped, position 17 would hold index 18 and the walk would end false there; a
// repeated or skipped rule fails the same way at the first entry out of step.
constexpr bool table_in_index_order() {
  size_t i = 0;
  for (const RuleEntry& entry : kRuleTable)
    if (entry.index != i++) return false;
  // The loop alone would accept a table that lacks its last entries: without kTrailingSpace it
  // passes 27 entries in order, and only 27 against a kRuleCount of 28 shows the gap.
  return i == kRuleCount;
}
static_assert(table_in_index_order(), "kRuleTable lists every rule at its RuleIndex");

}  // namespace

// The vector is built at the first call and lives until the program exits, so the reference may be
// kept. Entries are appended in table order, which is what makes lint_rules()[kTab] the rule of
// kTab.
const std::vector<Rule>& lint_rules() {
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> all;
    for (const RuleEntry& entry : kRuleTable) all.push_back(entry.rule);
    return all;
  }();
  return rules;
}

const char* fix_class_name(FixClass fix) {
  // Static because the kEither case returns a pointer into this string, which must outlive the
  // call; the other words are arrays that do so already.
  static const std::string either = std::string(kSafeWord) + " or " + kUnsafeWord;
  switch (fix) {
    case FixClass::kSafe:
      return kSafeWord;
    case FixClass::kUnsafe:
      return kUnsafeWord;
    case FixClass::kEither:
      return either.c_str();
    // Leaves the switch for the null below, so a caller must test the result before printing it.
    case FixClass::kNone:
      break;
  }
  return nullptr;
}

}  // namespace iop_db_tool
