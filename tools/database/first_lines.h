// The shadowed-line rule: a usable line is never the first match when an earlier line of its
// query id decides first every query that it could decide. That is the first line of the id
// without conditions (it closes the id), or else the first line of the id with the same
// effective conditions (effective_conditions.cpp says why those answer alike). FirstLines holds
// the first line of each id and set of effective conditions, as `iop-db check` reports shadowed
// lines and coverage leaves them out.
#ifndef IOP_DB_TOOLS_DATABASE_FIRST_LINES_H
#define IOP_DB_TOOLS_DATABASE_FIRST_LINES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "text/kvp.h"

namespace iop_db_tool {

// An earlier line that decides first, by the caller's number for it.
struct Decider {
  uint32_t line;
  bool closes_id;  // it has no conditions; else it has the same effective conditions
};

// The lines are given in file order, each with a number of the caller's below UINT32_MAX. The
// table keeps of each first line only a fingerprint of its id and effective conditions and its
// number, 8 bytes a slot; where a fingerprint agrees it asks the caller for that line's record
// and compares, so that no answer rests on the hash.
class FirstLines {
 public:
  // The record of the line noted as `line`, valid until the next call; null when it cannot be
  // had, and the line then counts as another.
  using RecordOf = std::function<const iop_db::t_kvp*(uint32_t line)>;
  explicit FirstLines(RecordOf record_of) : record_of_(std::move(record_of)) {}

  // The earlier line that decides first every query that the usable line `record` could decide;
  // when there is none, `record` is noted as `line`, the first of its id and effective conditions.
  std::optional<Decider> decider(const iop_db::t_kvp& record, uint32_t line);

 private:
  struct Slot {
    uint32_t fingerprint;
    uint32_t line;  // + 1; 0: free
  };

  // The slot of a noted line whose record `same` takes, or the free slot where one would go.
  template <typename Same>
  Slot* find(uint32_t fingerprint, Same same);
  void grow();

  RecordOf record_of_;
  std::vector<Slot> slots_;  // open addressing by fingerprint, at most three quarters full
  size_t used_ = 0;
};

}  // namespace iop_db_tool

#endif
