// The exception scan taken literally: copy the whole text into the module's scratch buffer, cut
// it into lines, parse every line with the literal parser, compare query ids, count, stop at the
// first match. With it the single-pair query and db_open taken literally, whose load is followed by
// that scan for the verbose switch. The reference that the module is tested against and measured
// against; never shipped.
#ifndef IOP_DB_TESTS_DIFFERENTIAL_LITERAL_SCAN_H
#define IOP_DB_TESTS_DIFFERENTIAL_LITERAL_SCAN_H

#include <cstdint>

#include "store/exception_scan.h"
#include "store/store.h"
#include "store/store_state.h"
#include "text/kvp.h"
#include "text/line_count.h"

namespace iop_db_test {

// As execute_query: the caller has found the store open.
iop_db::ScanResult literal_execute_query(iop_db::t_module* module, const iop_db::t_kvp* query,
                                         iop_db::ScanMode mode) IOP_DB_REQUIRES(iop_db::db_mutex);

// db_query with the literal scan: the same messages, status and result.
int32_t literal_db_query(const char* query_id, const char* key, const char* value,
                         uint16_t* result);

// db_open_path with the verbose switch asked through literal_db_query.
int32_t literal_db_open(uint64_t* handle, const char* path);

}  // namespace iop_db_test

#endif
