// The one in-memory copy of the exception database per process, as the rest of the module and the
// programs built on it reach it: open and close it, choose the system database, ask whether it is
// open, run a query's scan on it, copy its text. The state and its lock stay inside src/store/.
// Middle layer (store/): owns the state; uses text/.
#ifndef IOP_DB_SRC_STORE_STORE_H
#define IOP_DB_SRC_STORE_STORE_H

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "text/kvp.h"
#include "text/line_count.h"

namespace iop_db {

inline constexpr const char* kDownloadableDbPath = "/data/misc/quillmere/downloadable_bt.db";
inline constexpr const char* kSystemDbPath = "/etc/bluetooth/iop_bt.db";

// The largest file the store loads: INT32_MAX rounded down to the running system's page size,
// which is the most that Linux delivers in one read() (0x7ffff000 with 4 KiB pages). Every file
// up to it comes whole from the one read of a load, and fits with its NUL in the signed 32-bit
// size; a larger one is refused before anything is allocated.
int64_t largest_database();

// What the store makes of the file open on a descriptor, by fstat of that descriptor, so that
// what is judged is what is read.
enum class FileAcceptance {
  kAccepted,
  kStatFailed,  // errno says why
  kNotRegular,  // a directory refuses the read, a device or a FIFO reads as what it produces
  kTooLarge,    // more than largest_database()
};
// `st` receives what fstat reported, for a caller that names what the file is.
FileAcceptance accept_database_file(int fd, struct stat* st);

enum class ScanResult { kNoMatch, kMatch, kNoMemory };

// The handle every caller gets: the address of the store's record.
uint64_t handle_of_store();

// Counts one more user of an open store, or loads the file at `path` (null: the file chosen by
// use_system_database) into a closed one, writing db_open's messages, all under the lock.
// `loaded` tells whether this call loaded the text, that is whether the caller has a fresh
// database to look at.
int32_t open_store(uint64_t* handle, const char* path, bool* loaded);

// Drops a user, writing db_close's messages, and releases the text when the last one leaves.
void close_store();

// Makes every later load read the system database, writing db_set_file_open_error's message.
void use_system_database();

bool store_is_open();

// Called under the lock, just before the scan, with the query being answered.
using BeforeScan = void (*)(const t_kvp* query);

// Answers `query` by the module's scan under the lock, from the open check to the end of the
// scan, with `before_scan` (may be null) called after the check. False, with nothing called and
// `result` untouched, when the store is closed.
bool answer_query(const t_kvp* query, ScanMode mode, BeforeScan before_scan, ScanResult* result);

// answer_query without a message before the scan, telling `observer` what the scan counts, under
// the lock: the observer must not call into the store. Offsets are those of copy_loaded_text's
// copy. The module's own queries take answer_query, whose scan watches nothing. For the tools:
// defined in store_hooks.cpp, which the module does not link.
bool answer_observed(const t_kvp* query, ScanMode mode, const ScanObserver& observer,
                     ScanResult* result);

// A copy of the loaded text without the store's NUL; empty while the store is closed. For the
// tools: defined in store_hooks.cpp, which the module does not link.
std::string copy_loaded_text();

}  // namespace iop_db

#endif
