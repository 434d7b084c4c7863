// Counts and fails the allocations of the module's code in this test program. The program is
// linked with --wrap for malloc, calloc, realloc, strdup, strndup, free and the operators new
// and delete, so every allocation site of the statically linked module passes through here,
// new ones included. Only allocations made inside an armed call count; the log capture's own,
// made while liblog hands a message over, never do. Single-threaded by design.
#ifndef IOP_DB_TESTS_HOSTILE_ALLOCATION_FAULTS_H
#define IOP_DB_TESTS_HOSTILE_ALLOCATION_FAULTS_H

#include <cstddef>

namespace iop_db_hostile {

// Numbers the allocations of armed calls from 1 on. With `fail_at` > 0 the allocation with that
// number fails (returns null, or throws std::bad_alloc from a throwing operator new); every
// other one succeeds. Blocks still live stay tracked.
void reset_allocations(long fail_at);

// Allocations numbered so far, and whether the one that was to fail has.
long allocations_made();
bool injected_failure_happened();

// Blocks allocated by armed calls and not yet released (by anyone, armed or not), and the
// largest size that an armed call asked for since the reset.
long live_allocations();
size_t largest_request();

void arm(bool on);

// Runs `call` armed.
template <class Call>
auto armed(Call call) -> decltype(call()) {
  struct Guard {
    Guard() { arm(true); }
    ~Guard() { arm(false); }
  } guard;
  return call();
}

}  // namespace iop_db_hostile

#endif
