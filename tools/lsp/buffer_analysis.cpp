// The module's reading of a line comes from its own parser (parse_db_line), and whether an earlier
// line decides first from check's shadowed-line finding, so that hover, definition and the
// diagnostics never disagree.
#include "lsp/buffer_analysis.h"

#include <algorithm>
#include <unordered_map>

#include "base/display_text.h"
#include "base/json_string.h"
#include "base/text_hash.h"
#include "check/scratch_file.h"
#include "database/db_line.h"
#include "text/line_count.h"

namespace iop_db_tool {

namespace {

// Turns a document's text into the JSON an editor asks for: diagnostics, hover, definition and
// outline. lint_buffer has to run before hover_json and definition_json, because the findings that
// become diagnostics also give the runs of shadowed lines which those two search. The runs hold
// line numbers, so they fit only the text they were made from. Hover and outline parse the lines
// they need afresh, and positions pass through range_json, which turns byte offsets into the
// editor's encoding.
constexpr int kUnnecessary = 1;  // DiagnosticTag: editors fade a line that never decides

// The numbers are LSP's DiagnosticSeverity: 1 error, 2 warning, 3 information. A note leaves the
// switch and becomes 3.
int severity_code(Severity s) {
  switch (s) {
    case Severity::kError:
      return 1;
    case Severity::kWarning:
      return 2;
    case Severity::kNote:
      break;
  }
  return 3;
}

// A module line parsed, its record pointing into `copy`.
DbLine parsed_line(const Document& doc, int number, std::string* copy) {
  DbLine line{number, doc.module_line(number), false, {}, {}};
  // The returned record is good only while `copy` stays unchanged: a caller that parses several
  // lines into one string must be done with a record, or have copied its texts, before the next
  // call.
  copy->assign(line.text);
  parse_db_line(&line, copy->data());
  return line;
}

// `uri_json` is inserted as it stands, so it must already be a quoted JSON string.
std::string location_json(const Document& doc, int number, std::string_view uri_json,
                          PositionEncoding e) {
  const size_t start = doc.module_line_start(number);
  return "{\"uri\": " + std::string(uri_json) +
         ", \"range\": " + range_json(doc, start, start + doc.module_line(number).size(), e) + "}";
}

// The line that decides line `number` first, or 0.
int decider_of(const std::vector<ShadowedLine>& shadowed, int number) {
  const auto at = std::lower_bound(shadowed.begin(), shadowed.end(), number,
                                   [](const ShadowedLine& s, int n) { return s.last < n; });
  return at != shadowed.end() && at->first <= number ? at->decided_by : 0;
}

// Lints `text` from a scratch file, which the shadowed-line check reads again.
bool lint_text(std::string_view text, const FindingSink& sink, std::string* problem) {
  ScratchFile scratch;
  if (!scratch.create(text, problem)) return false;
  return lint_database(scratch.fd(), static_cast<int64_t>(text.size()), sink, problem);
}

std::string conditions_text(const DbLine& line) {
  const iop_db::t_kvp& record = line.record;
  std::string text;
  for (int i = 0; i < record.nbr_kvp; ++i)
    text += (i > 0 ? " " : "") + displayed(record.key[i]) + "=" + displayed(record.value[i]);
  return text;
}

// What the parser did with the tokens after the conditions it took.
std::string cut_text(const DbLine& line) {
  const iop_db::ParseStopAt& d = line.stop;
  const std::string token = quoted(line.text.substr(d.token, d.length));
  switch (d.why) {
    case iop_db::ParseStop::kTooMany:
      return "a token follows the fifth condition: the module keeps five and ignores the rest\n";
    case iop_db::ParseStop::kShortToken:
      return "the token " + token +
             " is under 3 bytes: the conditions end there and the module ignores the rest\n";
    case iop_db::ParseStop::kRejected:
      return "rejected: " + rejected_condition(line) + "; the module skips this line\n";
    // A stop for any other reason adds nothing to the hover.
    default:
      return "";
  }
}

// The bound that the condition under `at` (an offset in the line) names, as the range scan
// reads it; empty off a bound.
std::string bound_text(const DbLine& line, const std::string& copy, size_t at) {
  const iop_db::t_kvp& record = line.record;
  for (int i = 0; i < record.nbr_kvp; ++i) {
    // `copy` has the line's bytes at the same offsets, so the pointer difference is the key's
    // offset in the line. The token's end is searched in line.text, which the parser was not given
    // to write to. In "7 KEY_START_PROD_ID=10" the key begins at 2 and the token ends at 22, so
    // offsets 2 to 21 are on this condition.
    const size_t begin = static_cast<size_t>(record.key[i] - copy.data());
    size_t end = line.text.find(' ', begin);
    if (end == line.text.npos) end = line.text.size();
    if (at < begin || at >= end) continue;
    const iop_db::Bound bound = iop_db::bound_named_by(record.key[i]);
    if (bound == iop_db::Bound::kNone) return "";
    return std::string(bound == iop_db::Bound::kLower ? "lower" : "upper") +
           " bound of the match-and-range query: the module reads " +
           quoted(displayed(record.value[i])) + " as " +
           std::to_string(iop_db::read_decimal(record.value[i])) + "\n";
  }
  return "";
}

// Whether a scan reaches the line and what decides it first.
std::string reach_text(const Document& doc, const std::vector<ShadowedLine>& shadowed,
                       const DbLine& line) {
  // Tested before the parse result, since a line after the NUL is lost however well it parses. The
  // line that holds the NUL does not start after it, so it goes on to the tests below.
  const size_t nul = doc.text().find('\0');
  if (nul != std::string::npos && nul < doc.module_line_start(line.number))
    return "reached by a scan: no, a NUL byte on line " + std::to_string(doc.module_line_at(nul)) +
           " ends the module's text\n";
  if (!line.usable) return "reached by a scan: no, the module skips the line\n";
  const int decided_by = decider_of(shadowed, line.number);
  if (decided_by == 0) return "reached by a scan: yes\ndecided first by an earlier line: no\n";
  std::string copy;
  // The run tells which line decides but not why, so that line is parsed again. One without
  // conditions stops every scan for the id before this line; one with the same conditions stops
  // only the queries it matches, and the others still get here.
  const DbLine decider = parsed_line(doc, decided_by, &copy);
  const std::string by = "line " + std::to_string(decided_by);
  if (decider.record.nbr_kvp == 0)
    return "reached by a scan: no, " + by +
           " has the same query id and no conditions, and matches every such query first\n";
  return "reached by a scan: yes\ndecided first by an earlier line: " + by +
         ", with the same conditions as the comparison sees them\n";
}

}  // namespace

// If the lint fails, `out` still holds a closed JSON array and the runs from the findings that
// came before the failure.
bool lint_buffer(const Document& doc, std::string_view uri_json, PositionEncoding e,
                 LintedBuffer* out, std::string* problem) {
  out->diagnostics = "[";
  out->shadowed.clear();
  size_t count = 0;
  HeldFindings left;  // the first finding not shown
  const bool linted = lint_text(
      doc.text(),
      [&](const Finding& f) {
        std::vector<ShadowedLine>& runs = out->shadowed;
        if (f.decided_by > 0 && !runs.empty() && runs.back().last == f.line - 1 &&
            runs.back().decided_by == f.decided_by)
          runs.back().last = f.line;
        else if (f.decided_by > 0)
          runs.push_back({f.line, f.line, f.decided_by});
        // Findings past the cap are still counted, but only the first is held, to place the
        // closing entry. With a cap of 100, 103 findings would give 100 diagnostics and one entry
        // for "3 more findings".
        if (++count > kMostDiagnostics) {
          if (left.findings.empty()) left.hold(f);
          return;
        }
        if (count > 1) out->diagnostics += ", ";
        out->diagnostics += diagnostic_json(doc, f, uri_json, e);
      },
      problem);
  if (!left.findings.empty()) {
    size_t begin, end;
    finding_bytes(doc, left.findings.front(), &begin, &end);
    // The leading comma relies on a cap of at least 1: a finding was then shown before any was
    // held back.
    out->diagnostics += ", {\"range\": " + range_json(doc, begin, end, e) +
                        ", \"severity\": 3, \"source\": \"iop-db\", \"message\": " +
                        json_string(count_of(count - kMostDiagnostics, "more finding") +
                                    " from here on, which the editor is not shown: iop-db check "
                                    "lists them all") +
                        "}";
  }
  out->diagnostics += "]";
  return linted;
}

// `first` and `last` are both included. The whole text is linted even for one line, because
// whether a line is shadowed depends on the lines before it.
bool findings_on_lines(std::string_view text, int first, int last, HeldFindings* found,
                       std::string* problem) {
  found->clear();
  return lint_text(
      text,
      [&](const Finding& f) {
        if (f.line >= first && f.line <= last) found->hold(f);
      },
      problem);
}

std::string range_json(const Document& doc, size_t begin, size_t end, PositionEncoding e) {
  const Position a = doc.position_of(begin, e), b = doc.position_of(end, e);
  return "{\"start\": {\"line\": " + std::to_string(a.line) +
         ", \"character\": " + std::to_string(a.character) +
         "}, \"end\": {\"line\": " + std::to_string(b.line) +
         ", \"character\": " + std::to_string(b.character) + "}}";
}

// Both ends are held within the line, so a mark never runs into the next one. For a line of 10
// bytes that starts at 40, offset 8 and length 5 give 48 to 50, not 53.
void finding_bytes(const Document& doc, const Finding& f, size_t* begin, size_t* end) {
  const size_t start = doc.module_line_start(f.line);
  const size_t line_end = start + doc.module_line(f.line).size();
  *begin = std::min(start + f.offset, line_end);
  *end = std::min(*begin + f.length, line_end);
}

// The rule id goes between quotes unescaped, so it must hold nothing that JSON escapes; the
// message passes through json_string.
std::string diagnostic_json(const Document& doc, const Finding& f, std::string_view uri_json,
                            PositionEncoding e) {
  size_t begin, end;
  finding_bytes(doc, f, &begin, &end);
  std::string out = "{\"range\": " + range_json(doc, begin, end, e) +
                    ", \"severity\": " + std::to_string(severity_code(f.severity())) +
                    ", \"code\": \"" + f.rule->id +
                    "\", \"source\": \"iop-db\", \"message\": " + json_string(f.message);
  if (f.decided_by > 0)
    out += ", \"tags\": [" + std::to_string(kUnnecessary) +
           "], \"relatedInformation\": [{\"location\": " +
           location_json(doc, f.decided_by, uri_json, e) +
           ", \"message\": \"decides the queries of this line first\"}]";
  return out + "}";
}

std::string hover_json(const Document& doc, const std::vector<ShadowedLine>& shadowed,
                       size_t offset, PositionEncoding e) {
  const int number = doc.module_line_at(offset);
  std::string copy;
  const DbLine line = parsed_line(doc, number, &copy);
  // A line without a query id has nothing to explain, and null is LSP's answer for no hover.
  if (!line.has_id()) return "null";
  const size_t start = doc.module_line_start(number);
  // `offset` counts from the start of the document, but bound_text wants it from the start of the
  // line, along with the very copy that the record points into.
  std::string text = bound_text(line, copy, offset - start);
  text += "query id: " + displayed(line.record.id) + "\n";
  // A rejected line's record holds the conditions before its bad token, which never count.
  if (line.stop.why != iop_db::ParseStop::kRejected)
    text += line.record.nbr_kvp == 0
                ? std::string("conditions: none, so it matches every query of its id\n")
                : "conditions, as the module reads them: " + conditions_text(line) + "\n";
  text += cut_text(line);
  text += reach_text(doc, shadowed, line);
  return "{\"contents\": {\"kind\": \"plaintext\", \"value\": " + json_string(text) +
         "}, \"range\": " + range_json(doc, start, start + line.text.size(), e) + "}";
}

std::string definition_json(const Document& doc, const std::vector<ShadowedLine>& shadowed,
                            size_t offset, std::string_view uri_json, PositionEncoding e) {
  const int decided_by = decider_of(shadowed, doc.module_line_at(offset));
  return decided_by == 0 ? "null" : location_json(doc, decided_by, uri_json, e);
}

// The ids are taken in order of their first lines, each with all its lines, while the outline
// has room; a line of an id left out, or beyond the room, is only counted.
std::string symbols_json(const Document& doc, PositionEncoding e) {
  constexpr int kKey = 20, kField = 8;  // SymbolKinds
  std::vector<std::string> ids;         // in order of their first line
  std::unordered_map<std::string, std::vector<int>, TextHash> lines_of;
  size_t entries = 0, left_out = 0;
  std::string copy;
  for (int number = 1; number <= doc.module_lines(); ++number) {
    const DbLine line = parsed_line(doc, number, &copy);
    if (!line.has_id()) continue;
    const auto known = lines_of.find(line.record.id);
    // A new id takes two entries, its own and its first line's; a known id takes one. With room
    // for 4, the lines A, A, B, A fill 2, then 3; B would need 5 and is left out, and the last A
    // still fits. The count never falls, so an id once left out stays out.
    const size_t needs = known == lines_of.end() ? 2 : 1;
    if (entries + needs > kMostSymbols) {
      ++left_out;
      continue;
    }
    entries += needs;
    // The map has no order of its own, so `ids` keeps the order of first lines. `known` is tested
    // before the insertion below, which may invalidate it.
    if (known == lines_of.end()) ids.emplace_back(line.record.id);
    lines_of[line.record.id].push_back(number);
  }
  std::string out = "[";
  for (const std::string& id : ids) {
    // Never empty: an id enters `ids` only together with its first line, so front and back are
    // valid.
    const std::vector<int>& lines = lines_of[id];
    const size_t first = doc.module_line_start(lines.front());
    // The range runs from the id's first line to its last one taken, and may enclose lines of
    // other ids between them.
    const size_t last = doc.module_line_start(lines.back()) + doc.module_line(lines.back()).size();
    const size_t id_at = doc.module_line(lines.front()).find(id);
    // Falls back to the start of the line when the parsed id is not found there as written.
    const size_t id_begin = first + (id_at == std::string::npos ? 0 : id_at);
    out += (out.size() > 1 ? ", " : "");
    out += "{\"name\": " + json_string(displayed(id)) +
           ", \"detail\": " + json_string(count_of(lines.size(), "line")) +
           ", \"kind\": " + std::to_string(kKey) +
           ", \"range\": " + range_json(doc, first, last, e) +
           ", \"selectionRange\": " + range_json(doc, id_begin, id_begin + id.size(), e) +
           ", \"children\": [";
    for (size_t i = 0; i < lines.size(); ++i) {
      // Only line numbers were kept, because each parse above reused `copy` and ended the record
      // before it.
      const DbLine line = parsed_line(doc, lines[i], &copy);
      const size_t start = doc.module_line_start(lines[i]);
      const std::string range = range_json(doc, start, start + line.text.size(), e);
      out += (i > 0 ? ", " : "");
      out += "{\"name\": \"line " + std::to_string(lines[i]) +
             "\", \"detail\": " + json_string(conditions_text(line)) +
             ", \"kind\": " + std::to_string(kField) + ", \"range\": " + range +
             ", \"selectionRange\": " + range + "}";
    }
    out += "]}";
  }
  if (left_out > 0) {
    // The closing entry stands for no single line, so it gets an empty range at the end of the
    // document.
    const std::string end = range_json(doc, doc.text().size(), doc.text().size(), e);
    out += (out.size() > 1 ? ", " : "");
    out += "{\"name\": " +
           json_string(count_of(left_out, "more line") + " with a query id, left out") +
           ", \"kind\": " + std::to_string(kField) + ", \"range\": " + end +
           ", \"selectionRange\": " + end + "}";
  }
  return out + "]";
}

}  // namespace iop_db_tool
