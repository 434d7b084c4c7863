// The --wrap side of allocation_faults.h. The real functions are reached as __real_*; the
// tracking table is static, since an allocation here would come back through the wrappers.
#include "allocation_faults.h"

#include <android/log.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
// Makes a chosen allocation of an armed call fail, and keeps a table of the blocks such calls
// still hold. An allocating wrapper first asks next_fails, which numbers the request, and hands
// the real function's result to tracked; a releasing wrapper drops the address from the table
// before the real release. The log wrappers raise in_log around liblog, so what is allocated
// meanwhile is neither numbered nor tracked. All state is plain globals without locks, and
// reset_allocations starts a new count while leaving the table as it is.
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
char* __real_strdup(const char* text);
char* __real_strndup(const char* text, size_t size);
void __real_free(void* block);
void* __real__Znwm(size_t size);
void* __real__Znam(size_t size);
void* __real__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t& tag);
void* __real__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t& tag);
void __real__ZdlPv(void* block);
void __real__ZdaPv(void* block);
void __real__ZdlPvm(void* block, size_t size);
void __real__ZdaPvm(void* block, size_t size);
int __real___android_log_vprint(int priority, const char* tag, const char* format, va_list args);
int __real___android_log_write(int priority, const char* tag, const char* text);
}

namespace iop_db_hostile {

namespace {

bool is_armed;
// A depth rather than a flag, so a log call nested in another keeps counting off until the
// outermost one returns.
int in_log;  // liblog is handing a message to the capture
long made;
// With 0 nothing fails, since made is at least 1 whenever the two are compared.
long fail_number;
bool failed;
size_t largest;

// Open addressing over the addresses of live tracked blocks; a removed entry leaves a tombstone.
constexpr size_t kSlots = size_t{1} << 16;
// Cannot be a block's address, as those are aligned. A slot of 0 was never used and ends a search;
// a tombstone does not.
constexpr uintptr_t kTombstone = 1;
uintptr_t slots[kSlots];
long live;

// Drops the low four bits, which are equal for blocks aligned to 16 bytes, and multiplies to
// spread neighbours. The remainder keeps the low 16 bits of the product: address 0x10 gives 1,
// then slot 0x7C15.
size_t slot_of(uintptr_t address) {
  return (address >> 4) * 0x9E3779B97F4A7C15ull % kSlots;
}

// Takes the first free slot, tombstones included, without checking whether the address is already
// further on, so a block must be untracked before its address is handed out again.
void track(void* block) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  for (size_t i = slot_of(address), n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
    if (slots[i] == 0 || slots[i] == kTombstone) {
      slots[i] = address;
      ++live;
      return;
    }
  }
  fputs("allocation_faults: tracking table full\n", stderr);
  abort();
}

void untrack(void* block) {
  // Tombstones never turn back into empty slots, so probes grow longer over a run; with nothing
  // live the whole search is skipped.
  if (live == 0 || block == nullptr) return;
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  // Reaching an empty slot without a hit is normal: the block was allocated while not counting.
  for (size_t i = slot_of(address), n = 0; n < kSlots && slots[i] != 0; i = (i + 1) % kSlots, ++n) {
    if (slots[i] == address) {
      // Writing 0 here would cut the probe chain: if A sits in slot 5 and B, with the same hash,
      // in slot 6, clearing slot 5 would make B impossible to find.
      slots[i] = kTombstone;
      --live;
      return;
    }
  }
}

bool counting() {
  return is_armed && in_log == 0;
}

// Numbers one allocation of an armed call; true when it is the one to fail.
bool next_fails(size_t size) {
  if (!counting()) return false;
  // Recorded before the failure is decided, so a request that is made to fail counts too.
  if (size > largest) largest = size;
  if (++made != fail_number) return false;
  failed = true;
  return true;
}

void* tracked(void* block) {
  if (block != nullptr && counting()) track(block);
  return block;
}

}  // namespace

void reset_allocations(long fail_at) {
  made = 0;
  fail_number = fail_at;
  failed = false;
  largest = 0;
}

long allocations_made() {
  return made;
}
bool injected_failure_happened() {
  return failed;
}
long live_allocations() {
  return live;
}
size_t largest_request() {
  return largest;
}
void arm(bool on) {
  is_armed = on;
}

}  // namespace iop_db_hostile

using namespace iop_db_hostile;

extern "C" {

void* __wrap_malloc(size_t size) {
  return next_fails(size) ? nullptr : tracked(__real_malloc(size));
}

void* __wrap_calloc(size_t count, size_t size) {
  return next_fails(count * size) ? nullptr : tracked(__real_calloc(count, size));
}

void* __wrap_realloc(void* block, size_t size) {
  // The old block stays valid and tracked, as after a real realloc failure.
  if (next_fails(size)) return nullptr;
  void* moved = __real_realloc(block, size);
  if (moved != nullptr) {
    // Only after success, because a failed realloc leaves the old block with its owner. The new
    // address is then tracked even if the old one was not, provided the call is armed.
    untrack(block);
    tracked(moved);
  }
  return moved;
}

char* __wrap_strdup(const char* text) {
  return next_fails(strlen(text) + 1) ? nullptr : static_cast<char*>(tracked(__real_strdup(text)));
}

char* __wrap_strndup(const char* text, size_t size) {
  return next_fails(strnlen(text, size) + 1)
             ? nullptr
             : static_cast<char*>(tracked(__real_strndup(text, size)));
}

void __wrap_free(void* block) {
  untrack(block);
  __real_free(block);
}

// The operators new and delete, plain, array, nothrow and sized; the module's code refers to
// whichever its expressions need.
void* __wrap__Znwm(size_t size) {
  // The throwing form may not return null; its callers do not test for it.
  if (next_fails(size)) throw std::bad_alloc();
  return tracked(__real__Znwm(size));
}

void* __wrap__Znam(size_t size) {
  if (next_fails(size)) throw std::bad_alloc();
  return tracked(__real__Znam(size));
}

void* __wrap__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t& tag) {
  return next_fails(size) ? nullptr : tracked(__real__ZnwmRKSt9nothrow_t(size, tag));
}

void* __wrap__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t& tag) {
  return next_fails(size) ? nullptr : tracked(__real__ZnamRKSt9nothrow_t(size, tag));
}

void __wrap__ZdlPv(void* block) {
  untrack(block);
  __real__ZdlPv(block);
}

void __wrap__ZdaPv(void* block) {
  untrack(block);
  __real__ZdaPv(block);
}

void __wrap__ZdlPvm(void* block, size_t size) {
  untrack(block);
  __real__ZdlPvm(block, size);
}

void __wrap__ZdaPvm(void* block, size_t size) {
  untrack(block);
  __real__ZdaPvm(block, size);
}

int __wrap___android_log_vprint(int priority, const char* tag, const char* format, va_list args) {
  ++in_log;
  const int written = __real___android_log_vprint(priority, tag, format, args);
  --in_log;
  return written;
}

int __wrap___android_log_write(int priority, const char* tag, const char* text) {
  ++in_log;
  const int written = __real___android_log_write(priority, tag, text);
  --in_log;
  return written;
}

}  // extern "C"
