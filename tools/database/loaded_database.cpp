// The module loads the file and decides what it accepts; open_database gives the store's own
// verdict on a file for the tools that read it themselves, from fstat on the descriptor they then
// read, so that what is checked is what is read. The text is copied out of the store once and
// parsed once; of the parse only the lines that a scan can reach are kept, each as a StoredLine
// and its pieces, and the line of a comment, a rejected line or a line after one without
// conditions costs nothing.
#include "database/loaded_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <android/log.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "boundary/query_calls.h"
#include "boundary/store_calls.h"
#include "database/text_hash.h"
#include "iop_db.h"
#include "store/store.h"
#include "text/line_format.h"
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

FileCheck open_database(const char* path, Descriptor* fd, int64_t* size, std::string* reason) {
  Descriptor file(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  const iop_db::FileAcceptance acceptance = file.is_open()
                                                ? iop_db::accept_database_file(file.get(), &st)
                                                : iop_db::FileAcceptance::kStatFailed;
  if (acceptance == iop_db::FileAcceptance::kStatFailed) {
    *reason = strerror(errno);
    return FileCheck::kCannotOpen;
  }
  if (acceptance == iop_db::FileAcceptance::kNotRegular) {
    *reason = std::string(kind_of(st.st_mode)) + ", not a regular file";
    return FileCheck::kNotRegular;
  }
  *size = st.st_size;
  *fd = std::move(file);
  if (acceptance == iop_db::FileAcceptance::kTooLarge) {
    *reason = std::to_string(*size) + " bytes, more than the " +
              std::to_string(iop_db::largest_database()) + " that the module can load";
    return FileCheck::kTooLarge;
  }
  return FileCheck::kRegular;
}

int64_t largest_database() {
  return iop_db::largest_database();
}

LoadedDatabase::LoadedDatabase(const char* path, ModuleMessages messages)
    : path_(path), messages_(messages) {
  load();
  if (!loaded_) return;
  text_ = iop_db::copy_loaded_text();
}

void LoadedDatabase::each_line(const std::function<bool(const DbLine&)>& visit) const {
  std::string copy;  // of the line, for the parser to cut
  int number = 1;
  // Each step starts where the last line ended, so the cutter's 32-bit offsets stay small in a
  // text of any size; the LFs it skips give the line number.
  const char* from = text_.data();
  const char* const end = from + text_.size();
  for (iop_db::TextLine at; iop_db::text_line_at(from, static_cast<size_t>(end - from), 0, &at);
       from += at.offset + at.length) {
    number += static_cast<int>(std::count(from, from + at.offset, '\n'));
    const size_t start = static_cast<size_t>(from - text_.data()) + at.offset;
    DbLine line{number, std::string_view(text_).substr(start, at.length), false, {}, {}};
    copy.assign(line.text);
    parse_db_line(&line, copy.data());
    if (!visit(line)) return;
  }
}

namespace {

// A line's pieces: one byte with its number of conditions (low bits) and its ParseStop (high
// bits), then the query id and each key and value, each with its NUL. They are parts of the
// line, each followed in it by a byte of its own or the line's end, so a line's pieces take at
// most its length and two bytes, and the next line starts at least its length and one byte
// later: the pieces of the line of index i, put at its start plus i, never reach the next's.
constexpr int kEndShift = 4;

}  // namespace

// Parsed on first use rather than at the load, so that a caller that closes the store first never
// holds the store's text, its copy and the parse at once. The arrays are allocated at once for
// the most lines the text can hold and filled as the lines come: the pages that are never
// written are never resident, so an upper bound costs no memory and no copying as they grow.
void LoadedDatabase::parse() const {
  if (parsed_) return;
  parsed_ = true;
  const size_t lfs = static_cast<size_t>(std::count(text_.begin(), text_.end(), '\n'));
  const size_t most_lines = std::min(lfs + 1, text_.size() / 2 + 1);
  lines_.reserve(most_lines);
  pieces_.reset(new char[text_.size() + most_lines + 2]);
  // The ids met so far, by a table of open addressing over `groups` (index + 1; 0 is free),
  // sized for one id per line at half load.
  struct Group {
    uint32_t first;
    uint32_t last;
    bool closed;  // it has a line without conditions: no later line is reached
  };
  std::vector<Group> groups;
  groups.reserve(most_lines);
  size_t slots = 2;
  while (slots < 2 * most_lines) slots *= 2;
  const std::unique_ptr<uint32_t[], void (*)(void*)> table(
      static_cast<uint32_t*>(calloc(slots, sizeof(uint32_t))), free);
  if (table == nullptr) throw std::bad_alloc();
  each_line([&](const DbLine& line) {
    if (!line.usable) return true;
    ++usable_lines_;
    const std::string_view id = line.record.id;
    size_t slot = text_hash(id) & (slots - 1);
    while (table[slot] != 0 && id_at(groups[table[slot] - 1].first) != id)
      slot = (slot + 1) & (slots - 1);
    if (table[slot] != 0 && groups[table[slot] - 1].closed) return true;
    const uint32_t at = static_cast<uint32_t>(lines_.size());
    lines_.push_back(
        {static_cast<uint32_t>(line.text.data() - text_.data()), line.number, IdLines::kNoLine});
    char* out = pieces_of(at);
    *out++ =
        static_cast<char>(line.record.nbr_kvp | (static_cast<int>(line.stop.why) << kEndShift));
    const auto append = [&out](const char* piece) {
      const size_t n = strlen(piece) + 1;
      memcpy(out, piece, n);
      out += n;
    };
    append(line.record.id);
    for (int i = 0; i < line.record.nbr_kvp; ++i) {
      append(line.record.key[i]);
      append(line.record.value[i]);
    }
    if (table[slot] == 0) {
      groups.push_back({at, at, false});
      table[slot] = static_cast<uint32_t>(groups.size());
    } else {
      Group& group = groups[table[slot] - 1];
      lines_[group.last].next = at;
      group.last = at;
    }
    groups[table[slot] - 1].closed = iop_db::closes_id(line.record.nbr_kvp);
    return true;
  });
  ids_.reserve(groups.size());
  for (const Group& group : groups) ids_.push_back(group.first);
  std::sort(ids_.begin(), ids_.end(),
            [this](uint32_t a, uint32_t b) { return id_at(a) < id_at(b); });
}

std::string_view LoadedDatabase::id_at(uint32_t at) const {
  return pieces_of(at) + 1;
}

iop_db::t_kvp LoadedDatabase::record_at(uint32_t at, iop_db::ParseStop* end) const {
  iop_db::t_kvp record;
  char* piece = pieces_of(at);
  const int head = static_cast<unsigned char>(*piece++);
  record.nbr_kvp = head & ((1 << kEndShift) - 1);
  *end = static_cast<iop_db::ParseStop>(head >> kEndShift);
  // Pieces are short: a loop in line costs less here than a call of strlen.
  const auto take = [&piece] {
    char* text = piece;
    while (*piece != '\0') ++piece;
    ++piece;
    return text;
  };
  record.id = take();
  for (int i = 0; i < record.nbr_kvp; ++i) {
    record.key[i] = take();
    record.value[i] = take();
  }
  return record;
}

std::string_view LoadedDatabase::text_at(uint32_t at) const {
  // The line starts there, so the scans' cut from there is the line.
  const uint32_t start = lines_[at].start;
  iop_db::TextLine line{0, 0};
  iop_db::text_line_at(text_.data() + start, text_.size() - start, 0, &line);
  return std::string_view(text_.data() + start, line.length);
}

DbLine LoadedDatabase::line_at(uint32_t at) const {
  DbLine line{lines_[at].number, text_at(at), true, {}, {}};
  line.record = record_at(at, &line.stop.why);
  return line;
}

LoadedDatabase::~LoadedDatabase() {
  close();
}

void LoadedDatabase::load() {
  if (messages_ == ModuleMessages::kDropped) dropped_.emplace(Kept::kNothing);
  int32_t status;
  {
    LogCollector collector;
    status = iop_db::db_open_path(&handle_, path_);
    load_messages_ = collector.messages();
  }
  // A database that holds the verbose switch turns tracing on at its load. The answers are the
  // same without it, and its traces would be collected only to be dropped.
  if (messages_ == ModuleMessages::kDropped) iop_db_verbose = 0;
  open_ = loaded_ = status == DB_STATUS_OK;
  if (loaded_) return;
  reason_.clear();
  for (const ModuleMessage& m : load_messages_)
    if (m.priority == ANDROID_LOG_ERROR) reason_ = m.text;
  if (!reason_.empty()) return;
  // The module refuses a file over its size limit without a word: the store's own check of the
  // file as it is now says so.
  Descriptor fd;
  int64_t size;
  std::string why;
  const FileCheck check = open_database(path_, &fd, &size, &why);
  if (check == FileCheck::kTooLarge) {
    reason_ = "the file holds " + why;
    return;
  }
  reason_ = status == DB_STATUS_NO_RESOURCES ? "no memory for the text"
                                             : "the file could not be read whole";
}

void LoadedDatabase::report_failure(const char* command) const {
  fprintf(stderr, "iop-db %s: cannot load %s: %s\n", command, path_, reason_.c_str());
}

int32_t LoadedDatabase::ask(const iop_db::t_kvp& query, bool range, uint16_t* result,
                            const iop_db::ScanObserver* observer) const {
  if (observer != nullptr) {
    const iop_db::ScanMode mode = range ? iop_db::ScanMode::kRange : iop_db::ScanMode::kPlain;
    iop_db::ScanResult scan;
    if (!iop_db::answer_observed(&query, mode, *observer, &scan)) return DB_STATUS_FAIL;
    if (scan == iop_db::ScanResult::kNoMemory) return DB_STATUS_NO_RESOURCES;
    *result = scan == iop_db::ScanResult::kMatch ? DB_RESULT_MATCH : DB_RESULT_NO_MATCH;
    return DB_STATUS_OK;
  }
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

size_t LoadedDatabase::id_count() const {
  parse();
  return ids_.size();
}

IdLines LoadedDatabase::id_lines(size_t k) const {
  parse();
  return {this, ids_[k]};
}

size_t LoadedDatabase::reachable_lines() const {
  parse();
  return lines_.size();
}

IdLines::iterator LoadedDatabase::reachable_line(size_t i) const {
  parse();
  return {this, static_cast<uint32_t>(i)};
}

size_t LoadedDatabase::usable_lines() const {
  parse();
  return usable_lines_;
}

IdLines LoadedDatabase::lines_of(std::string_view id) const {
  parse();
  const auto it =
      std::lower_bound(ids_.begin(), ids_.end(), id,
                       [this](uint32_t at, std::string_view v) { return id_at(at) < v; });
  return {this, it != ids_.end() && id_at(*it) == id ? *it : IdLines::kNoLine};
}

DbLine IdLines::iterator::operator*() const {
  return db_->line_at(at_);
}

int IdLines::iterator::number() const {
  return db_->lines_[at_].number;
}

std::string_view IdLines::iterator::text() const {
  return db_->text_at(at_);
}

std::string_view IdLines::iterator::id() const {
  return db_->id_at(at_);
}

iop_db::t_kvp IdLines::iterator::record() const {
  iop_db::ParseStop end;
  return db_->record_at(at_, &end);
}

IdLines::iterator& IdLines::iterator::operator++() {
  at_ = db_->lines_[at_].next;
  return *this;
}

std::string_view IdLines::id() const {
  return empty() ? std::string_view() : db_->id_at(first_);
}

}  // namespace iop_db_tool
