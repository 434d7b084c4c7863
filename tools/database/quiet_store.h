// A database file opened as the module's store for tools that ask it many questions and show
// none of the module's messages: they are collected while the store is open, not shown.
#ifndef IOP_DB_TOOLS_DATABASE_QUIET_STORE_H
#define IOP_DB_TOOLS_DATABASE_QUIET_STORE_H

#include <cstdint>
#include <string>

#include "database/module_log.h"

namespace iop_db_tool {

class QuietStore {
 public:
  explicit QuietStore(const char* path);  // load_database; see opened()
  ~QuietStore();                          // db_close, after a successful open
  QuietStore(const QuietStore&) = delete;
  QuietStore& operator=(const QuietStore&) = delete;

  bool opened() const { return opened_; }
  uint64_t handle() const { return handle_; }
  // After a failed open: "iop-db COMMAND: cannot load PATH: REASON" on stderr.
  void report_failure(const char* command) const;

 private:
  LogCollector log_;  // the messages of the queries
  const char* path_;
  std::string reason_;
  uint64_t handle_ = 0;
  bool opened_;
};

}  // namespace iop_db_tool

#endif
