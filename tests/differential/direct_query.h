// Asking a scan directly, as the query calls would: a query that owns its texts, with the record
// that points into them, and a run of the module's scan or the literal one on the loaded text
// under the store's lock. Shared by the differential tests and the benchmarks.
#ifndef IOP_DB_TESTS_DIFFERENTIAL_DIRECT_QUERY_H
#define IOP_DB_TESTS_DIFFERENTIAL_DIRECT_QUERY_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/exception_scan.h"
#include "store/store.h"
#include "store/store_state.h"
#include "text/kvp.h"

namespace iop_db_test {

struct OwnedQuery {
  std::string id;
  std::vector<std::pair<std::string, std::string>> pairs;  // at most MAX_KVP

  // Valid while this query lives and its texts are left alone.
  iop_db::t_kvp record() {
    iop_db::t_kvp q;
    q.id = id.data();
    q.nbr_kvp = static_cast<int32_t>(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
      q.key[i] = pairs[i].first.data();
      q.value[i] = pairs[i].second.data();
    }
    return q;
  }
};

// iop_db::execute_query or literal_execute_query.
using Scan = iop_db::Scan;

// The store must be open.
inline iop_db::ScanResult run_locked(Scan scan, const iop_db::t_kvp* query, iop_db::ScanMode mode) {
  iop_db::ScanResult result = iop_db::ScanResult::kNoMatch;
  iop_db::answer_with_scan(scan, query, mode, nullptr, &result);
  return result;
}

}  // namespace iop_db_test

#endif
