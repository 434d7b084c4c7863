// Most ids of an update are untouched: an id whose usable lines read byte for byte alike in both
// files is passed over before anything is folded, so a large database costs little more than
// its two parses.
#include "proof/database_diff.h"

#include <algorithm>
#include <set>

namespace iop_db_tool {

namespace {

bool same_text(const IdLines& a, const IdLines& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const DbLine& x, const DbLine& y) { return x.text == y.text; });
}

std::vector<const EffectiveLine*> lacking(const std::vector<EffectiveLine>& lines,
                                          const std::vector<EffectiveLine>& other) {
  std::set<Conditions> held;
  for (const EffectiveLine& line : other) held.insert(line.conditions);
  std::vector<const EffectiveLine*> out;
  for (const EffectiveLine& line : lines)
    if (held.count(line.conditions) == 0) out.push_back(&line);
  return out;
}

void compare(std::string_view id, const IdLines& old_lines, const IdLines& new_lines,
             std::vector<IdChange>* changes) {
  if (same_text(old_lines, new_lines)) return;
  IdChange change{id, effective_lines(old_lines), effective_lines(new_lines), {}, {}};
  if (answer_alike(change.old_lines, change.new_lines)) return;
  changes->push_back(std::move(change));
  IdChange& added = changes->back();  // the pointers below go into its own vectors
  added.old_only = lacking(added.old_lines, added.new_lines);
  added.new_only = lacking(added.new_lines, added.old_lines);
}

}  // namespace

std::vector<IdChange> changed_ids(const LoadedDatabase& old_db, const LoadedDatabase& new_db) {
  std::vector<IdChange> changes;
  const IdLines none;
  size_t o = 0, n = 0;
  const size_t old_end = old_db.id_count(), new_end = new_db.id_count();
  while (o != old_end || n != new_end) {
    const IdLines a = o != old_end ? old_db.id_lines(o) : none;
    const IdLines b = n != new_end ? new_db.id_lines(n) : none;
    if (n == new_end || (o != old_end && a.id() < b.id())) {
      compare(a.id(), a, none, &changes);
      ++o;
    } else if (o == old_end || b.id() < a.id()) {
      compare(b.id(), none, b, &changes);
      ++n;
    } else {
      compare(a.id(), a, b, &changes);
      ++o, ++n;
    }
  }
  return changes;
}

}  // namespace iop_db_tool
