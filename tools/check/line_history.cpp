// A line is found by the fingerprint of its id and its effective conditions; the slot's line is
// then read from the file, parsed as the module parses it and compared, so two different lines
// whose fingerprints agree are told apart, and the answer never rests on the hash.
#include "check/line_history.h"

#include "base/file_io.h"
#include "database/db_line.h"
#include "database/loaded_database.h"
#include "database/text_hash.h"

namespace iop_db_tool {

namespace {

uint32_t fingerprint_of(std::string_view id, const Conditions& conditions) {
  // A query id holds no NUL, so the NUL after it keeps (id, conditions) pairs apart.
  const uint64_t h = text_hash(conditions, text_hash(std::string_view(id.data(), id.size() + 1)));
  return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

bool LineHistory::read_again(const Slot& slot) {
  if (confirmed_.offset == slot.offset) return true;
  std::string bytes(slot.length + 1, '\0');
  if (!read_fully_at(fd_, slot.offset, bytes.data(), slot.length, &read_problem_)) {
    read_failed_ = true;
    return false;
  }
  DbLine line{slot.number, std::string_view(bytes.data(), slot.length), false, {}, {}};
  parse_db_line(&line, bytes.data());
  confirmed_.offset = slot.offset;
  confirmed_.id = line.usable ? line.record.id : "";
  confirmed_.conditions = line.usable ? effective_conditions(line.record) : Conditions();
  confirmed_.as_parsed = line.usable ? parsed_conditions(line.record) : Conditions();
  return true;
}

LineHistory::Slot* LineHistory::find(std::string_view id, const Conditions& conditions,
                                     uint32_t fingerprint) {
  const size_t mask = slots_.size() - 1;
  for (size_t at = fingerprint & mask;; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.number == 0) return &slot;
    if (slot.fingerprint == fingerprint && read_again(slot) && confirmed_.id == id &&
        confirmed_.conditions == conditions)
      return &slot;
  }
}

void LineHistory::grow() {
  std::vector<Slot> old(std::max<size_t>(64, 2 * slots_.size()), Slot{0, 0, 0, 0});
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.number == 0) continue;
    size_t at = slot.fingerprint & mask;
    while (slots_[at].number != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

std::optional<EarlierLine> LineHistory::first_having(std::string_view id,
                                                     const Conditions& conditions) {
  if (slots_.empty()) return std::nullopt;
  const Slot* slot = find(id, conditions, fingerprint_of(id, conditions));
  if (slot->number == 0) return std::nullopt;
  return EarlierLine{slot->number, confirmed_.as_parsed};
}

void LineHistory::note(std::string_view id, const Conditions& conditions, int number,
                       uint64_t offset, size_t length) {
  if (4 * (used_ + 1) > 3 * slots_.size()) grow();
  const uint32_t fingerprint = fingerprint_of(id, conditions);
  Slot* slot = find(id, conditions, fingerprint);
  if (slot->number != 0) return;
  *slot = {fingerprint, static_cast<uint32_t>(offset), static_cast<uint32_t>(length), number};
  ++used_;
}

}  // namespace iop_db_tool
