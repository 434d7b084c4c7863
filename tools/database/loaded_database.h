// A database file loaded through the module exactly as a host has it loaded, for every command:
// the module's load with its messages (the store itself refuses what is not a regular file or is
// over its size limit), then the loaded text kept with its one parse and the store closed. While
// the store is open the module itself can be asked.
#ifndef IOP_DB_TOOLS_DATABASE_LOADED_DATABASE_H
#define IOP_DB_TOOLS_DATABASE_LOADED_DATABASE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "database/db_line.h"
#include "database/module_log.h"
#include "store/store.h"
#include "text/kvp.h"

namespace iop_db_tool {

enum class FileCheck {
  kRegular,     // fd is open on a regular file the module can load
  kCannotOpen,  // `reason` says why, in the system's words
  kNotRegular,  // `reason` names what it is: "a directory, not a regular file"
  kTooLarge,    // fd is open; `reason` gives the size against the limit
};

// Opens `path` read-only without waiting (a FIFO without a writer opens at once) and judges it by
// the store's own acceptance. A FIFO, a pipe or a device is refused before anything reads from
// it, so no tool waits for a writer or reads without end. On kRegular and kTooLarge `*fd` holds
// the file and `*size` is its size.
FileCheck open_database(const char* path, Descriptor* fd, int64_t* size, std::string* reason);

// The most bytes a file may hold for the module to load it: open_database's kTooLarge is above.
int64_t largest_database();

// What becomes of the module's messages once the load is done (the load's own are always
// collected: see load_messages).
enum class ModuleMessages {
  kShown,    // they go where the tool's logger sends them; the verbose switch stays as loaded
  kDropped,  // dropped while the store is open; tracing is switched off
};

class LoadedDatabase;

// The usable lines of one query id that a scan can reach, in file order: all of them up to and
// including the first without conditions, which matches every query of the id. Each line is
// given as a DbLine made afresh from the database's compact parse; its record points into that
// parse and stays valid as long as the database.
class IdLines {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = DbLine;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = DbLine;

    DbLine operator*() const;
    // The line's record alone, which costs less than the whole line: for walks that count.
    iop_db::t_kvp record() const;
    int number() const;             // the line's
    std::string_view text() const;  // the line's, in the database's text
    std::string_view id() const;    // the line's
    iterator& operator++();
    bool operator==(const iterator& other) const { return at_ == other.at_; }
    bool operator!=(const iterator& other) const { return at_ != other.at_; }

   private:
    friend class IdLines;
    friend class LoadedDatabase;
    iterator(const LoadedDatabase* db, uint32_t at) : db_(db), at_(at) {}
    const LoadedDatabase* db_;
    uint32_t at_;
  };

  IdLines() = default;  // no line
  iterator begin() const { return {db_, first_}; }
  iterator end() const { return {db_, kNoLine}; }
  bool empty() const { return first_ == kNoLine; }
  std::string_view id() const;  // empty when there is no line

 private:
  friend class LoadedDatabase;
  static constexpr uint32_t kNoLine = UINT32_MAX;
  IdLines(const LoadedDatabase* db, uint32_t first) : db_(db), first_(first) {}
  const LoadedDatabase* db_ = nullptr;
  uint32_t first_ = kNoLine;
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
  // DB_STATUS_OK. With `observer` the store's scan is asked directly instead, with the same
  // answer and status, and tells it each line it counts; the messages before and after the scan
  // are then not written.
  int32_t ask(const iop_db::t_kvp& query, bool range, uint16_t* result,
              const iop_db::ScanObserver* observer = nullptr) const;
  // db_close, once; the text and its lines stay.
  void close();
  // Loads the file into the store again to ask it more questions; the text and lines stay those
  // of the first load. False after reporting why the load failed.
  bool reopen(const char* command);

  size_t text_size() const { return text_.size(); }
  // The text the store loaded, whose offsets are those that a ScanObserver is told.
  std::string_view text() const { return text_; }
  // Every line of the text in file order, as the scans cut it, each parsed anew for the call and
  // valid during it; stops when `visit` returns false.
  void each_line(const std::function<bool(const DbLine&)>& visit) const;
  // The query ids that have a usable line, in byte order of the ids: id_lines(0) to
  // id_lines(id_count() - 1).
  size_t id_count() const;
  IdLines id_lines(size_t k) const;
  // The reachable lines of every id in file order, reachable_line(0) to
  // reachable_line(reachable_lines() - 1), each where its id's lines go on from it: a walk over
  // all of them in this order reads the text and the parse front to back.
  size_t reachable_lines() const;
  IdLines::iterator reachable_line(size_t i) const;
  // The usable lines of the text, reachable or not: more than reachable_lines() when some lie
  // after a line of their id without conditions.
  size_t usable_lines() const;
  // The reachable lines of `id`; empty when it has none.
  IdLines lines_of(std::string_view id) const;

 private:
  friend class IdLines;
  friend class IdLines::iterator;

  // A reachable usable line, in 12 bytes whatever its length: a database of millions of short
  // lines costs little more than its text. Its text runs from `start` to the LF, and its pieces
  // (see parse()) lie in pieces_ at `start` plus its index in lines_.
  struct StoredLine {
    uint32_t start;  // in text_
    int32_t number;
    uint32_t next;  // the next reachable line of its id, or IdLines::kNoLine
  };

  void load();
  void parse() const;
  DbLine line_at(uint32_t at) const;
  std::string_view text_at(uint32_t at) const;
  iop_db::t_kvp record_at(uint32_t at, iop_db::ParseStop* end) const;
  char* pieces_of(uint32_t at) const { return pieces_.get() + lines_[at].start + at; }
  std::string_view id_at(uint32_t at) const;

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
  mutable bool parsed_ = false;
  mutable std::vector<StoredLine> lines_;
  mutable std::unique_ptr<char[]> pieces_;
  mutable std::vector<uint32_t> ids_;  // the first line of each id, in byte order of the ids
  mutable size_t usable_lines_ = 0;
};

}  // namespace iop_db_tool

#endif
