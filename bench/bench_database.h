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

// A text of `lines` lines; without `malformed` lines every line is valid.
std::string make_database(int lines, bool malformed = true);

// Texts of other shapes, for the parse's cost and memory: many short lines of a few ids with one
// condition each ("Q17 A=1"); the worst case for the index, lines of a query id of their own
// (four bytes, distinct up to 62^4 lines) without conditions ("0a1f") or with one ("Q0a1f A=1");
// the lines of the realistic database all under one id; and five conditions on every line.
std::string make_short_lines(int lines);
std::string make_one_id_per_line(int lines);
std::string make_own_id_and_condition(int lines);
std::string make_one_id_for_all(int lines);
std::string make_five_conditions(int lines);

// The query of one scenario against a database made by make_database. Range queries
// carry a product id; plain ones do not.
iop_db_test::OwnedQuery make_query(iop_db::ScanMode mode, int pairs, Where where);

}  // namespace iop_db_bench

#endif
