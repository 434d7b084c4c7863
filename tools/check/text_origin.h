// Where the bytes of a text that rounds of fixes changed stood in the text before the first round,
// so that what check --fix reports names the file as it is on disk.
#ifndef IOP_DB_TOOLS_CHECK_TEXT_ORIGIN_H
#define IOP_DB_TOOLS_CHECK_TEXT_ORIGIN_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "check/database_lint.h"
#include "check/text_patch.h"

namespace iop_db_tool {

class TextOrigin {
 public:
  // A round's edits, in order of their offsets, of the text as the last round left it;
  // `original` is the text before the first round, and must outlive this.
  void add_round(std::string_view original, const std::vector<TextEdit>& edits);

  // The finding moved to the original text: its line, its line's start and text, and its offset
  // and its fix's edits in that line. A byte that an edit inserted stands where the bytes that it
  // replaced stood (where it inserted only, at the byte after it). Before any round, the finding
  // as it is.
  Finding placed(const Finding& f) const;

 private:
  struct Replaced {
    uint64_t offset, length;          // in the text before the round
    uint64_t new_offset, new_length;  // in the text after it
  };

  uint64_t original_offset(uint64_t at) const;

  std::string_view original_;
  std::vector<uint64_t> line_starts_;  // of the original text
  std::vector<std::vector<Replaced>> rounds_;
};

}  // namespace iop_db_tool

#endif
