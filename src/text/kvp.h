// A query id with up to MAX_KVP key/value pairs: the shape of queries and of parsed database lines.
// Only the first nbr_kvp pairs are defined.
#ifndef IOP_DB_SRC_TEXT_KVP_H
#define IOP_DB_SRC_TEXT_KVP_H

#include <cstdint>

#include "iop_db.h"

namespace iop_db {

struct t_kvp {
  char* id;
  char* key[MAX_KVP];
  char* value[MAX_KVP];
  int32_t nbr_kvp;
};

}  // namespace iop_db

#endif
