// Loading, sharing and releasing the database text. A load is one allocation and one read of the
// whole file under db_mutex. The store knows nothing of queries: db_open (boundary/open_call.cpp)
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
#include "store/line_index.h"
#include "text/log.h"

namespace iop_db {

t_module db_module;
t_module* db_current;
pthread_mutex_t db_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Runs with db_mutex held; every return leaves the store closed or open, never half loaded.
int32_t load_locked(uint64_t* handle, const char* path) {
  if (path == nullptr)
    path = database_path(__atomic_load_n(&db_module.file_open_error, __ATOMIC_RELAXED) != 0);
  log_debug("%s: file %s", "db_open", path);

  // O_NONBLOCK makes the open of a FIFO return at once instead of waiting, with db_mutex held,
  // for a writer; on a regular file it changes nothing. O_CLOEXEC keeps the descriptor from a
  // program that another host thread executes while the load runs.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    log_error("%s: failed to open db file errno: (%s)", "db_open", strerror(errno));
    return DB_STATUS_FAIL;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    log_error("%s: stat failed (%s)", "db_open", strerror(errno));
    return DB_STATUS_FAIL;
  }
  // Only a regular file has a size to read whole: a directory refuses the read, a device reads
  // as whatever it produces, a FIFO as whatever a writer sends.
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    db_module.nbr_users = 0;
    log_error("%s: db file is not a regular file", "db_open");
    return DB_STATUS_FAIL;
  }
  // Refuse a file too large for size before allocating it, leaving no users as every failure to
  // read the file whole does.
  const int64_t file_size = st.st_size;
  if (file_size < 0 || file_size > kLargestDatabase) {
    close(fd);
    db_module.nbr_users = 0;
    return DB_STATUS_FAIL;
  }
  db_module.data = static_cast<char*>(malloc(static_cast<size_t>(file_size) + 1));
  if (db_module.data == nullptr) {
    close(fd);
    return DB_STATUS_NO_RESOURCES;
  }
  db_module.size = static_cast<int32_t>(file_size + 1);
  db_module.nbr_users = 1;

  const ssize_t got = read(fd, db_module.data, static_cast<size_t>(file_size));
  if (got < file_size) {
    close(fd);
    free(db_module.data);
    db_module.data = nullptr;
    db_module.nbr_users = 0;
    return DB_STATUS_FAIL;
  }
  db_module.data[got] = '\0';
  db_current = &db_module;
  *handle = handle_of_store();
  close(fd);
  log_debug("%s: read %d bytes onto local cache", "db_open", static_cast<int>(got));
  return DB_STATUS_OK;
}

// Runs with db_mutex held, when the last user leaves or the library goes.
void release_locked() {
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
  pthread_mutex_lock(&db_mutex);
  if (db_current != nullptr) release_locked();
  pthread_mutex_unlock(&db_mutex);
}

}  // namespace

uint64_t handle_of_store() {
  return reinterpret_cast<uintptr_t>(&db_module);
}

int32_t open_store(uint64_t* handle, const char* path, bool* loaded) {
  *loaded = false;
  pthread_mutex_lock(&db_mutex);
  if (db_current != nullptr) {
    *handle = handle_of_store();
    ++db_module.nbr_users;
    log_debug("%s: nbr users %d", "db_open", db_module.nbr_users);
    pthread_mutex_unlock(&db_mutex);
    return DB_STATUS_OK;
  }
  const int32_t status = load_locked(handle, path);
  pthread_mutex_unlock(&db_mutex);
  *loaded = status == DB_STATUS_OK;
  return status;
}

int32_t db_close(uint64_t /*handle*/) {
  pthread_mutex_lock(&db_mutex);
  --db_module.nbr_users;
  log_debug("%s: nbr users %d", "db_close", db_module.nbr_users);
  if (db_module.nbr_users == 0) {
    log_debug("%s: free database", "db_close");
    release_locked();
  }
  pthread_mutex_unlock(&db_mutex);
  return DB_STATUS_OK;
}

int32_t db_set_file_open_error(uint64_t* /*handle*/) {
  log_debug("%s: setting file open error", "db_set_file_open_error");
  __atomic_store_n(&db_module.file_open_error, 1, __ATOMIC_RELAXED);
  return DB_STATUS_OK;
}

}  // namespace iop_db
