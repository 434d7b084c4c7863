// The flag named from iop_db.h in code compiled with -fPIC, as docs/host-guide.md tells a host
// that links the module to compile such code: the access goes to the module's own flag, with no
// copy in the executable.
#include "iop_db.h"

int32_t* named_flag() {
  return &iop_db_verbose;
}
