// The replacements forward to glibc's own allocator; free() is replaced only to count the
// bytes it gives back.
#include "alloc_count.h"

#include <errno.h>
#include <malloc.h>

#include <atomic>
#include <cstddef>

// Each replaced allocation call first passes counts_and_fails, which counts it and may order a
// failure, then takes its block from a __libc_ entry point, since calling malloc here would
// recurse. The block goes through holds, which adds its usable size to the held bytes and raises
// the peak; free and realloc take that size off again.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);
extern "C" void __libc_free(void* p);
extern "C" void* __libc_memalign(size_t alignment, size_t size);

namespace {

std::atomic<uint64_t> allocations{0};
std::atomic<int64_t> until_failure{-1};
std::atomic<int64_t> held{0};
std::atomic<int64_t> peak{0};

// True for the one call that must fail. After fail_allocation_after(2), two calls see 2 and 1 and
// go on, the third sees 0 and fails, leaving -1, which disarms the countdown. If threads race past
// the check, the fetch_sub still hands 0 to just one.
bool counts_and_fails() {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (until_failure.load(std::memory_order_relaxed) < 0) return false;
  return until_failure.fetch_sub(1, std::memory_order_relaxed) == 0;
}

void* holds(void* p) {
  if (p == nullptr) return p;
  const int64_t bytes = static_cast<int64_t>(malloc_usable_size(p));
  const int64_t now = held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  int64_t highest = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads `highest`, so the loop ends once this thread's total is stored or
  // another's is at least as high.
  while (now > highest && !peak.compare_exchange_weak(highest, now, std::memory_order_relaxed)) {
  }
  return p;
}

void releases(void* p) {
  if (p != nullptr)
    held.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

}  // namespace

extern "C" void* malloc(size_t size) noexcept {
  return counts_and_fails() ? nullptr : holds(__libc_malloc(size));
}

extern "C" void* calloc(size_t count, size_t size) noexcept {
  return counts_and_fails() ? nullptr : holds(__libc_calloc(count, size));
}

extern "C" void* realloc(void* p, size_t size) noexcept {
  if (counts_and_fails()) return nullptr;
  // Read before the call, because `p` may be freed by it.
  const int64_t before = p != nullptr ? static_cast<int64_t>(malloc_usable_size(p)) : 0;
  void* moved = __libc_realloc(p, size);
  // A failed realloc keeps the old block; realloc(p, 0) frees it and may return null.
  if (moved != nullptr || size == 0) held.fetch_sub(before, std::memory_order_relaxed);
  return holds(moved);
}

extern "C" void* aligned_alloc(size_t alignment, size_t size) noexcept {
  return counts_and_fails() ? nullptr : holds(__libc_memalign(alignment, size));
}

extern "C" int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  // The error is the return value, and `*out` stays untouched on failure.
  if (counts_and_fails()) return ENOMEM;
  void* p = holds(__libc_memalign(alignment, size));
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

extern "C" void free(void* p) noexcept {
  // The size must be read while the block is still allocated.
  releases(p);
  __libc_free(p);
}

namespace iop_db_test {

uint64_t allocation_count() {
  return allocations.load(std::memory_order_relaxed);
}

uint64_t peak_bytes() {
  return static_cast<uint64_t>(peak.load(std::memory_order_relaxed));
}

void reset_peak_bytes() {
  peak.store(held.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void fail_allocation_after(int64_t n) {
  until_failure.store(n, std::memory_order_relaxed);
}

}  // namespace iop_db_test
