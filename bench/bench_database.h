// Databases of a realistic shape for the benchmarks, and the queries asked of them: many query
// ids, one to five conditions, wildcards in some values, some range lines, a few malformed
// lines, and target ids whose lines are spread over the file so that a query can match the
// first line of its id, the last one, or none.
#ifndef IOP_DB_BENCH_BENCH_DATABASE_H
#define IOP_DB_BENCH_BENCH_DATABASE_H

#include <string>

#include "direct_query.h"
#include "text/line_count.h"

namespace iop_db_bench {

enum class Where { kFirst, kLast, kNone };

// A text of `lines` lines.
std::string make_database(int lines);

// The query of one scenario against a database made by make_database. Range queries
// carry a product id; plain ones do not.
iop_db_test::OwnedQuery make_query(iop_db::ScanMode mode, int pairs, Where where);

}  // namespace iop_db_bench

#endif
