// The query ids whose effective lines differ between two databases: the ids for which an update
// may change an answer. Ids whose lines are alike are left out (see effective_lines.h).
#ifndef IOP_DB_TOOLS_PROOF_DATABASE_DIFF_H
#define IOP_DB_TOOLS_PROOF_DATABASE_DIFF_H

#include <string_view>
#include <vector>

#include "database/loaded_database.h"
#include "proof/effective_lines.h"

namespace iop_db_tool {

struct IdChange {
  std::string_view id;
  std::vector<EffectiveLine> old_lines;  // the lines a scan of OLD can reach, in file order
  std::vector<EffectiveLine> new_lines;
  // The reachable lines whose conditions the other side's reachable lines do not hold.
  std::vector<const EffectiveLine*> old_only;
  std::vector<const EffectiveLine*> new_only;
};

// In byte order of the ids. The changes point into both databases.
std::vector<IdChange> changed_ids(const LoadedDatabase& old_db, const LoadedDatabase& new_db);

}  // namespace iop_db_tool

#endif
