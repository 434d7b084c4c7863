// evaluate_line taken literally: the same records and messages as the module's parser, reached by
// the steps of the format one after the other.
#ifndef IOP_DB_TESTS_DIFFERENTIAL_LITERAL_PARSER_H
#define IOP_DB_TESTS_DIFFERENTIAL_LITERAL_PARSER_H

#include "text/kvp.h"

namespace iop_db_test {

int literal_evaluate_line(char* line, iop_db::t_kvp* record);

}  // namespace iop_db_test

#endif
