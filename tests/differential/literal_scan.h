// The exception scan taken literally: copy the whole text into the module's scratch buffer, cut
// it into lines, parse every line, compare query ids, count, stop at the first match. The
// reference that the module's scan is tested against and measured against; never shipped.
#ifndef IOP_DB_TESTS_DIFFERENTIAL_LITERAL_SCAN_H
#define IOP_DB_TESTS_DIFFERENTIAL_LITERAL_SCAN_H

#include "store/exception_scan.h"
#include "store/store.h"
#include "text/kvp.h"
#include "text/line_count.h"

namespace iop_db_test {

// As execute_query: the caller holds db_mutex and has found the store open.
iop_db::ScanResult literal_execute_query(iop_db::t_module* module, const iop_db::t_kvp* query,
                                         iop_db::ScanMode mode);

}  // namespace iop_db_test

#endif
