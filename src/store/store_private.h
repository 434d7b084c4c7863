// The store's record and what its own files do with it: store.cpp, which loads and releases it,
// and store_hooks.cpp, which the tools' and the tests' libraries add and the module never links.
// No other file includes it but the planted access of tests/thread_safety/
// (scripts/check-layers.sh), so the record stays the store's.
#ifndef IOP_DB_SRC_STORE_STORE_PRIVATE_H
#define IOP_DB_SRC_STORE_STORE_PRIVATE_H

#include "store/store.h"
#include "store/store_state.h"
#include "text/kvp.h"
#include "text/line_count.h"

namespace iop_db {

extern t_module db_module;
extern t_module* db_current IOP_DB_GUARDED_BY(db_mutex);  // &db_module while the store is open

// Frees the text and its parse and closes the store: when the last user leaves or the library
// goes.
void release_locked() IOP_DB_REQUIRES(db_mutex);

// The one body of answer_query and answer_with_scan, inlined into each so that the module's query
// path calls execute_query directly rather than through a pointer.
template <typename ScanFunction>
__attribute__((always_inline)) inline bool scan_locked(ScanFunction scan, const t_kvp* query,
                                                       ScanMode mode, BeforeScan before_scan,
                                                       ScanResult* result) {
  MutexLock lock(db_mutex);
  if (db_current == nullptr) return false;
  if (before_scan != nullptr) before_scan(query);
  *result = scan(db_current, query, mode);
  return true;
}

}  // namespace iop_db

#endif
