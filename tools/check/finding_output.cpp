// Findings in the formats that people, pipelines and code-review systems read. All three carry
// the same findings with the same line and column (characters from 1).
#include "check/finding_output.h"

#include <algorithm>

#include "base/display_text.h"
#include "base/json_string.h"

namespace iop_db_tool {

namespace {

const char kSarifSchema[] = "https://json.schemastore.org/sarif-2.1.0.json";

}  // namespace

const char* severity_name(Severity s) {
  switch (s) {
    case Severity::kError:
      return "error";
    case Severity::kWarning:
      return "warning";
    case Severity::kNote:
      break;
  }
  return "note";
}

namespace {

// A file name as a URI reference: every byte but the unreserved ones and '/' percent-encoded, so
// that any name, UTF-8 or not, is a valid reference; absolute paths as file: URIs.
std::string uri_of(std::string_view path) {
  std::string uri = !path.empty() && path[0] == '/' ? "file://" : "";
  for (const char c : path) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      uri += c;
    } else {
      char escaped[4];
      snprintf(escaped, sizeof escaped, "%%%02X", b);
      uri += escaped;
    }
  }
  return uri;
}

void write_text(FILE* out, const char* file, const Finding& f, bool colour) {
  const char* bold = colour ? "\033[1m" : "";
  const char* severity = !colour                              ? ""
                         : f.severity() == Severity::kError   ? "\033[1;31m"
                         : f.severity() == Severity::kWarning ? "\033[1;35m"
                                                              : "\033[1;36m";
  const char* caret = colour ? "\033[1;32m" : "";
  const char* reset = colour ? "\033[0m" : "";
  fprintf(out, "%s%s:%d:%zu:%s %s%s:%s %s [%s]\n", bold, file, f.line, f.column(), reset, severity,
          severity_name(f.severity()), reset, f.message.c_str(), f.rule->id);
  // A finding about the whole file (too large, empty) has no line to show.
  if (f.source.empty()) return;
  fprintf(out, "%s\n", displayed(f.source).c_str());
  // The caret goes under the column, in terminal columns; a mark past the end of the line
  // stands just after it.
  const size_t at = std::min(f.offset, f.source.size());
  const size_t under = display_width(f.source.substr(at, f.length));
  fprintf(out, "%*s%s^%s%s\n", static_cast<int>(display_width(f.source.substr(0, at))), "", caret,
          std::string(under > 1 ? under - 1 : 0, '~').c_str(), reset);
}

// A finding's fix as a SARIF fix: each edit a replacement of its region, given both as lines and
// columns and as bytes of the file, since a CR counts as a line end to SARIF's readers.
std::string sarif_fix(const char* file, const Finding& f) {
  std::string replacements;
  for (const Edit& e : f.fix->edits) {
    const size_t end = e.offset + e.length;
    const bool past = end > f.source.size();  // the edit takes the line's LF
    replacements += replacements.empty() ? "" : ", ";
    replacements +=
        "{\"deletedRegion\": {\"startLine\": " + std::to_string(f.line) +
        ", \"startColumn\": " + std::to_string(character_count(f.source.substr(0, e.offset)) + 1) +
        ", \"endLine\": " + std::to_string(past ? f.line + 1 : f.line) + ", \"endColumn\": " +
        std::to_string(past ? 1 : character_count(f.source.substr(0, end)) + 1) +
        ", \"byteOffset\": " + std::to_string(f.start + e.offset) +
        ", \"byteLength\": " + std::to_string(e.length) +
        "}, \"insertedContent\": {\"text\": " + json_string(e.text) + "}}";
  }
  return ", \"fixes\": [{\"description\": {\"text\": " + json_string(f.fix->what) +
         "}, \"artifactChanges\": [{\"artifactLocation\": {\"uri\": " + json_string(uri_of(file)) +
         "}, \"replacements\": [" + replacements + "]}]}]";
}

}  // namespace

FindingOutput::FindingOutput(FILE* out, Format format, bool colour)
    : out_(out), format_(format), colour_(colour && format == Format::kText) {}

void FindingOutput::begin() {
  if (format_ == Format::kJson) fputs("[", out_);
  if (format_ != Format::kSarif) return;
  fprintf(out_,
          "{\n  \"$schema\": \"%s\",\n  \"version\": \"2.1.0\",\n  \"runs\": [{\n"
          "    \"tool\": {\"driver\": {\"name\": \"iop-db\", \"version\": \"%s\", \"rules\": [",
          kSarifSchema, IOP_DB_VERSION);
  const char* separator = "\n";
  for (const Rule& rule : lint_rules()) {
    const char* fix = fix_class_name(rule.fix);
    fprintf(out_,
            "%s      {\"id\": \"%s\", \"shortDescription\": {\"text\": %s}, "
            "\"defaultConfiguration\": {\"level\": \"%s\"}%s%s%s}",
            separator, rule.id, json_string(rule.summary).c_str(), severity_name(rule.severity),
            fix ? ", \"properties\": {\"fix\": \"" : "", fix ? fix : "", fix ? "\"}" : "");
    separator = ",\n";
  }
  fputs("\n    ]}},\n    \"columnKind\": \"unicodeCodePoints\",\n    \"results\": [", out_);
}

void FindingOutput::write(const char* file, const Finding& f) {
  const char* separator = first_ ? "\n" : ",\n";
  first_ = false;
  switch (format_) {
    case Format::kText:
      return write_text(out_, file, f, colour_);
    case Format::kJson:
      fprintf(out_,
              "%s  {\"file\": %s, \"line\": %d, \"column\": %zu, \"severity\": \"%s\", "
              "\"rule\": \"%s\", \"message\": %s}",
              separator, json_string(file).c_str(), f.line, f.column(), severity_name(f.severity()),
              f.rule->id, json_string(f.message).c_str());
      return;
    case Format::kSarif:
      fprintf(out_,
              "%s      {\"ruleId\": \"%s\", \"ruleIndex\": %zu, \"level\": \"%s\", "
              "\"message\": {\"text\": %s}, \"locations\": [{\"physicalLocation\": "
              "{\"artifactLocation\": {\"uri\": %s}, \"region\": {\"startLine\": %d, "
              "\"startColumn\": %zu}}}]%s}",
              separator, f.rule->id, static_cast<size_t>(f.rule - lint_rules().data()),
              severity_name(f.severity()), json_string(f.message).c_str(),
              json_string(uri_of(file)).c_str(), f.line, f.column(),
              f.fix ? sarif_fix(file, f).c_str() : "");
      return;
  }
}

void FindingOutput::unreadable(const char* file, const std::string& reason) {
  if (format_ != Format::kSarif) return;
  notifications_ += notifications_.empty() ? "\n" : ",\n";
  notifications_ += "      {\"level\": \"error\", \"message\": {\"text\": " +
                    json_string("cannot read " + std::string(file) + ": " + reason) +
                    "}, \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": " +
                    json_string(uri_of(file)) + "}}}]}";
}

void FindingOutput::end() {
  if (format_ == Format::kJson) fputs(first_ ? "]\n" : "\n]\n", out_);
  if (format_ != Format::kSarif) return;
  fprintf(out_, "%s    ],\n    \"invocations\": [{\"executionSuccessful\": %s", first_ ? "" : "\n",
          notifications_.empty() ? "true" : "false");
  if (!notifications_.empty())
    fprintf(out_, ", \"toolExecutionNotifications\": [%s\n    ]", notifications_.c_str());
  fputs("}]\n  }]\n}\n", out_);
}

}  // namespace iop_db_tool
