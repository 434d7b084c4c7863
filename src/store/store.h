// The one in-memory copy of the exception database per process: the loaded text, its user count,
// the lock that guards them and the choice of file. Queries lock db_mutex and read the text while
// db_current is set. Middle layer (store/): owns the state; uses text/.
#ifndef IOP_DB_SRC_STORE_STORE_H
#define IOP_DB_SRC_STORE_STORE_H

#include <pthread.h>

#include <cstdint>

namespace iop_db {

inline constexpr const char* kDownloadableDbPath = "/data/misc/quillmere/downloadable_bt.db";
inline constexpr const char* kSystemDbPath = "/etc/bluetooth/iop_bt.db";

// t_module::size counts the file's bytes and a NUL in a signed 32-bit field.
inline constexpr int64_t kLargestDatabase = INT32_MAX - 1;

struct LineIndex;

struct t_module {
  char* data;               // the file's bytes and one NUL; owned while the store is open
  int32_t size;             // bytes in data, NUL included
  char* work;               // a running scan's scratch copy of data
  int32_t nbr_users;        // successful opens not yet balanced by a close
  int32_t file_open_error;  // 0: downloadable database, 1: system database
  LineIndex* index;         // the parse of data, made by the first query after the load
};

// Zero-initialised at load; no code runs to set them up.
extern t_module db_module;
extern t_module* db_current;  // &db_module while the store is open
extern pthread_mutex_t db_mutex;

// The handle every caller gets: the address of db_module.
uint64_t handle_of_store();

// Counts one more user of an open store, or loads the file at `path` (null: the file chosen by
// file_open_error) into a closed one, all under db_mutex. `loaded` tells whether this call
// loaded the text, that is whether the caller has a fresh database to look at.
int32_t open_store(uint64_t* handle, const char* path, bool* loaded);

int32_t db_close(uint64_t handle);
int32_t db_set_file_open_error(uint64_t* handle);

}  // namespace iop_db

#endif
