// The entry the host resolves and the constant interface record it returns. With the trace flag
// (verbose_flag.cpp) it is all the shared library exports.
#include "boundary/query_calls.h"
#include "boundary/store_calls.h"
#include "iop_db.h"

namespace {

constexpr t_db_interface kInterface = {
    sizeof(t_db_interface),
    0,
    1,
    "TYPE_BLUETOOTH",
    iop_db::db_open,
    iop_db::db_close,
    iop_db::db_query,
    iop_db::db_query_create,
    iop_db::db_query_add_key,
    iop_db::db_query_execute,
    iop_db::db_query_execute_match_and_range,
    iop_db::db_query_free,
    iop_db::db_set_file_open_error,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

__attribute__((visibility("default"))) const t_db_interface* iop_db_get_interface() {
  return &kInterface;
}
