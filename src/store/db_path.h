// Where a load reads the database from. The store asks this provider rather than naming the files
// itself, so that each build links the paths it means: the module, the tool, the tests, the
// benchmarks and the fuzzers the fixed ones (fixed_paths.cpp, library iop_db_fixed_paths), the
// testing build replaceable ones (testing_paths.cpp, library iop_db_testing_paths).
#ifndef IOP_DB_SRC_STORE_DB_PATH_H
#define IOP_DB_SRC_STORE_DB_PATH_H

#include <cstdint>

#include "store/store_state.h"

namespace iop_db {

// The file of the next load: the system database if `system`, else the downloadable one.
const char* database_path(bool system) IOP_DB_REQUIRES(db_mutex);

// The testing build only: the files later loads read instead of the fixed ones; a null path
// restores its fixed path. DB_STATUS_FAIL, with nothing changed, for an empty path or one of
// PATH_MAX bytes or more. Takes db_mutex.
int32_t set_database_paths(const char* downloadable, const char* system);

}  // namespace iop_db

#endif
