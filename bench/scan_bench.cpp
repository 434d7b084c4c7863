// Query latency of the module's scan and of the literal scan, side by side in one run, over
// databases of 100 to 100,000 lines: a match on the first line of the query's id, on its last
// line, and no match; plain and match-and-range queries; one pair and five. Each benchmark also
// reports the heap allocations per query.
#include <android/log.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "alloc_count.h"
#include "bench_database.h"
#include "benchmarks.h"
#include "boundary/store_calls.h"
#include "iop_db.h"
#include "literal_scan.h"
#include "logcapture/log_hook.h"
#include "store/exception_scan.h"
#include "store/store.h"

namespace {

using iop_db::ScanMode;
using iop_db::ScanResult;
using iop_db_bench::Where;

using iop_db_test::run_locked;
using iop_db_test::Scan;

constexpr int kSizes[] = {100, 1000, 10000, 100000};

// Messages are formatted as on a device, then dropped.
void discard(const iop_db_logcapture::Message& /*message*/) {}

// The store holds one text at a time. Benchmarks are registered size by size, so each size is
// loaded once (again only if a load benchmark has closed it since).
int loaded_lines = -1;

bool load(int lines) {
  if (loaded_lines == lines && iop_db::store_is_open()) return true;
  while (iop_db::store_is_open()) iop_db::db_close(0);
  const std::string text = iop_db_bench::make_database(lines);
  char path[] = "/tmp/iop_db_bench.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  uint64_t handle = 0;
  const bool opened = written && iop_db::db_open_path(&handle, path) == DB_STATUS_OK;
  unlink(path);
  loaded_lines = opened ? lines : -1;
  return opened;
}

void query(benchmark::State& state, Scan scan, int lines, ScanMode mode, int pairs, Where where,
           int verbose) {
  if (!load(lines)) return state.SkipWithError("cannot load the database");
  iop_db_test::OwnedQuery q = iop_db_bench::make_query(mode, pairs, where);
  const iop_db::t_kvp record = q.record();
  iop_db_verbose = verbose;
  const ScanResult expected = where == Where::kNone ? ScanResult::kNoMatch : ScanResult::kMatch;
  if (run_locked(scan, &record, mode) != expected) {
    iop_db_verbose = 0;
    return state.SkipWithError("unexpected answer");
  }
  const uint64_t before = iop_db_test::allocation_count();
  for (auto _ : state) benchmark::DoNotOptimize(run_locked(scan, &record, mode));
  state.counters["allocs_per_query"] =
      static_cast<double>(iop_db_test::allocation_count() - before) /
      static_cast<double>(state.iterations());
  state.counters["lines"] = lines;
  iop_db_verbose = 0;
}

const char* name_of(Where where) {
  return where == Where::kFirst ? "first" : where == Where::kLast ? "last" : "none";
}

}  // namespace

void register_scan_benchmarks() {
  iop_db_logcapture::capture_log(discard, ANDROID_LOG_VERBOSE);
  for (int lines : kSizes) {
    for (ScanMode mode : {ScanMode::kPlain, ScanMode::kRange}) {
      for (int pairs : {1, 5}) {
        for (Where where : {Where::kFirst, Where::kLast, Where::kNone}) {
          const std::string scenario = std::string(mode == ScanMode::kPlain ? "plain" : "range") +
                                       "/" + std::to_string(pairs) + "pair/" + name_of(where) +
                                       "/" + std::to_string(lines);
          benchmark::RegisterBenchmark(("scan/literal/" + scenario).c_str(), query,
                                       iop_db_test::literal_execute_query, lines, mode, pairs,
                                       where, 0);
          benchmark::RegisterBenchmark(("scan/module/" + scenario).c_str(), query,
                                       iop_db::execute_query, lines, mode, pairs, where, 0);
        }
      }
    }
    // With tracing every line writes messages, so both scans walk the whole text.
    if (lines <= 10000) {
      const std::string scenario = "plain/1pair/none/" + std::to_string(lines);
      benchmark::RegisterBenchmark(("traced/literal/" + scenario).c_str(), query,
                                   iop_db_test::literal_execute_query, lines, ScanMode::kPlain, 1,
                                   Where::kNone, 1);
      benchmark::RegisterBenchmark(("traced/module/" + scenario).c_str(), query,
                                   iop_db::execute_query, lines, ScanMode::kPlain, 1, Where::kNone,
                                   1);
    }
  }
}

int main(int argc, char** argv) {
  register_compare_benchmarks();
  register_scan_benchmarks();
  register_load_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  while (iop_db::store_is_open()) iop_db::db_close(0);
  return 0;
}
