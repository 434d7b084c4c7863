// The file's type and size come from fstat on the descriptor that is then read, so what is
// checked is what is read.
#include "database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <android/log.h>

#include <cerrno>

#include "boundary/store_calls.h"
#include "iop_db.h"
#include "store/store.h"

namespace iop_db_tool {

namespace {

// Opens a database file for the tools and has the module load it, turning a refusal or failure
// into a reason in words. open_database sorts the path into a FileCheck, and load_database uses
// that only to stop a file over the size limit. In the other cases the module opens the path
// itself, so the descriptor opened here is closed first.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO or pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

}  // namespace

// On kRegular and kTooLarge the caller owns *fd and must close it, and *size is set; on the other
// results nothing is left open. O_NONBLOCK keeps the open from waiting for a writer when the path
// is a FIFO.
FileCheck open_database(const char* path, int* fd, int64_t* size, std::string* reason) {
  *fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (*fd < 0) return FileCheck::kCannotOpen;
  struct stat st;
  if (fstat(*fd, &st) != 0) {
    // close may overwrite errno, and kCannotOpen callers find the cause there.
    const int error = errno;
    close(*fd);
    errno = error;
    return FileCheck::kCannotOpen;
  }
  if (!S_ISREG(st.st_mode)) {
    close(*fd);
    *reason = std::string(kind_of(st.st_mode)) +
              ", not a regular file: the module loads only regular files";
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

int32_t load_database(const char* path, uint64_t* handle, std::vector<ModuleMessage>* log,
                      std::string* reason) {
  int fd;
  int64_t size;
  switch (open_database(path, &fd, &size, reason)) {
    case FileCheck::kTooLarge:
      close(fd);
      *reason = "the file holds " + *reason;
      return DB_STATUS_FAIL;
    case FileCheck::kRegular:
      close(fd);
      break;
    case FileCheck::kNotRegular:  // the module refuses it itself, with a message
    case FileCheck::kCannotOpen:
      break;
  }
  LogCollector collector;
  const int32_t status = iop_db::db_open_path(handle, path);
  *log = collector.messages();
  if (status == DB_STATUS_OK) return status;
  // Drops what open_database wrote about a non-regular file, so that the module's own message can
  // take its place.
  reason->clear();
  // Runs to the end without a break: the last error message wins.
  for (const ModuleMessage& m : *log)
    if (m.priority == ANDROID_LOG_ERROR) *reason = m.text;
  if (reason->empty())
    *reason = status == DB_STATUS_NO_RESOURCES ? "no memory for the text"
                                               : "the file could not be read whole";
  return status;
}

}  // namespace iop_db_tool
