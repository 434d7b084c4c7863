// The module's two scans: the instances of the scan loop (store/scan_loop.h) that watch nothing.
#include "store/exception_scan.h"

#include "store/scan_loop.h"

namespace iop_db {

ScanResult execute_query(t_module* module, const t_kvp* query, ScanMode mode) {
  return scan_loop::scan<false>(module, query, mode, nullptr);
}

}  // namespace iop_db
