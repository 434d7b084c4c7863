// The scans that answer a query from the loaded text: the plain exception scan and the
// match-and-range scan, which adds product-id range tests.
#ifndef IOP_DB_SRC_STORE_EXCEPTION_SCAN_H
#define IOP_DB_SRC_STORE_EXCEPTION_SCAN_H

#include "store/store.h"
#include "store/store_state.h"
#include "text/kvp.h"
#include "text/line_count.h"

namespace iop_db {

// The caller has found the store open. Walks the lines in file order and stops at the first one
// whose count of fitting (query pair, condition) combinations reaches its number of conditions.
ScanResult execute_query(t_module* module, const t_kvp* query, ScanMode mode)
    IOP_DB_REQUIRES(db_mutex);

// execute_query telling `observer` what it counts, for answer_observed: defined with the tools'
// hooks in store_hooks.cpp, which the module does not link.
ScanResult execute_observed_query(t_module* module, const t_kvp* query, ScanMode mode,
                                  const ScanObserver& observer) IOP_DB_REQUIRES(db_mutex);

}  // namespace iop_db

#endif
