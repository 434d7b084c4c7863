// A document as the editor holds it: its text, its version, and the two ways of counting lines
// that meet in a language server. The protocol ends a line at LF, CRLF or a lone CR and counts
// characters in UTF-16 code units (or UTF-8 bytes, where the client chose so); the module ends a
// line at LF only.
#ifndef IOP_DB_TOOLS_LSP_DOCUMENT_H
#define IOP_DB_TOOLS_LSP_DOCUMENT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace iop_db_tool {

enum class PositionEncoding { kUtf16, kUtf8 };

struct Position {
  uint32_t line;
  uint32_t character;
};

class Document {
 public:
  Document(std::string text, int64_t version);

  const std::string& text() const { return text_; }
  int64_t version() const { return version_; }
  void set_version(int64_t version) { version_ = version; }

  // The byte of a position: a character past its line's end stands at the end, a line past the
  // last at the end of the text, and a character inside a UTF-8 sequence after it.
  size_t offset_of(Position p, PositionEncoding e) const;
  Position position_of(size_t offset, PositionEncoding e) const;
  // Replaces the bytes [begin, end) by `text`; `begin` <= `end` <= the text's size.
  void replace(size_t begin, size_t end, std::string_view text);
  void assign(std::string text);

  // The module's lines: where the line `number` (from 1) starts, and the number of the line
  // that holds byte `offset`.
  size_t module_line_start(int number) const;
  int module_line_at(size_t offset) const;
  // The module's line `number` without its LF.
  std::string_view module_line(int number) const;
  int module_lines() const { return static_cast<int>(lf_starts_.size()); }

 private:
  void index();
  // The starts of the protocol's lines.
  const std::vector<uint32_t>& starts() const { return has_cr_ ? cr_starts_ : lf_starts_; }
  // The end of the protocol's line `line`, before its line break.
  size_t line_end(size_t line) const;

  std::string text_;
  int64_t version_;
  std::vector<uint32_t> lf_starts_;  // of the module's lines
  bool has_cr_ = false;              // else the protocol's lines are the module's
  std::vector<uint32_t> cr_starts_;  // of the protocol's lines, where they differ
};

}  // namespace iop_db_tool

#endif
