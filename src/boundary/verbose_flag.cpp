// The exported trace flag: 0 at load, set to 1 only by the verbose switch, written by the host at
// will. Every access is a single relaxed 32-bit load or store. The library links with -Bsymbolic,
// so the module's code reads and writes this definition even where another instance's flag comes
// first in the process. Top layer (boundary/): what the host calls; uses store/ and text/.
#include "iop_db.h"

__attribute__((visibility("default"))) int32_t iop_db_verbose = 0;
