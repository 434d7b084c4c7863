// The reserved exception "__IOPFLAGS __KEY_ENABLE_VERBOSE=1": a database that holds it turns
// tracing on at its load.
#ifndef IOP_DB_SRC_BOUNDARY_VERBOSE_SWITCH_H
#define IOP_DB_SRC_BOUNDARY_VERBOSE_SWITCH_H

#include <cstdint>

namespace iop_db {

// Called by db_open after a load, without the store's lock held: the query takes it itself.
void evaluate_verbose_switch(uint64_t handle);

}  // namespace iop_db

#endif
