// What the tools and the white-box tests ask of the store beyond the host's operations: a copy of
// the loaded text, a scan of their own under the lock, a scan that tells what it counts (the
// observed instance of the scan loop, made only here), a look at the state and a reset. Compiled
// into iop_db_hooks, which the tools' and the tests' libraries link; the module and its testing
// build never do.
#include <cstdint>
#include <string>

#include "store/exception_scan.h"
#include "store/scan_loop.h"
#include "store/store.h"
#include "store/store_private.h"
#include "store/store_state.h"

namespace iop_db {

ScanResult execute_observed_query(t_module* module, const t_kvp* query, ScanMode mode,
                                  const ScanObserver& observer) {
  return scan_loop::scan<true>(module, query, mode, &observer);
}

bool answer_with_scan(Scan scan, const t_kvp* query, ScanMode mode, BeforeScan before_scan,
                      ScanResult* result) {
  return scan_locked(scan, query, mode, before_scan, result);
}

bool answer_observed(const t_kvp* query, ScanMode mode, const ScanObserver& observer,
                     ScanResult* result) {
  MutexLock lock(db_mutex);
  if (db_current == nullptr) return false;
  *result = execute_observed_query(db_current, query, mode, observer);
  return true;
}

std::string copy_loaded_text() {
  MutexLock lock(db_mutex);
  if (db_current == nullptr) return {};
  return std::string(db_current->data, static_cast<size_t>(db_current->size - 1));
}

StoreSnapshot inspect_store() {
  MutexLock lock(db_mutex);
  StoreSnapshot snapshot = {reinterpret_cast<uintptr_t>(db_current),
                            db_module.nbr_users,
                            db_module.size,
                            db_module.data != nullptr,
                            {}};
  if (db_module.data != nullptr)
    snapshot.text.assign(db_module.data, static_cast<size_t>(db_module.size));
  return snapshot;
}

void reset_store() {
  MutexLock lock(db_mutex);
  if (db_current != nullptr) release_locked();
  db_module.nbr_users = 0;
  __atomic_store_n(&db_module.file_open_error, 0, __ATOMIC_RELAXED);
}

}  // namespace iop_db
