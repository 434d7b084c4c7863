// The testing build's one extra export: a host's unit tests point the module at fixture files
// instead of the fixed paths. Only libiop_db_testing.so has it (exports_testing.map).
#include "store/db_path.h"

extern "C" __attribute__((visibility("default"))) int32_t iop_db_testing_set_paths(
    const char* downloadable, const char* system) {
  return iop_db::set_database_paths(downloadable, system);
}
