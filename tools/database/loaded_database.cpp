// The file's type and size come from fstat on the descriptor that is then read, so what is
// checked is what is read. The text is copied out of the store once and parsed once, in place in
// one copy of it, so the lines of a 100,000-line database cost one allocation for their texts.
#include "database/loaded_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <android/log.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "boundary/query_calls.h"
#include "boundary/store_calls.h"
#include "iop_db.h"
#include "store/store.h"
#include "text/text_line.h"

namespace iop_db_tool {

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO or pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

}  // namespace

FileCheck open_database(const char* path, int* fd, int64_t* size, std::string* reason) {
  *fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (*fd < 0) return FileCheck::kCannotOpen;
  struct stat st;
  if (fstat(*fd, &st) != 0) {
    const int error = errno;
    close(*fd);
    errno = error;
    return FileCheck::kCannotOpen;
  }
  if (!S_ISREG(st.st_mode)) {
    close(*fd);
    *reason = std::string(kind_of(st.st_mode)) + ", not a regular file";
    return FileCheck::kNotRegular;
  }
  *size = st.st_size;
  if (*size > iop_db::kLargestDatabase) {
    *reason = std::to_string(*size) + " bytes, more than the " +
              std::to_string(iop_db::kLargestDatabase) + " that the module can load";
    return FileCheck::kTooLarge;
  }
  return FileCheck::kRegular;
}

LoadedDatabase::LoadedDatabase(const char* path, ModuleMessages messages)
    : path_(path), messages_(messages) {
  load();
  if (!loaded_) return;
  text_ = iop_db::copy_loaded_text();
}

// Parsed on first use rather than at the load, so that a caller that closes the store first never
// holds the store's text, its copy and the parse at once.
void LoadedDatabase::parse() const {
  if (parsed_ != nullptr) return;
  parsed_.reset(new char[text_.size() + 1]);
  memcpy(parsed_.get(), text_.c_str(), text_.size() + 1);
  lines_.reserve(static_cast<size_t>(std::count(text_.begin(), text_.end(), '\n')) + 1);
  int number = 1;
  // Each step starts where the last line ended, so the cutter's 32-bit offsets stay small in a
  // text of any size; the LFs it skips give the line number.
  const char* from = text_.c_str();
  for (iop_db::TextLine at; iop_db::text_line_at(from, 0, &at); from += at.offset + at.length) {
    number += static_cast<int>(std::count(from, from + at.offset, '\n'));
    const size_t start = static_cast<size_t>(from - text_.c_str()) + at.offset;
    char* copy = parsed_.get() + start;
    copy[at.length] = '\0';  // the LF, or the NUL that ends the text
    lines_.push_back({number, std::string_view(text_).substr(start, at.length), false, {}, {}});
    parse_db_line(&lines_.back(), copy);
  }
  for (const DbLine& line : lines_)
    if (line.usable) ids_[line.record.id].push_back(&line);
}

LoadedDatabase::~LoadedDatabase() {
  close();
}

void LoadedDatabase::load() {
  if (messages_ == ModuleMessages::kDropped) dropped_.emplace();
  int fd;
  int64_t size;
  bool too_large = false;
  switch (open_database(path_, &fd, &size, &reason_)) {
    case FileCheck::kTooLarge:
      too_large = true;
      ::close(fd);
      break;
    case FileCheck::kRegular:
      ::close(fd);
      break;
    case FileCheck::kNotRegular:  // the module refuses it itself, with a message
    case FileCheck::kCannotOpen:
      break;
  }
  int32_t status = DB_STATUS_FAIL;
  if (too_large) {
    // The module refuses that without a word.
    reason_ = "the file holds " + reason_;
  } else {
    LogCollector collector;
    status = iop_db::db_open_path(&handle_, path_);
    load_messages_ = collector.messages();
  }
  // A database that holds the verbose switch turns tracing on at its load. The answers are the
  // same without it, and its traces would be collected only to be dropped.
  if (messages_ == ModuleMessages::kDropped) iop_db_verbose = 0;
  open_ = loaded_ = status == DB_STATUS_OK;
  if (too_large || loaded_) return;
  reason_.clear();
  for (const ModuleMessage& m : load_messages_)
    if (m.priority == ANDROID_LOG_ERROR) reason_ = m.text;
  if (reason_.empty())
    reason_ = status == DB_STATUS_NO_RESOURCES ? "no memory for the text"
                                               : "the file could not be read whole";
}

void LoadedDatabase::report_failure(const char* command) const {
  fprintf(stderr, "iop-db %s: cannot load %s: %s\n", command, path_, reason_.c_str());
}

int32_t LoadedDatabase::ask(const iop_db::t_kvp& query, bool range, uint16_t* result) const {
  if (query.nbr_kvp == 1 && !range)
    return iop_db::db_query(handle_, 0, query.id, query.key[0], query.value[0], result);
  void* record = nullptr;
  int32_t status = iop_db::db_query_create(0, query.id, query.key[0], query.value[0], &record);
  for (int i = 1; status == DB_STATUS_OK && i < query.nbr_kvp; ++i)
    status = iop_db::db_query_add_key(record, query.key[i], query.value[i]);
  if (status == DB_STATUS_OK)
    status = range ? iop_db::db_query_execute_match_and_range(handle_, record, result)
                   : iop_db::db_query_execute(handle_, record, result);
  if (record != nullptr) iop_db::db_query_free(record);
  return status;
}

void LoadedDatabase::close() {
  if (open_) iop_db::db_close(handle_);
  open_ = false;
  dropped_.reset();
}

bool LoadedDatabase::reopen(const char* command) {
  close();
  load();
  if (!open_) report_failure(command);
  return open_;
}

const std::vector<DbLine>& LoadedDatabase::lines() const {
  parse();
  return lines_;
}

const std::map<std::string_view, std::vector<const DbLine*>>& LoadedDatabase::ids() const {
  parse();
  return ids_;
}

const std::vector<const DbLine*>& LoadedDatabase::lines_of(std::string_view id) const {
  static const std::vector<const DbLine*> none;
  parse();
  const auto it = ids_.find(id);
  return it == ids_.end() ? none : it->second;
}

}  // namespace iop_db_tool
