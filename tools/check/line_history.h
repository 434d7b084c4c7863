// What the shadowed-line check of `iop-db check` remembers of the lines before: for each query
// id and each set of effective conditions it has, the first usable line with them. It keeps no
// text, only a fingerprint, the line's number and where the line stands in the file, in 16 bytes
// a line; a fingerprint that agrees is confirmed by reading that line again and comparing.
#ifndef IOP_DB_TOOLS_CHECK_LINE_HISTORY_H
#define IOP_DB_TOOLS_CHECK_LINE_HISTORY_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/effective_conditions.h"

namespace iop_db_tool {

struct EarlierLine {
  int number;
  Conditions as_parsed;  // its conditions as the parser took them (parsed_conditions)
};

class LineHistory {
 public:
  // `fd` is the file being linted, which the confirmations read again.
  explicit LineHistory(int fd) : fd_(fd) {}

  // The first earlier line of `id` whose effective conditions are `conditions`, as noted.
  std::optional<EarlierLine> first_having(std::string_view id, const Conditions& conditions);
  // Notes the usable line `number`, `length` bytes at `offset` in the file, unless an earlier
  // line of `id` has the same conditions.
  void note(std::string_view id, const Conditions& conditions, int number, uint64_t offset,
            size_t length);
  // True unless a read failed while confirming; then false, with `problem` the system's words
  // for why.
  bool reads_succeeded(std::string* problem) const {
    if (read_failed_) *problem = read_problem_;
    return !read_failed_;
  }

 private:
  struct Slot {
    uint32_t fingerprint;
    uint32_t offset;  // a loadable file is under 4 GiB
    uint32_t length;
    int32_t number;  // 0: free
  };
  // The one line last read again, as it reads: most confirmations are of the same line, for a
  // run of duplicates.
  struct Confirmed {
    uint32_t offset = UINT32_MAX;
    std::string id;
    Conditions conditions;
    Conditions as_parsed;
  };

  // The slot of (id, conditions): its line, or the free slot where it goes.
  Slot* find(std::string_view id, const Conditions& conditions, uint32_t fingerprint);
  // Reads the line of `slot` again into confirmed_; false when it could not be read.
  bool read_again(const Slot& slot);
  void grow();

  int fd_;
  std::vector<Slot> slots_;  // open addressing by fingerprint, at most three quarters full
  size_t used_ = 0;
  Confirmed confirmed_;
  bool read_failed_ = false;
  std::string read_problem_;
};

}  // namespace iop_db_tool

#endif
