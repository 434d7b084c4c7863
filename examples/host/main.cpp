// The example host as a program: loads the module (the installed libiop_db.so, or the path given),
// asks about one connecting device, and shuts down.
//
//   example_host [MODULE]
#include <cstdio>
#include <utility>

#include "interop_checker.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "libiop_db.so";
  iop_db::host::Module module;
  const iop_db::host::LoadError error = iop_db::host::Module::load(path, &module);
  if (error != iop_db::host::LoadError::kNone) {
    fprintf(stderr, "example_host: %s: %s\n", path, iop_db::host::describe(error));
    return 1;
  }
  example_host::InteropChecker checker;
  const bool database = checker.start(std::move(module));
  printf("example_host: %s\n", database ? "database open" : "no database, no exceptions apply");

  const example_host::Device device = {"Carkit 300", "00:11:22:33:44:55", 150};
  for (const char* id : {"INTEROP_DISABLE_ROLE_SWITCH", "INTEROP_AVRCP_1_3_ONLY"})
    printf("example_host: %s: %s\n", id,
           checker.applies(id, device) ? "applies" : "does not apply");
  checker.stop();
  return 0;
}
