// The tools' keyed hash of texts.
#include "base/text_hash.h"

#include "text/keyed_hash.h"

namespace iop_db_tool {

size_t TextHash::operator()(std::string_view text) const {
  static const iop_db::HashKey key = iop_db::random_hash_key();
  return static_cast<size_t>(iop_db::keyed_hash(text.data(), text.size(), key));
}

}  // namespace iop_db_tool
