// What the shadowed-line check of `iop-db check` remembers of the lines before: the first lines
// of first_lines.h, each kept as where it stands in the file and its number, in 12 bytes a line
// beside the table's slots, and read again from the file when the table compares it.
#ifndef IOP_DB_TOOLS_CHECK_LINE_HISTORY_H
#define IOP_DB_TOOLS_CHECK_LINE_HISTORY_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/db_line.h"
#include "database/effective_conditions.h"
#include "database/first_lines.h"

namespace iop_db_tool {

struct EarlierLine {
  int number;
  bool closes_id;        // it has no conditions; else it has the same effective conditions
  Conditions as_parsed;  // its conditions as the parser took them (parsed_conditions)
};

class LineHistory {
 public:
  // `fd` is the file being linted, which the comparisons read again.
  explicit LineHistory(int fd);
  LineHistory(const LineHistory&) = delete;  // the table asks it for lines
  LineHistory& operator=(const LineHistory&) = delete;

  // The earlier line that decides first every query that the usable line `record` could
  // decide; when there is none, the line (`number`, `length` bytes at `offset` in the file) is
  // noted as the first of its id and effective conditions.
  std::optional<EarlierLine> decider(const iop_db::t_kvp& record, int number, uint64_t offset,
                                     size_t length);
  // True unless a read failed while comparing; then false, with `problem` the system's words
  // for why.
  bool reads_succeeded(std::string* problem) const {
    if (read_failed_) *problem = read_problem_;
    return !read_failed_;
  }

 private:
  struct Noted {
    uint32_t offset;  // a loadable file is under 4 GiB
    uint32_t length;
    int32_t number;
  };

  // The record of the noted line `line`, read again; null when it could not be read.
  const iop_db::t_kvp* read_again(uint32_t line);

  int fd_;
  std::vector<Noted> noted_;
  FirstLines first_;
  // The one line last read again, as it reads: most comparisons are of the same line, for a run
  // of duplicates.
  uint32_t read_ = UINT32_MAX;
  std::string bytes_;
  DbLine line_{};
  bool read_failed_ = false;
  std::string read_problem_;
};

}  // namespace iop_db_tool

#endif
