// Loading, sharing and releasing the database text. A load is one allocation and one read of the
// whole file under db_mutex. The store knows nothing of queries: db_open (boundary/store_calls.cpp)
// runs the verbose switch after a load. Middle layer (store/): owns the state; uses text/.
#include "store/store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "iop_db.h"
#include "store/db_path.h"
#include "store/exception_scan.h"
#include "store/line_index.h"
#include "store/store_state.h"
#include "text/log.h"

namespace iop_db {

Mutex db_mutex;

namespace {

// Zero-initialised at load; no code runs to set them up.
t_module db_module;
t_module* db_current IOP_DB_GUARDED_BY(db_mutex);  // &db_module while the store is open

// An open file, closed when it goes out of scope, on every way out of a load.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Reads the whole file at `path` into a new db_module.data, NUL-terminated, or leaves the store
// with no text.
int32_t read_file_locked(const char* path) IOP_DB_REQUIRES(db_mutex) {
  // O_NONBLOCK makes the open of a FIFO return at once instead of waiting, with db_mutex held,
  // for a writer; on a regular file it changes nothing. O_CLOEXEC keeps the descriptor from a
  // program that another host thread executes while the load runs.
  const Descriptor file(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.fd() < 0) {
    log_error("%s: failed to open db file errno: (%s)", "db_open", strerror(errno));
    return DB_STATUS_FAIL;
  }
  struct stat st;
  switch (accept_database_file(file.fd(), &st)) {
    case FileAcceptance::kAccepted:
      break;
    case FileAcceptance::kStatFailed:
      log_error("%s: stat failed (%s)", "db_open", strerror(errno));
      return DB_STATUS_FAIL;
    case FileAcceptance::kNotRegular:
      db_module.nbr_users = 0;
      log_error("%s: db file is not a regular file", "db_open");
      return DB_STATUS_FAIL;
    case FileAcceptance::kTooLarge:
      // Refused before the allocation, leaving no users as every failure to read the file whole
      // does.
      db_module.nbr_users = 0;
      return DB_STATUS_FAIL;
  }
  const int64_t file_size = st.st_size;
  db_module.data = static_cast<char*>(malloc(static_cast<size_t>(file_size) + 1));
  if (db_module.data == nullptr) return DB_STATUS_NO_RESOURCES;
  db_module.size = static_cast<int32_t>(file_size + 1);
  db_module.nbr_users = 1;

  if (read(file.fd(), db_module.data, static_cast<size_t>(file_size)) < file_size) {
    free(db_module.data);
    db_module.data = nullptr;
    db_module.nbr_users = 0;
    return DB_STATUS_FAIL;
  }
  db_module.data[file_size] = '\0';
  return DB_STATUS_OK;
}

// Every return leaves the store closed or open, never half loaded.
int32_t load_locked(uint64_t* handle, const char* path) IOP_DB_REQUIRES(db_mutex) {
  if (path == nullptr)
    path = database_path(__atomic_load_n(&db_module.file_open_error, __ATOMIC_RELAXED) != 0);
  log_debug("%s: file %s", "db_open", path);
  const int32_t status = read_file_locked(path);
  if (status != DB_STATUS_OK) return status;
  db_current = &db_module;
  *handle = handle_of_store();
  log_debug("%s: read %d bytes onto local cache", "db_open", db_module.size - 1);
  return DB_STATUS_OK;
}

// When the last user leaves or the library goes.
void release_locked() IOP_DB_REQUIRES(db_mutex) {
  free(db_module.data);
  db_module.data = nullptr;
  free_line_index(db_module.index);
  db_module.index = nullptr;
  db_current = nullptr;
}

// A host may unload the library with the store still open; the text and its parse would then be
// lost to it and to any leak checker. At process exit another thread may still be in a query: the
// lock makes the release wait for it, and later queries find the store closed.
__attribute__((destructor)) void release_at_unload() {
  MutexLock lock(db_mutex);
  if (db_current != nullptr) release_locked();
}

}  // namespace

int64_t largest_database() {
  const int64_t page = sysconf(_SC_PAGESIZE);
  // A system that cannot say falls back to the largest page a device uses.
  const int64_t granule = page > 0 ? page : int64_t{1} << 16;
  return INT32_MAX / granule * granule;
}

FileAcceptance accept_database_file(int fd, struct stat* st) {
  if (fstat(fd, st) != 0) return FileAcceptance::kStatFailed;
  if (!S_ISREG(st->st_mode)) return FileAcceptance::kNotRegular;
  if (st->st_size < 0 || st->st_size > largest_database()) return FileAcceptance::kTooLarge;
  return FileAcceptance::kAccepted;
}

uint64_t handle_of_store() {
  return reinterpret_cast<uintptr_t>(&db_module);
}

int32_t open_store(uint64_t* handle, const char* path, bool* loaded) {
  *loaded = false;
  int32_t status;
  {
    MutexLock lock(db_mutex);
    if (db_current != nullptr) {
      *handle = handle_of_store();
      ++db_module.nbr_users;
      log_debug("%s: nbr users %d", "db_open", db_module.nbr_users);
      return DB_STATUS_OK;
    }
    status = load_locked(handle, path);
  }
  *loaded = status == DB_STATUS_OK;
  return status;
}

void close_store() {
  MutexLock lock(db_mutex);
  --db_module.nbr_users;
  log_debug("%s: nbr users %d", "db_close", db_module.nbr_users);
  if (db_module.nbr_users == 0) {
    log_debug("%s: free database", "db_close");
    release_locked();
  }
}

void use_system_database() {
  log_debug("%s: setting file open error", "db_set_file_open_error");
  __atomic_store_n(&db_module.file_open_error, 1, __ATOMIC_RELAXED);
}

bool store_is_open() {
  MutexLock lock(db_mutex);
  return db_current != nullptr;
}

namespace {

// The one body of answer_query and run_scan, inlined into each so that the module's query path
// calls execute_query directly rather than through a pointer.
template <typename ScanFunction>
__attribute__((always_inline)) inline bool scan_locked(ScanFunction scan, const t_kvp* query,
                                                       ScanMode mode, BeforeScan before_scan,
                                                       ScanResult* result) {
  MutexLock lock(db_mutex);
  if (db_current == nullptr) return false;
  if (before_scan != nullptr) before_scan(query);
  *result = scan(db_current, query, mode);
  return true;
}

}  // namespace

bool run_scan(Scan scan, const t_kvp* query, ScanMode mode, BeforeScan before_scan,
              ScanResult* result) {
  return scan_locked(scan, query, mode, before_scan, result);
}

bool answer_query(const t_kvp* query, ScanMode mode, BeforeScan before_scan, ScanResult* result) {
  return scan_locked(execute_query, query, mode, before_scan, result);
}

bool answer_observed(const t_kvp* query, ScanMode mode, const ScanObserver& observer,
                     ScanResult* result) {
  MutexLock lock(db_mutex);
  if (db_current == nullptr) return false;
  *result = execute_observed_query(db_current, query, mode, observer);
  return true;
}

std::string copy_loaded_text() {
  MutexLock lock(db_mutex);
  if (db_current == nullptr) return {};
  return std::string(db_current->data, static_cast<size_t>(db_current->size - 1));
}

StoreSnapshot inspect_store() {
  MutexLock lock(db_mutex);
  StoreSnapshot snapshot = {reinterpret_cast<uintptr_t>(db_current),
                            db_module.nbr_users,
                            db_module.size,
                            db_module.data != nullptr,
                            {}};
  if (db_module.data != nullptr)
    snapshot.text.assign(db_module.data, static_cast<size_t>(db_module.size));
  return snapshot;
}

void reset_store() {
  MutexLock lock(db_mutex);
  if (db_current != nullptr) release_locked();
  db_module.nbr_users = 0;
  __atomic_store_n(&db_module.file_open_error, 0, __ATOMIC_RELAXED);
}

}  // namespace iop_db
