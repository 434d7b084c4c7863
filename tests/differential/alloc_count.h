// Counts the heap allocations of the whole process (malloc, calloc, realloc, aligned ones) and
// the bytes they hold, and can make one of them fail, for the tests and benchmarks that check
// what a query allocates. Linking alloc_count.cpp into a program replaces the allocator's entry
// points; it cannot be combined with a sanitizer, which replaces them too.
#ifndef IOP_DB_TESTS_DIFFERENTIAL_ALLOC_COUNT_H
#define IOP_DB_TESTS_DIFFERENTIAL_ALLOC_COUNT_H

#include <cstdint>

namespace iop_db_test {

// Allocations so far, failed ones included.
uint64_t allocation_count();

// The most bytes held at once (as the allocator counts them, with their rounding) since the
// last call of reset_peak_bytes, which starts from the bytes held now.
uint64_t peak_bytes();
void reset_peak_bytes();

// The next `n` allocations succeed and the one after them fails; later ones succeed again. A
// negative `n` cancels a failure still to come.
void fail_allocation_after(int64_t n);

}  // namespace iop_db_test

#endif
