// The hash of the tools' tables keyed by texts of a database (ids, lines): keyed once a process
// with random words, as the module's index is at each load, so that no database can bring texts
// that all fall in one bucket and make a command quadratic in them.
#ifndef IOP_DB_TOOLS_BASE_TEXT_HASH_H
#define IOP_DB_TOOLS_BASE_TEXT_HASH_H

#include <cstddef>
#include <string_view>

namespace iop_db_tool {

struct TextHash {
  size_t operator()(std::string_view text) const;
};

}  // namespace iop_db_tool

#endif
