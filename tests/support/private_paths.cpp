// A new root on a tmpfs: every entry of the real root bound in as it is, /etc as an overlay of
// the real one (so that a directory can be made in it without touching it), and the two
// database directories as fresh tmpfs mounts. The process then moves its root there and lets
// the old one go.
#include "private_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace iop_db_test {

namespace {

std::string failed(const std::string& what) {
  return what + ": " + strerror(errno);
}

std::string make_dirs(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string dir = path.substr(0, at);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return failed("mkdir " + dir);
  }
  return "";
}

std::string bind_root_entries(const std::string& root) {
  DIR* dir = opendir("/");
  if (dir == nullptr) return failed("opendir /");
  std::string why;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "data" || name == "etc") continue;
    const std::string from = "/" + name;
    const std::string to = root + from;
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t length = readlink(from.c_str(), target, sizeof target - 1);
      if (length < 0) continue;
      target[length] = '\0';
      if (symlink(target, to.c_str()) != 0) why = failed("symlink " + to);
    } else if (S_ISDIR(st.st_mode)) {
      if (mkdir(to.c_str(), 0755) != 0 ||
          mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        why = failed("binding " + from);
    }
    if (!why.empty()) break;
  }
  closedir(dir);
  return why;
}

std::string enter() {
  if (unshare(CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWNS)");
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return failed("making / private");
  char templ[] = "/tmp/iop_db_root.XXXXXX";
  if (mkdtemp(templ) == nullptr) return failed("mkdtemp");
  const std::string root = templ;
  if (mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=0755") != 0) {
    rmdir(root.c_str());
    return failed("mounting tmpfs on " + root);
  }
  std::string why = bind_root_entries(root);
  if (why.empty()) why = make_dirs(root + "/.etc/upper");
  if (why.empty()) why = make_dirs(root + "/.etc/work");
  if (why.empty()) why = make_dirs(root + "/etc");
  if (why.empty()) {
    const std::string options =
        "lowerdir=/etc,upperdir=" + root + "/.etc/upper,workdir=" + root + "/.etc/work";
    if (mount("overlay", (root + "/etc").c_str(), "overlay", 0, options.c_str()) != 0)
      why = failed("overlay on /etc");
  }
  for (const char* dir : {"/etc/bluetooth", "/data/misc/quillmere"}) {
    if (why.empty()) why = make_dirs(root + dir);
    if (why.empty() && mount("tmpfs", (root + dir).c_str(), "tmpfs", 0, "mode=0755") != 0)
      why = failed(std::string("mounting tmpfs on ") + dir);
  }
  // The old root goes once the new one is in place; the working directory is bound in at the
  // same path.
  char cwd[4096];
  if (why.empty() && getcwd(cwd, sizeof cwd) == nullptr) why = failed("getcwd");
  if (why.empty() && make_dirs(root + "/.old").empty() &&
      syscall(SYS_pivot_root, root.c_str(), (root + "/.old").c_str()) != 0)
    why = failed("pivot_root");
  if (!why.empty()) {
    umount2(root.c_str(), MNT_DETACH);
    rmdir(root.c_str());
    return why;
  }
  if (umount2("/.old", MNT_DETACH) != 0 || chdir(cwd) != 0) return failed("leaving the old root");
  // The bound-in /tmp still holds a copy of the new root's mount on the directory made for it.
  umount2(root.c_str(), MNT_DETACH);
  rmdir(root.c_str());
  return "";
}

}  // namespace

std::string enter_private_paths() {
  static const std::string why = enter();
  return why;
}

bool write_file(const char* path, const std::string& content) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written =
      write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return close(fd) == 0 && written;
}

}  // namespace iop_db_test
