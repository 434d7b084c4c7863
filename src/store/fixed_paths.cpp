// The module's database paths: the two fixed files, nothing else. The testing build links
// testing_paths.cpp in its place; each program links one of the two.
#include "store/db_path.h"
#include "store/store.h"

namespace iop_db {

const char* database_path(bool system) {
  return system ? kSystemDbPath : kDownloadableDbPath;
}

}  // namespace iop_db
