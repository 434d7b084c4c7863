// A line's fingerprint is that of its id and of its effective conditions, made without making
// them (effective_fingerprint): most lines are the first of theirs, and cost no comparison.
#include "database/first_lines.h"

#include <algorithm>
#include <cstring>

#include "database/effective_conditions.h"
#include "database/text_hash.h"
#include "text/line_format.h"

namespace iop_db_tool {

namespace {

// A record without conditions adds nothing to the id's hash, so its fingerprint depends on the id
// alone.
uint32_t fingerprint_of(uint64_t id_hash, const iop_db::t_kvp& record) {
  const uint64_t h = id_hash ^ effective_fingerprint(record);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

template <typename Same>
FirstLines::Slot* FirstLines::find(uint32_t fingerprint, Same same) {
  // The mask needs a power-of-two table with a free slot: decider grows it before any search,
  // which also ends the probe below.
  const size_t mask = slots_.size() - 1;
  for (size_t at = fingerprint & mask;; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.line == 0) return &slot;
    if (slot.fingerprint != fingerprint) continue;
    const iop_db::t_kvp* noted = record_of_(slot.line - 1);
    if (noted != nullptr && same(*noted)) return &slot;
  }
}

// Fingerprints alone place the old slots again, since they are already distinct lines; no record
// is asked for. Slot pointers from before are invalid.
void FirstLines::grow() {
  std::vector<Slot> old(std::max<size_t>(64, 2 * slots_.size()), Slot{0, 0});
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.line == 0) continue;
    size_t at = slot.fingerprint & mask;
    while (slots_[at].line != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

std::optional<Decider> FirstLines::decider(const iop_db::t_kvp& record, uint32_t line) {
  // An empty table gets 64 slots here. Those hold 48 lines; for the 49th, 4 * 49 = 196 exceeds 192
  // and the table doubles.
  if (4 * (used_ + 1) > 3 * slots_.size()) grow();
  const uint64_t id_hash = text_hash(record.id);
  const auto same_id = [&record](const iop_db::t_kvp& noted) {
    return strcmp(noted.id, record.id) == 0;
  };
  // An earlier line that closes the id was noted under this bare fingerprint, so it is found
  // whatever conditions `record` has.
  iop_db::t_kvp bare = record;
  bare.nbr_kvp = 0;
  const uint32_t bare_print = fingerprint_of(id_hash, bare);
  Slot* slot = find(bare_print, [&same_id](const iop_db::t_kvp& noted) {
    return same_id(noted) && iop_db::closes_id(noted.nbr_kvp);
  });
  if (slot->line != 0) return Decider{slot->line - 1, true};
  uint32_t print = bare_print;
  // A record that itself closes the id skips this and takes the free slot of the first search.
  if (!iop_db::closes_id(record.nbr_kvp)) {
    print = fingerprint_of(id_hash, record);
    std::optional<Conditions> conditions;  // the record's, made at the first agreeing fingerprint
    slot = find(print, [&](const iop_db::t_kvp& noted) {
      if (!same_id(noted)) return false;
      if (!conditions) conditions = effective_conditions(record);
      return effective_conditions(noted) == *conditions;
    });
    if (slot->line != 0) return Decider{slot->line - 1, false};
  }
  *slot = {print, line + 1};
  ++used_;
  return std::nullopt;
}

}  // namespace iop_db_tool
