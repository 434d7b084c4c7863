// A host linked against the installed module: it resolves both exports by name as a host stack
// does, checks the head of the record, and calls one operation through its slot.
#include <dlfcn.h>
#include <iop_db.h>

#include <cstdio>
#include <cstring>

namespace {

int fail(const char* what) {
  fprintf(stderr, "host: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  const t_db_interface* record = iop_db_get_interface();
  if (dlsym(RTLD_DEFAULT, "_Z20iop_db_get_interfacev") !=
      reinterpret_cast<void*>(&iop_db_get_interface))
    return fail("the entry is not exported under its mangled name");
  if (dlsym(RTLD_DEFAULT, "iop_db_get_interface") != nullptr)
    return fail("an unmangled entry is exported");
  if (dlsym(RTLD_DEFAULT, "iop_db_verbose") != &iop_db_verbose)
    return fail("the trace flag is not exported");
  if (record->size != 120 || record->header_word0 != 0 || record->header_word1 != 1 ||
      strcmp(record->type, "TYPE_BLUETOOTH") != 0)
    return fail("the record's head is wrong");
  // The store is closed: the query must fail and leave the result alone.
  uint16_t result = 7;
  if (record->db_query(0, 0, "ID", "KEY", "VALUE", &result) != DB_STATUS_FAIL || result != 7)
    return fail("db_query on a closed store did not fail");
  printf("host: record of %llu bytes, type %s\n", static_cast<unsigned long long>(record->size),
         record->type);
  return 0;
}
