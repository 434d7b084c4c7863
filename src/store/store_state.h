// The store's state as the store's own files and the scans see it: the record of the loaded text,
// the one lock and the annotations that tie each to the other, so that clang's thread-safety
// analysis rejects a read or write of the state without the lock. Only src/store/ and the
// white-box tests include it; everything else asks store/store.h. Middle layer (store/): owns the
// state; uses text/.
#ifndef IOP_DB_SRC_STORE_STORE_STATE_H
#define IOP_DB_SRC_STORE_STORE_STATE_H

#include <pthread.h>

#include <cstdint>
#include <string>

#include "store/store.h"
#include "text/kvp.h"
#include "text/line_count.h"

// The analysis is clang's; for other compilers the annotations are nothing.
#if defined(__clang__)
#define IOP_DB_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define IOP_DB_THREAD_ANNOTATION(x)
#endif
#define IOP_DB_CAPABILITY(name) IOP_DB_THREAD_ANNOTATION(capability(name))
#define IOP_DB_SCOPED_CAPABILITY IOP_DB_THREAD_ANNOTATION(scoped_lockable)
#define IOP_DB_GUARDED_BY(lock) IOP_DB_THREAD_ANNOTATION(guarded_by(lock))
#define IOP_DB_PT_GUARDED_BY(lock) IOP_DB_THREAD_ANNOTATION(pt_guarded_by(lock))
#define IOP_DB_REQUIRES(lock) IOP_DB_THREAD_ANNOTATION(requires_capability(lock))
#define IOP_DB_ACQUIRE(...) IOP_DB_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define IOP_DB_RELEASE(...) IOP_DB_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace iop_db {

// A statically initialised, non-recursive mutex: it is ready before any code runs.
class IOP_DB_CAPABILITY("mutex") Mutex {
 public:
  void lock() IOP_DB_ACQUIRE() { pthread_mutex_lock(&mutex_); }
  void unlock() IOP_DB_RELEASE() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

// Holds the lock for the rest of the enclosing scope.
class IOP_DB_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) IOP_DB_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() IOP_DB_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// The only lock of the module. It guards every field of the record but file_open_error, and
// the testing build's paths.
extern Mutex db_mutex;

struct LineIndex;

// The pointers and the bytes they point at are guarded alike.
struct t_module {
  // The file's bytes and one NUL; owned while the store is open.
  char* data IOP_DB_GUARDED_BY(db_mutex) IOP_DB_PT_GUARDED_BY(db_mutex);
  int32_t size IOP_DB_GUARDED_BY(db_mutex);  // bytes in data, NUL included
  // Scratch room for a copy of data during a scan, null otherwise. The module's own scans never
  // take it (they copy one line at a time into the index's buffer); the tests' literal
  // reference scan does, as a scan that copies the whole text would.
  char* work IOP_DB_GUARDED_BY(db_mutex) IOP_DB_PT_GUARDED_BY(db_mutex);
  int32_t nbr_users IOP_DB_GUARDED_BY(db_mutex);  // successful opens not yet balanced by a close
  int32_t file_open_error;  // 0: downloadable database, 1: system database; atomic, no lock
  // The parse of data, made by the first query after the load.
  LineIndex* index IOP_DB_GUARDED_BY(db_mutex) IOP_DB_PT_GUARDED_BY(db_mutex);
};

// A scan of the loaded record: execute_query, or a white-box test's reference.
using Scan = ScanResult (*)(t_module* module, const t_kvp* query, ScanMode mode);

// The hooks below are defined in store_hooks.cpp, which the module does not link.

// answer_query with `scan` in place of the module's: for the white-box tests and benchmarks that
// compare the module's scan with a reference under the same lock.
bool answer_with_scan(Scan scan, const t_kvp* query, ScanMode mode, BeforeScan before_scan,
                      ScanResult* result);

// The state as one look under the lock sees it, for the white-box tests.
struct StoreSnapshot {
  uint64_t current;  // db_current as a handle, 0 while the store is closed
  int32_t nbr_users;
  int32_t size;
  bool has_text;     // data is held
  std::string text;  // the size bytes of data, its NUL included
};
StoreSnapshot inspect_store();

// Puts the store back as the library's load left it, for white-box tests that run many cases in
// one process: closed, no users, the downloadable database chosen.
void reset_store();

}  // namespace iop_db

#endif
