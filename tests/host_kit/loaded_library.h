// Looks into a library this test process has loaded, without loading it: for the host-kit tests,
// which check what the kit leaves loaded and read the stand-in module's state.
#ifndef IOP_DB_TESTS_HOST_KIT_LOADED_LIBRARY_H
#define IOP_DB_TESTS_HOST_KIT_LOADED_LIBRARY_H

#include <dlfcn.h>

namespace iop_db_test {

inline bool is_loaded(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (library != nullptr) dlclose(library);
  return library != nullptr;
}

// Null when the library is not loaded or has no such symbol. The address stays valid while
// something else keeps the library loaded.
inline void* symbol_of_loaded(const char* path, const char* name) {
  void* library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return nullptr;
  void* symbol = dlsym(library, name);
  dlclose(library);
  return symbol;
}

}  // namespace iop_db_test

#endif
