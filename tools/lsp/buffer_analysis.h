// What the language server tells of one version of a document: check's findings on its text as
// diagnostics, the module's reading of a line on hover, the line that decides first, and the
// query ids as the outline. Every answer is JSON text, built as it goes: a buffer of 100,000
// lines has as many diagnostics or symbols, and a tree of them would cost many times the text.
#ifndef IOP_DB_TOOLS_LSP_BUFFER_ANALYSIS_H
#define IOP_DB_TOOLS_LSP_BUFFER_ANALYSIS_H

#include <string>
#include <string_view>
#include <vector>

#include "check/database_lint.h"
#include "check/fix_rounds.h"
#include "lsp/document.h"

namespace iop_db_tool {

// The most diagnostics published for one document: a text with a finding on each of its 100,000
// lines would otherwise take 40 MiB of JSON, and no editor shows that many. The rest are counted
// in one more diagnostic.
inline constexpr size_t kMostDiagnostics = 10000;
// The most entries of the outline, query ids and lines together.
inline constexpr size_t kMostSymbols = 20000;

// Lines that an earlier line decides first, all of them by the same line: all that hover and
// definition need of the lint. A run of copies costs one.
struct ShadowedLine {
  int first, last;
  int decided_by;
};

struct LintedBuffer {
  std::string diagnostics;             // a JSON array
  std::vector<ShadowedLine> shadowed;  // in order of their lines
};

// Lints the document's text as check lints a file that holds it. False with `problem` saying
// why not.
bool lint_buffer(const Document& doc, std::string_view uri_json, PositionEncoding e,
                 LintedBuffer* out, std::string* problem);
// The findings on the lines [first, last] alone, as the same lint finds them.
bool findings_on_lines(std::string_view text, int first, int last, HeldFindings* found,
                       std::string* problem);

// {"start": ..., "end": ...} of the bytes [begin, end) of the document.
std::string range_json(const Document& doc, size_t begin, size_t end, PositionEncoding e);
// The bytes of a finding in the document: its mark, kept within its line.
void finding_bytes(const Document& doc, const Finding& f, size_t* begin, size_t* end);

// One finding as a diagnostic.
std::string diagnostic_json(const Document& doc, const Finding& f, std::string_view uri_json,
                            PositionEncoding e);

// The Hover at `offset`, or "null" off an exception line.
std::string hover_json(const Document& doc, const std::vector<ShadowedLine>& shadowed,
                       size_t offset, PositionEncoding e);
// The Location of the line that decides first the queries of the line at `offset`, or "null".
std::string definition_json(const Document& doc, const std::vector<ShadowedLine>& shadowed,
                            size_t offset, std::string_view uri_json, PositionEncoding e);
// The query ids, each with its lines, as DocumentSymbols, at most kMostSymbols of them and one
// that counts the lines left out.
std::string symbols_json(const Document& doc, PositionEncoding e);

}  // namespace iop_db_tool

#endif
