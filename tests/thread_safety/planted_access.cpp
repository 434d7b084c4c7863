// Reads the store's state and runs a scan without its lock. The build never compiles this file;
// a test has clang compile it with its thread-safety analysis and expects each access to be
// refused, and compiles it once more holding the lock, where it must pass, so that a refusal for
// any other reason does not count.
#include "store/exception_scan.h"
#include "store/store_private.h"
#include "store/store_state.h"

int32_t users_of(iop_db::t_module* module) {
#if defined(IOP_DB_HOLD_LOCK)
  iop_db::MutexLock lock(iop_db::db_mutex);
#endif
  return module->nbr_users;
}

iop_db::ScanResult scan_of(iop_db::t_module* module, const iop_db::t_kvp* query) {
#if defined(IOP_DB_HOLD_LOCK)
  iop_db::MutexLock lock(iop_db::db_mutex);
#endif
  return iop_db::execute_query(module, query, iop_db::ScanMode::kPlain);
}

// The record's pointer, declared guarded in the store's private header, which the store's two
// files share.
bool open_of() {
#if defined(IOP_DB_HOLD_LOCK)
  iop_db::MutexLock lock(iop_db::db_mutex);
#endif
  return iop_db::db_current != nullptr;
}
