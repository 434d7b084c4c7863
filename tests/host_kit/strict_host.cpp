// A host translation unit that uses every call of the kit, for the strict-warnings test: the kit
// is inline, so only what a host calls is checked in full.
#include "iop_db_host.h"

using namespace iop_db::host;

int host_main(const char* path) {
  Loaded loaded = Module::load(path);
  if (loaded.error != LoadError::kNone) return describe(loaded.error)[0];
  const Module module = std::move(loaded.module);
  module.set_verbose(module.verbose());
  if (!module.set_testing_paths(nullptr, nullptr)) module.set_file_open_error();
  Store store;
  if (store.open_with_fallback(module) != Opened::kOpen && store.open(module) != Opened::kOpen)
    return 1;
  QueryBuilder query(std::string_view("Q"));
  query.add("NAME", "x");
  query.add(std::string_view("A"), std::string_view("1"));
  query.add_product_id(7);
  query.add_hex_id("VENDOR_ID", 0x0a12);
  const Query made = store.make(query);
  int matches = 0;
  for (const Answer& answer : {store.ask(query), store.ask_match_and_range(query), store.ask(made),
                               store.ask_match_and_range(made)}) {
    switch (answer.outcome) {
      case Outcome::kMatch:
        ++matches;
        break;
      case Outcome::kNoMatch:
      case Outcome::kStoreClosed:
      case Outcome::kNoMemory:
      case Outcome::kFailed:
        break;
      case Outcome::kRefused:
        return describe(answer.refusal)[0];
    }
  }
  store.close();
  return matches + (store.is_open() ? 1 : 0) + query.pairs() + (module.record().size > 0 ? 1 : 0);
}
