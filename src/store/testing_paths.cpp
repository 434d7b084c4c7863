// The testing build's database paths: the fixed files until a host's test names others, and again
// once it restores them. The library iop_db_testing_paths, linked into libiop_db_testing.so in
// place of fixed_paths.cpp, never into the module.
#include <limits.h>

#include <cstring>

#include "iop_db.h"
#include "store/db_path.h"
#include "store/store.h"
#include "store/store_state.h"

namespace iop_db {

namespace {

// Copies rather than the caller's pointers, so a test may pass temporaries; empty while the
// fixed path holds. Guarded as the loads that read them are.
char replaced_downloadable[PATH_MAX] IOP_DB_GUARDED_BY(db_mutex);
char replaced_system[PATH_MAX] IOP_DB_GUARDED_BY(db_mutex);

bool fits(const char* path) {
  return path == nullptr || (path[0] != '\0' && strlen(path) < PATH_MAX);
}

void replace(char* slot, const char* path) {
  if (path == nullptr)
    slot[0] = '\0';
  else
    strcpy(slot, path);
}

}  // namespace

const char* database_path(bool system) {
  if (system) return replaced_system[0] != '\0' ? replaced_system : kSystemDbPath;
  return replaced_downloadable[0] != '\0' ? replaced_downloadable : kDownloadableDbPath;
}

int32_t set_database_paths(const char* downloadable, const char* system) {
  if (!fits(downloadable) || !fits(system)) return DB_STATUS_FAIL;
  MutexLock lock(db_mutex);
  replace(replaced_downloadable, downloadable);
  replace(replaced_system, system);
  return DB_STATUS_OK;
}

}  // namespace iop_db
