// check --fix on any text: the command fixes a file of its own in-process, and every fix that it
// makes (each labelled safe) and every fix that its first round labels safe must keep every
// answer of a pool of queries built from both texts, asked through the module. An input is the
// database text itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fix_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Longer texts only cost time: a fix's proof is that of the few lines its edit touches.
  if (size > 4096) return 0;
  static fix_check::Session session;
  if (!session.ready()) abort();
  fix_check::Totals totals;
  if (!session.check(std::string(reinterpret_cast<const char*>(data), size), &totals)) abort();
  return 0;
}
