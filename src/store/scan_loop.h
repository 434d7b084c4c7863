// The scan loop of both scans, a template on whether it tells an observer what it counts. The
// module's scans are its instances without one (exception_scan.cpp); the observed instance is
// made in store_hooks.cpp, for the tools alone, so that the module's library holds none of it.
// Only those two files include this header.
//
// Both scans answer from the parse of the text that the first query after a load makes (the
// LineIndex), and write exactly the messages of a scan that parses every line from the top up to
// the first match. Without tracing those are the errors of the malformed lines before the match, so
// a query visits the lines of its id and the error lines. With tracing every line writes, so the
// text is scanned line by line as that scan does, one line copied at a time.
#ifndef IOP_DB_SRC_STORE_SCAN_LOOP_H
#define IOP_DB_SRC_STORE_SCAN_LOOP_H

#include <cstdint>
#include <cstring>

#include "store/line_index.h"
#include "store/store.h"
#include "store/store_state.h"
#include "text/kvp.h"
#include "text/line_count.h"
#include "text/line_parser.h"
#include "text/log.h"
#include "text/text_line.h"

namespace iop_db {

// File-local to each of the two files, which instantiate different halves of it: the module's
// instance is compiled as a scan of its own file is, with no entry another file could share.
namespace scan_loop {
namespace {

ScanResult matched(ScanMode mode) {
  if (mode == ScanMode::kPlain)
    log_debug("%s: MATCH!", "execute_query");
  else
    log_debug("%s: MATCH AND RANGE!", "execute_query_match_and_range");
  return ScanResult::kMatch;
}

ScanResult no_memory() {
  log_error("%s: no memory to scan the database", "execute_query");
  return ScanResult::kNoMemory;
}

// The module's own scans are instances with kObserved false, in which `observer` is null and
// every use of it is compiled out, so they cost what they cost without one.

// What counting one line, at `offset` in the text, decides: go on, stop with a match, or stop
// for want of memory.
template <bool kObserved>
ScanResult decide(const t_kvp* query, const t_kvp* line, uint32_t offset, ScanMode mode,
                  const ScanObserver* observer) {
  const int32_t count = count_line(query, line, mode, kObserved ? observer->count : nullptr);
  if (count == kCountNoMemory) return ScanResult::kNoMemory;
  if constexpr (kObserved) observer->counted(observer->context, offset, line->nbr_kvp);
  return decides_query(line, count) ? ScanResult::kMatch : ScanResult::kNoMatch;
}

template <bool kObserved>
ScanResult scan_line_by_line(const char* text, size_t size, const LineIndex* index,
                             const t_kvp* query, ScanMode mode, const ScanObserver* observer) {
  TextLine at;
  t_kvp line;
  for (uint32_t from = 0; text_line_at(text, size, from, &at); from = at.offset + at.length) {
    if (!evaluate_line(copy_line(index, text, at.offset), &line)) continue;
    if (strcmp(query->id, line.id) != 0) continue;
    const ScanResult decided = decide<kObserved>(query, &line, at.offset, mode, observer);
    if (decided == ScanResult::kMatch) return matched(mode);
    if (decided == ScanResult::kNoMemory) return no_memory();
  }
  return ScanResult::kNoMatch;
}

template <bool kObserved>
ScanResult scan(t_module* module, const t_kvp* query, ScanMode mode, const ScanObserver* observer)
    IOP_DB_REQUIRES(db_mutex) {
  if (module->index == nullptr) {
    module->index = make_line_index(module->data, static_cast<size_t>(module->size - 1));
    if (module->index == nullptr) return no_memory();
  }
  const LineIndex* index = module->index;
  // The flag is read once here for the choice; a host that sets it during a quiet query sees
  // only the traces written after that.
  if (verbose_on())
    return scan_line_by_line<kObserved>(module->data, static_cast<size_t>(module->size - 1), index,
                                        query, mode, observer);

  ScanResult decided = ScanResult::kNoMatch;
  uint32_t stop = 0;
  t_kvp line;
  for (LineCursor lines = find_lines(index, module->data, query->id);
       decided == ScanResult::kNoMatch && next_line(&lines, &line, &stop);)
    decided = decide<kObserved>(query, &line, stop, mode, observer);
  // The errors that the scan from the top writes on its way to the line where it stops (that
  // line's own included) come from parsing those lines again; where liblog would drop them, as
  // a tool that asks many queries has it do, that work is all the query would cost beyond its
  // id's lines, and is skipped.
  const bool stopped = decided != ScanResult::kNoMatch;
  const uint32_t errors = index->nbr_errors > 0 && errors_logged() ? index->nbr_errors : 0;
  for (uint32_t i = 0; i < errors && (!stopped || index->errors[i] <= stop); ++i)
    evaluate_line(copy_line(index, module->data, index->errors[i]), &line);
  if (decided == ScanResult::kMatch) return matched(mode);
  return decided == ScanResult::kNoMemory ? no_memory() : ScanResult::kNoMatch;
}

}  // namespace
}  // namespace scan_loop

}  // namespace iop_db

#endif
