// The replacements forward to glibc's own allocator, so free() needs none.
#include "alloc_count.h"

#include <atomic>
#include <cstddef>

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);

namespace {

std::atomic<uint64_t> allocations{0};
std::atomic<int64_t> until_failure{-1};

bool counts_and_fails() {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (until_failure.load(std::memory_order_relaxed) < 0) return false;
  return until_failure.fetch_sub(1, std::memory_order_relaxed) == 0;
}

}  // namespace

extern "C" void* malloc(size_t size) noexcept {
  return counts_and_fails() ? nullptr : __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) noexcept {
  return counts_and_fails() ? nullptr : __libc_calloc(count, size);
}

extern "C" void* realloc(void* p, size_t size) noexcept {
  return counts_and_fails() ? nullptr : __libc_realloc(p, size);
}

namespace iop_db_test {

uint64_t allocation_count() {
  return allocations.load(std::memory_order_relaxed);
}

void fail_allocation_after(int64_t n) {
  until_failure.store(n, std::memory_order_relaxed);
}

}  // namespace iop_db_test
