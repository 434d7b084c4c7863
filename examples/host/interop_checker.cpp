// Asks the module one match-and-range query per connection, with the device's name, address and
// product id. The texts a remote device chose are kept from widening the match.
#include "interop_checker.h"

#include <cstdio>
#include <cstring>

namespace example_host {

namespace {

using iop_db::host::Answer;
using iop_db::host::describe;
using iop_db::host::Opened;
using iop_db::host::Outcome;

// A "*" in a query value matches whatever the line's pattern has left, so a device named "*"
// would meet every name condition. Such a name is treated as not known.
const char* remote_text(const char* text) {
  return text != nullptr && strchr(text, '*') == nullptr ? text : nullptr;
}

}  // namespace

bool InteropChecker::start(const iop_db::host::Module& module) {
  const Opened opened = store_.open_with_fallback(module);
  if (opened != Opened::kOpen) fprintf(stderr, "interop: no database: %s\n", describe(opened));
  return opened == Opened::kOpen;
}

void InteropChecker::stop() {
  store_.close();
}

bool InteropChecker::applies(const char* query_id, const Device& device) const {
  iop_db::host::QueryBuilder query(query_id);
  // A pair left out cannot meet a condition, which is the right answer for what is not known.
  if (const char* name = remote_text(device.name)) query.add("NAME", name);
  if (const char* address = remote_text(device.address)) query.add("ADDRESS", address);
  query.add_product_id(device.product_id);
  const Answer answer = store_.ask_match_and_range(query);
  switch (answer.outcome) {
    case Outcome::kMatch:
      return true;
    case Outcome::kNoMatch:
    case Outcome::kStoreClosed:  // stopped, or never started: no exceptions
      return false;
    case Outcome::kRefused:
      fprintf(stderr, "interop: %s: query refused: %s\n", query_id, describe(answer.refusal));
      return false;
    case Outcome::kNoMemory:
    case Outcome::kFailed:
      fprintf(stderr, "interop: %s: %s\n", query_id, describe(answer.outcome));
      return false;
  }
  return false;
}

}  // namespace example_host
