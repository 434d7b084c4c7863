// Where a load reads the database from. The store asks this provider rather than naming the
// files itself, so that each build links the paths it means: the module the fixed ones
// (fixed_paths.cpp), the testing build replaceable ones (testing_paths.cpp). Middle layer
// (store/): owns the state; uses text/.
#ifndef IOP_DB_SRC_STORE_DB_PATH_H
#define IOP_DB_SRC_STORE_DB_PATH_H

#include <cstdint>

namespace iop_db {

// The file of the next load: the system database if `system`, else the downloadable one. The
// caller holds db_mutex.
const char* database_path(bool system);

// The testing build only: the files later loads read instead of the fixed ones; a null path
// restores its fixed path. DB_STATUS_FAIL, with nothing changed, for an empty path or one of
// PATH_MAX bytes or more. Takes db_mutex.
int32_t set_database_paths(const char* downloadable, const char* system);

}  // namespace iop_db

#endif
