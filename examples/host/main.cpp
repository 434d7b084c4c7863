// The example host as a program: loads the module (the installed libiop_db.so, or the path given),
// asks about one connecting device, and shuts down.
//
//   example_host [MODULE]
#include <cstdio>

#include "interop_checker.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "libiop_db.so";
  const iop_db::host::Loaded loaded = iop_db::host::Module::load(path);
  if (loaded.error != iop_db::host::LoadError::kNone) {
    fprintf(stderr, "example_host: %s: %s%s%s\n", path, iop_db::host::describe(loaded.error),
            loaded.reason.empty() ? "" : ": ", loaded.reason.c_str());
    return 1;
  }
  example_host::InteropChecker checker;
  const bool database = checker.start(loaded.module);
  printf("example_host: %s\n", database ? "database open" : "no database, no exceptions apply");

  const example_host::Device device = {"Carkit 300", "00:11:22:33:44:55", 150};
  for (const char* id : {"INTEROP_DISABLE_ROLE_SWITCH", "INTEROP_AVRCP_1_3_ONLY"})
    printf("example_host: %s: %s\n", id,
           checker.applies(id, device) ? "applies" : "does not apply");
  checker.stop();
  return 0;
}
