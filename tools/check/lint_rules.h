// The rules of `iop-db check`: their ids, severities, summaries and fix classes, in one table.
//
// One rule decides the severity: an error is text that the module rejects or drops (a file it
// does not load, a line it skips, the tokens or the text it ignores); a warning is text that it
// reads in full, but otherwise than it looks, or that a cut download or a debugging leftover
// leaves behind; a note is text that it reads as it looks, but that a fix tidies away (a CR that
// it strips, spaces after the last token).
#ifndef IOP_DB_TOOLS_CHECK_LINT_RULES_H
#define IOP_DB_TOOLS_CHECK_LINT_RULES_H

#include <cstddef>
#include <vector>

namespace iop_db_tool {

enum class Severity { kError, kWarning, kNote };

// What a rule's fix does to answers as a rule: each fix that check --fix makes is labelled by
// the proof of what it does in its file, whatever its rule's class.
enum class FixClass { kNone, kSafe, kUnsafe, kEither };

struct Rule {
  const char* id;
  Severity severity;
  const char* summary;  // one line
  FixClass fix;
};

// Every rule, errors first, then warnings and notes, in the order the help lists them.
const std::vector<Rule>& lint_rules();

// The words for what a fix does to answers, written once for both a rule's fix class and the
// label proven for a fix (label_name).
inline constexpr char kSafeWord[] = "safe";
inline constexpr char kUnsafeWord[] = "unsafe";
// "safe", "unsafe", "safe or unsafe", or null for a rule without a fix.
const char* fix_class_name(FixClass fix);

// The index of each rule in lint_rules(); the table names each entry's own, so that the
// two cannot drift apart.
enum RuleIndex : size_t {
  kFileTooLarge,
  kNulByte,
  kInvalidCondition,
  kTooManyConditions,
  kShortToken,
  kEmptyFile,
  kMissingLineEnd,
  kByteOrderMark,
  kCrInId,
  kCrInLine,
  kSpaceLookalike,
  kIdWithEquals,
  kVerboseSwitch,
  kQuotedId,
  kEmptyKey,
  kEmptyValue,
  kQuoteSplit,
  kQuotedSpace,
  kTab,
  kIndentedComment,
  kInvalidUtf8,
  kShadowedLine,
  kRangeKeySpelling,
  kRangeNumber,
  kRangeAbove16Bit,
  kEmptyRange,
  kCrLineEnd,
  kTrailingSpace,
  kRuleCount,
};

}  // namespace iop_db_tool

#endif
