// The one store of the process holds one database at a time: a tool that compares two files
// opens and closes them in turn.
#include "quiet_store.h"

#include <cstdio>
#include <vector>

#include "boundary/store_calls.h"
#include "database_file.h"
#include "iop_db.h"

namespace iop_db_tool {

QuietStore::QuietStore(const char* path) : path_(path) {
  std::vector<ModuleMessage> log;
  opened_ = load_database(path, &handle_, &log, &reason_) == DB_STATUS_OK;
  // A database that holds the verbose switch turns tracing on at its load. The answers are the
  // same without it, and its traces would be collected only to be dropped.
  iop_db_verbose = 0;
}

QuietStore::~QuietStore() {
  if (opened_) iop_db::db_close(handle_);
}

void QuietStore::report_failure(const char* command) const {
  fprintf(stderr, "iop-db %s: cannot load %s: %s\n", command, path_, reason_.c_str());
}

}  // namespace iop_db_tool
