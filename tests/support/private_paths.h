// The module's two fixed database paths, made private to this process: a mount namespace of its
// own in which /data/misc/quillmere and /etc/bluetooth are fresh tmpfs mounts. The rest of the
// file system is the real one, bound in, so that /tmp, /proc and the sanitizers' tools work as
// usual; nothing on the real /data or /etc is created or changed.
#ifndef IOP_DB_TESTS_SUPPORT_PRIVATE_PATHS_H
#define IOP_DB_TESTS_SUPPORT_PRIVATE_PATHS_H

#include <string>

namespace iop_db_test {

// Enters the private paths, once per process; later calls only repeat the first answer. Returns
// "" when they are in place, otherwise why they cannot be had here (not root, no overlayfs).
std::string enter_private_paths();

// Writes `content` byte for byte to `path` (one of the fixed paths), replacing any file there.
bool write_file(const char* path, const std::string& content);

}  // namespace iop_db_test

#endif
