// Fields are split at spaces and tabs; double quotes group a field's spaces and may start
// anywhere in it (NAME="Carkit 300"), with \" and \\ inside them standing for a quote and a
// backslash. Any other backslash is kept as written, so that the escapes of the pattern
// comparison need no doubling. Pairs split at their first "=", as `iop-db query` splits them.
#include "compare/case_file.h"

#include <cstdlib>

#include "base/display_text.h"
#include "base/query_args.h"
#include "iop_db.h"

namespace iop_db_tool {

namespace {

struct Field {
  std::string text;
  bool quoted;  // held a double quote, so is never an option
};

bool blank(char c) {
  return c == ' ' || c == '\t';
}

bool split_fields(std::string_view text, std::vector<Field>* fields, std::string* problem) {
  size_t i = 0;
  for (;;) {
    while (i < text.size() && blank(text[i])) ++i;
    if (i == text.size()) return true;
    Field field{"", false};
    while (i < text.size() && !blank(text[i])) {
      if (text[i] != '"') {
        field.text += text[i++];
        continue;
      }
      field.quoted = true;
      const size_t open = i++;
      for (;; ++i) {
        if (i == text.size()) {
          *problem = "the quote at column " + std::to_string(open + 1) + " is not closed";
          return false;
        }
        if (text[i] == '"') break;
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
          ++i;
        field.text += text[i];
      }
      ++i;
    }
    fields->push_back(std::move(field));
  }
}

// "match", "match@N" with N a line number, "no-match".
bool parse_expect(const std::string& text, TestCase* test_case) {
  test_case->at = 0;
  if (text == "no-match") {
    test_case->match = false;
    return true;
  }
  test_case->match = true;
  if (text == "match") return true;
  if (text.compare(0, 6, "match@") != 0 || text.size() == 6 || text.size() > 15) return false;
  for (size_t i = 6; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  test_case->at = atoi(text.c_str() + 6);
  return test_case->at > 0;
}

}  // namespace

iop_db::t_kvp TestCase::record() const {
  return query_record(id.c_str(), keys, values);
}

CaseLine parse_case_line(std::string_view text, int number, TestCase* test_case,
                         std::string* problem) {
  // A cases file saved with CRLF line ends reads as one saved with LF.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const size_t first = text.find_first_not_of(" \t");
  if (first == text.npos || text[first] == '#') return CaseLine::kSkipped;
  // The module's texts end at a NUL: a field holding one would be asked cut short.
  if (const size_t nul = text.find('\0'); nul != text.npos) {
    *problem = "a NUL byte at column " + std::to_string(nul + 1) +
               ": no query text can hold one, since the module's texts end there";
    return CaseLine::kMalformed;
  }
  std::vector<Field> fields;
  if (!split_fields(text, &fields, problem)) return CaseLine::kMalformed;

  *test_case = {number, text, false, 0, false, "", {}, {}};
  if (fields[0].quoted) {
    *problem = "EXPECT " + quoted(fields[0].text) +
               " is in quotes: write match, match@N or no-match without them";
    return CaseLine::kMalformed;
  }
  if (!parse_expect(fields[0].text, test_case)) {
    *problem = "expected match, match@N or no-match, not " + quoted(fields[0].text);
    return CaseLine::kMalformed;
  }
  size_t next = 1;
  if (next < fields.size() && !fields[next].quoted && fields[next].text == "--range") {
    test_case->range = true;
    ++next;
  }
  if (fields.size() < next + 2) {
    *problem = "needs a query id and at least one KEY=VALUE";
    return CaseLine::kMalformed;
  }
  test_case->id = fields[next++].text;
  if (fields.size() - next > MAX_KVP) {
    *problem = "at most five KEY=VALUE pairs";
    return CaseLine::kMalformed;
  }
  for (; next < fields.size(); ++next) {
    std::string key, value;
    if (!split_pair(fields[next].text, &key, &value)) {
      *problem = quoted(fields[next].text) + " is not written KEY=VALUE";
      return CaseLine::kMalformed;
    }
    test_case->keys.push_back(std::move(key));
    test_case->values.push_back(std::move(value));
  }
  return CaseLine::kCase;
}

}  // namespace iop_db_tool
