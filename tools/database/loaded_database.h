// A database file loaded through the module exactly as a host has it loaded, for every command:
// the store's odd-file checks (a regular file only, opened without waiting, within the size that
// the module can load), the module's load with its messages, then the loaded text kept with its
// one parse and the store closed. While the store is open the module itself can be asked.
#ifndef IOP_DB_TOOLS_DATABASE_LOADED_DATABASE_H
#define IOP_DB_TOOLS_DATABASE_LOADED_DATABASE_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/db_line.h"
#include "database/module_log.h"
#include "text/kvp.h"

namespace iop_db_tool {

enum class FileCheck {
  kRegular,     // fd is open on a regular file the module can load
  kCannotOpen,  // errno says why
  kNotRegular,  // `reason` names what it is: "a directory, not a regular file"
  kTooLarge,    // fd is open; `reason` gives the size against the limit
};

// Opens `path` read-only without waiting (a FIFO without a writer opens at once). A FIFO, a pipe
// or a device is refused before anything reads from it, so no tool waits for a writer or reads
// without end. On kRegular and kTooLarge `*fd` is open and `*size` is the file size; the caller
// closes it.
FileCheck open_database(const char* path, int* fd, int64_t* size, std::string* reason);

// What becomes of the module's messages once the load is done (the load's own are always
// collected: see load_messages).
enum class ModuleMessages {
  kShown,    // they go where the tool's logger sends them; the verbose switch stays as loaded
  kDropped,  // collected and dropped while the store is open; tracing is switched off
};

class LoadedDatabase {
 public:
  // Loads `path` into the module's store and keeps the text it loaded; see loaded(). The store
  // stays open until close().
  LoadedDatabase(const char* path, ModuleMessages messages);
  ~LoadedDatabase();                               // close()
  LoadedDatabase(const LoadedDatabase&) = delete;  // the lines point into it
  LoadedDatabase& operator=(const LoadedDatabase&) = delete;

  bool loaded() const { return loaded_; }
  // The messages of the load.
  const std::vector<ModuleMessage>& load_messages() const { return load_messages_; }
  // After a failed load: why, in the module's words where it has written an error, else the
  // tool's.
  const std::string& reason() const { return reason_; }
  // After a failed load: "iop-db COMMAND: cannot load PATH: REASON" on stderr.
  void report_failure(const char* command) const;

  // Asks the open store through the module's operations, as a host asks: db_query for a single
  // plain pair, otherwise a query record run by db_query_execute or
  // db_query_execute_match_and_range. Returns their status; `result` is written only with
  // DB_STATUS_OK.
  int32_t ask(const iop_db::t_kvp& query, bool range, uint16_t* result) const;
  // db_close, once; the text and its lines stay.
  void close();
  // Loads the file into the store again to ask it more questions; the text and lines stay those
  // of the first load. False after reporting why the load failed.
  bool reopen(const char* command);

  // Every line of the text in file order, as the scans cut it.
  const std::vector<DbLine>& lines() const;
  // Every query id that has a usable line, in byte order of the ids, with those lines.
  const std::map<std::string_view, std::vector<const DbLine*>>& ids() const;
  // The usable lines of `id`, in file order; empty when it has none.
  const std::vector<const DbLine*>& lines_of(std::string_view id) const;

 private:
  void load();
  void parse() const;

  const char* path_;
  const ModuleMessages messages_;
  std::optional<LogCollector> dropped_;  // while the store is open, with kDropped
  std::vector<ModuleMessage> load_messages_;
  std::string reason_;
  uint64_t handle_ = 0;
  bool loaded_ = false;
  bool open_ = false;
  std::string text_;  // as the store loaded it, without the store's NUL
  // Made by parse(), once.
  mutable std::unique_ptr<char[]> parsed_;  // a copy of text_ that the parser has cut
  mutable std::vector<DbLine> lines_;
  mutable std::map<std::string_view, std::vector<const DbLine*>> ids_;
};

}  // namespace iop_db_tool

#endif
