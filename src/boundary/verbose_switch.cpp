// Asks the loaded database for the reserved exception through the ordinary single-pair query, so it
// matches by the same rules as any other line. Only ever sets the flag, never clears it.
#include "boundary/verbose_switch.h"

#include "boundary/query_calls.h"
#include "iop_db.h"
#include "text/line_format.h"

namespace iop_db {

void evaluate_verbose_switch(uint64_t handle) {
  uint16_t result = DB_RESULT_NO_MATCH;
  // A store closed by another thread since the load answers DB_STATUS_FAIL and leaves result.
  db_query(handle, 0, kVerboseSwitchId, kVerboseSwitchKey, kVerboseSwitchValue, &result);
  if (result == DB_RESULT_MATCH) __atomic_store_n(&iop_db_verbose, 1, __ATOMIC_RELAXED);
}

}  // namespace iop_db
