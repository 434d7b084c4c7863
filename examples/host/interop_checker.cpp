// Asks the module one match-and-range query per connection, with the device's name, address and
// product id. The texts a remote device chose are kept from widening the match.
#include "interop_checker.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace example_host {

namespace {

// A "*" in a query value matches whatever the line's pattern has left, so a device named "*"
// would meet every name condition. Such a name is treated as not known.
const char* remote_text(const char* text) {
  return text != nullptr && strchr(text, '*') == nullptr ? text : nullptr;
}

}  // namespace

bool InteropChecker::start(iop_db::host::Module module) {
  stop();
  module_ = std::move(module);
  const int32_t status = iop_db::host::Store::open_with_fallback(module_, &store_);
  if (status != DB_STATUS_OK) fprintf(stderr, "interop: no database (status %d)\n", status);
  return status == DB_STATUS_OK;
}

void InteropChecker::stop() {
  store_.close();
  module_ = iop_db::host::Module();
}

bool InteropChecker::applies(const char* query_id, const Device& device) const {
  iop_db::host::QueryBuilder query(query_id);
  // A pair left out cannot meet a condition, which is the right answer for what is not known.
  if (const char* name = remote_text(device.name)) query.add("NAME", name);
  if (const char* address = remote_text(device.address)) query.add("ADDRESS", address);
  query.add_product_id(device.product_id);
  bool match = false;
  const int32_t status = store_.ask_match_and_range(query, &match);
  if (query.refusal() != iop_db::host::Refusal::kNone)
    fprintf(stderr, "interop: %s: query refused: %s\n", query_id,
            iop_db::host::describe(query.refusal()));
  return status == DB_STATUS_OK && match;
}

}  // namespace example_host
