// The exported trace flag: 0 at load, set to 1 only by the verbose switch, written by the host at
// will. Every access is a single relaxed 32-bit load or store.
#include "iop_db.h"

__attribute__((visibility("default"))) int32_t iop_db_verbose = 0;
