// The load as a host pays it, for the module and for the literal build side by side in each
// iteration: db_open alone (read, parse, verbose switch), and open, one query, close; the same
// against the floor (open, read into a fresh allocation, count the lines with memchr), with the
// allocator's reuse of large blocks on and off. Besides, the parse on its own: its throughput
// next to cutting the same text into lines with memchr; and the heap the module keeps after a
// load and a query, and the most it held meanwhile, as multiples of the file, on texts of
// several shapes.
#include <android/log.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "alloc_count.h"
#include "bench_database.h"
#include "benchmarks.h"
#include "boundary/query_calls.h"
#include "boundary/store_calls.h"
#include "iop_db.h"
#include "literal_scan.h"
#include "store/line_index.h"
#include "store/store.h"
#include "store/store_state.h"

namespace {

using iop_db_bench::Where;

// A shape of database text: its name in the benchmarks' names and how a text of it is made.
struct Shape {
  const char* name;
  std::string (*make)(int lines);
};

const Shape kBench{"bench", [](int lines) { return iop_db_bench::make_database(lines); }};
const Shape kValid{"valid", [](int lines) { return iop_db_bench::make_database(lines, false); }};
const Shape kShortLines{"short", iop_db_bench::make_short_lines};
const Shape kOneIdPerLine{"one_id", iop_db_bench::make_one_id_per_line};
const Shape kOwnIdAndCondition{"own_id_condition", iop_db_bench::make_own_id_and_condition};
const Shape kOneIdForAll{"one_id_for_all", iop_db_bench::make_one_id_for_all};
const Shape kFiveConditions{"five_conditions", iop_db_bench::make_five_conditions};

// Each text is written to a file once and removed at exit.
struct Files {
  std::map<std::string, std::string> paths;
  ~Files() {
    for (const auto& file : paths) unlink(file.second.c_str());
  }
};

Files files;

const char* file_of(const Shape& shape, int lines) {
  const std::string key = std::string(shape.name) + "/" + std::to_string(lines);
  auto found = files.paths.find(key);
  if (found != files.paths.end()) return found->second.c_str();
  const std::string text = shape.make(lines);
  char path[] = "/tmp/iop_db_load_bench.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return nullptr;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written) {
    unlink(path);
    return nullptr;
  }
  return files.paths.emplace(key, path).first->second.c_str();
}

void close_store() {
  while (iop_db::store_is_open()) iop_db::db_close(0);
}

using Open = int32_t (*)(uint64_t*, const char*);
using Query = int32_t (*)(const char*, const char*, const char*, uint16_t*);

int32_t module_query(const char* id, const char* key, const char* value, uint16_t* result) {
  return iop_db::db_query(0, 0, id, key, value, result);
}

Open open_of(bool literal) {
  return literal ? iop_db_test::literal_db_open : iop_db::db_open_path;
}

enum class Load { kOpen, kFirst, kNone };

const char* name_of(Load load) {
  switch (load) {
    case Load::kOpen:
      return "open";
    case Load::kFirst:
      return "first";
    case Load::kNone:
      return "none";
  }
  return "";
}

// Each iteration does the same work with the literal build and with the module, in turn and in
// alternating order, each timed on its own: a shared machine's load then weighs on both alike,
// which separate benchmarks a second apart cannot promise. kOpen times db_open alone (the close is
// not timed); kFirst and kNone a host that keeps no store open between connections: open, ask one
// question (answered by the first line of its id, or by no line), close.
void load_side_by_side(benchmark::State& state, Load load, const Shape& shape, int lines) {
  close_store();
  const char* path = file_of(shape, lines);
  if (path == nullptr) return state.SkipWithError("cannot write the database");
  const iop_db_test::OwnedQuery q = iop_db_bench::make_query(
      iop_db::ScanMode::kPlain, 1, load == Load::kFirst ? Where::kFirst : Where::kNone);
  const uint16_t expected = load == Load::kFirst ? DB_RESULT_MATCH : DB_RESULT_NO_MATCH;
  double literal_ns = 0;
  double module_ns = 0;
  bool literal_first = true;
  for (auto _ : state) {
    double iteration_ns = 0;
    for (const bool literal : {literal_first, !literal_first}) {
      const Query query = literal ? iop_db_test::literal_db_query : module_query;
      uint64_t handle = 0;
      uint16_t result = 0xBEEF;
      const auto start = std::chrono::steady_clock::now();
      if (open_of(literal)(&handle, path) != DB_STATUS_OK)
        return state.SkipWithError("cannot open");
      if (load != Load::kOpen) {
        query(q.id.c_str(), q.pairs[0].first.c_str(), q.pairs[0].second.c_str(), &result);
        iop_db::db_close(0);
      }
      const double ns =
          std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
              .count();
      if (load == Load::kOpen) iop_db::db_close(0);
      if (load != Load::kOpen && result != expected)
        return state.SkipWithError("unexpected answer");
      (literal ? literal_ns : module_ns) += ns;
      iteration_ns += ns;
    }
    literal_first = !literal_first;
    state.SetIterationTime(iteration_ns / 1e9);
  }
  state.counters["literal_ns"] = benchmark::Counter(literal_ns, benchmark::Counter::kAvgIterations);
  state.counters["module_ns"] = benchmark::Counter(module_ns, benchmark::Counter::kAvgIterations);
  state.counters["lines"] = lines;
}

// The text as the store loads it, its NUL included, with the store closed again so that only
// the parse made here is held.
bool loaded_text(const Shape& shape, int lines, std::string* text) {
  close_store();
  const char* path = file_of(shape, lines);
  uint64_t handle = 0;
  if (path == nullptr || iop_db::db_open_path(&handle, path) != DB_STATUS_OK) return false;
  *text = iop_db::inspect_store().text;
  close_store();
  return true;
}

// The parse of a whole text: its time and throughput, the memory it keeps and the most it holds
// while it is made (both as multiples of the text's size).
void parse(benchmark::State& state, const Shape& shape, int lines) {
  std::string loaded;
  if (!loaded_text(shape, lines, &loaded)) return state.SkipWithError("cannot load the database");
  const char* text = loaded.c_str();
  const double text_bytes = static_cast<double>(loaded.size());
  size_t kept = 0;
  iop_db_test::reset_peak_bytes();
  const uint64_t held_before = iop_db_test::peak_bytes();
  for (auto _ : state) {
    iop_db::LineIndex* index = iop_db::make_line_index(text, loaded.size() - 1);
    if (index == nullptr) return state.SkipWithError("no memory");
    kept = index->bytes;
    iop_db::free_line_index(index);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_bytes));
  state.counters["kept_per_text_byte"] = static_cast<double>(kept) / text_bytes;
  state.counters["peak_per_text_byte"] =
      static_cast<double>(iop_db_test::peak_bytes() - held_before) / text_bytes;
  state.counters["text_bytes"] = text_bytes;
  state.counters["lines"] = lines;
}

// The bare cost of finding every line of the same text: the limit of any parse.
void cut(benchmark::State& state, const Shape& shape, int lines) {
  std::string loaded;
  if (!loaded_text(shape, lines, &loaded)) return state.SkipWithError("cannot load the database");
  const char* text = loaded.c_str();
  const double text_bytes = static_cast<double>(loaded.size());
  const char* end = text + strlen(text);
  for (auto _ : state) {
    size_t found = 0;
    for (const char* p = text; p < end; ++found) {
      const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
      p = lf == nullptr ? end : lf + 1;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_bytes));
  state.counters["text_bytes"] = text_bytes;
  state.counters["lines"] = lines;
}

// The heap the module holds after db_open and one query, and the most it held from before the
// open to after the query, as multiples of the file's size; the text itself is part of both.
void memory(benchmark::State& state, const Shape& shape, int lines) {
  close_store();
  const char* path = file_of(shape, lines);
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return state.SkipWithError("no database");
  const double file_bytes = static_cast<double>(st.st_size);
  const iop_db_test::OwnedQuery q =
      iop_db_bench::make_query(iop_db::ScanMode::kPlain, 1, Where::kNone);
  double kept = 0;
  double peak = 0;
  for (auto _ : state) {
    iop_db_test::reset_peak_bytes();
    const uint64_t before = iop_db_test::peak_bytes();
    uint64_t handle = 0;
    uint16_t result = 0;
    if (iop_db::db_open_path(&handle, path) != DB_STATUS_OK) return state.SkipWithError("open");
    module_query(q.id.c_str(), q.pairs[0].first.c_str(), q.pairs[0].second.c_str(), &result);
    peak = static_cast<double>(iop_db_test::peak_bytes() - before);
    iop_db_test::reset_peak_bytes();
    kept = static_cast<double>(iop_db_test::peak_bytes() - before);
    close_store();
  }
  state.counters["kept_per_file_byte"] = kept / file_bytes;
  state.counters["peak_per_file_byte"] = peak / file_bytes;
  state.counters["file_bytes"] = file_bytes;
  state.counters["lines"] = lines;
}

// The floor of any load: open the file, read it whole into a fresh allocation, count its lines.
bool floor_load(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  const size_t size = static_cast<size_t>(st.st_size);
  char* text = static_cast<char*>(malloc(size + 1));
  bool read_whole = text != nullptr && read(fd, text, size) == static_cast<ssize_t>(size);
  close(fd);
  size_t lines = 0;
  for (const char *p = text, *end = text + size; read_whole && p < end; ++lines) {
    const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    p = lf == nullptr ? end : lf + 1;
  }
  benchmark::DoNotOptimize(lines);
  free(text);
  return read_whole;
}

// How the allocator treats the large blocks of a load: kept and reused from one load to the next
// (a warm process), or mapped afresh and returned at every free, so that each load pays its page
// faults as the first load of a process does.
enum class Regime { kWarm, kFresh };

void set_regime(Regime regime) {
  mallopt(M_MMAP_THRESHOLD, regime == Regime::kWarm ? 32 << 20 : 64 << 10);
  mallopt(M_TRIM_THRESHOLD, regime == Regime::kWarm ? 256 << 20 : 128 << 10);
}

// Open (with the verbose switch's query), one query answered by the first line of its id, close,
// against the floor, in turn and in alternating order in each iteration.
void load_against_floor(benchmark::State& state, Regime regime, const Shape& shape, int lines) {
  close_store();
  set_regime(regime);
  const char* path = file_of(shape, lines);
  if (path == nullptr) return state.SkipWithError("cannot write the database");
  const iop_db_test::OwnedQuery q =
      iop_db_bench::make_query(iop_db::ScanMode::kPlain, 1, Where::kFirst);
  double floor_ns = 0;
  double module_ns = 0;
  bool floor_first = true;
  for (auto _ : state) {
    double iteration_ns = 0;
    for (const bool floor : {floor_first, !floor_first}) {
      uint64_t handle = 0;
      uint16_t result = 0xBEEF;
      const auto start = std::chrono::steady_clock::now();
      if (floor) {
        if (!floor_load(path)) return state.SkipWithError("cannot read");
      } else {
        if (iop_db::db_open_path(&handle, path) != DB_STATUS_OK)
          return state.SkipWithError("cannot open");
        module_query(q.id.c_str(), q.pairs[0].first.c_str(), q.pairs[0].second.c_str(), &result);
        iop_db::db_close(0);
      }
      const double ns =
          std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
              .count();
      if (!floor && result != DB_RESULT_MATCH) return state.SkipWithError("unexpected answer");
      (floor ? floor_ns : module_ns) += ns;
      iteration_ns += ns;
    }
    floor_first = !floor_first;
    state.SetIterationTime(iteration_ns / 1e9);
  }
  set_regime(Regime::kWarm);
  state.counters["floor_ns"] = benchmark::Counter(floor_ns, benchmark::Counter::kAvgIterations);
  state.counters["module_ns"] = benchmark::Counter(module_ns, benchmark::Counter::kAvgIterations);
  state.counters["lines"] = lines;
}

}  // namespace

void register_load_benchmarks() {
  struct Text {
    const Shape* shape;
    int lines;
  };
  const Text parsed[] = {{&kBench, 100},        {&kBench, 1000},        {&kBench, 10000},
                         {&kBench, 100000},     {&kValid, 10000},       {&kValid, 100000},
                         {&kShortLines, 50000}, {&kOneIdPerLine, 50000}};
  for (const Text& t : parsed) {
    const std::string text = std::string(t.shape->name) + "/" + std::to_string(t.lines);
    benchmark::RegisterBenchmark(("parse/" + text).c_str(), parse, *t.shape, t.lines);
    benchmark::RegisterBenchmark(("cut/" + text).c_str(), cut, *t.shape, t.lines);
  }
  const Text loaded[] = {{&kBench, 100},    {&kBench, 1000},  {&kBench, 10000},
                         {&kBench, 100000}, {&kValid, 10000}, {&kValid, 100000}};
  for (const Text& t : loaded)
    for (Load load : {Load::kOpen, Load::kFirst, Load::kNone})
      benchmark::RegisterBenchmark((std::string("load/") + name_of(load) + "/" + t.shape->name +
                                    "/" + std::to_string(t.lines))
                                       .c_str(),
                                   load_side_by_side, load, *t.shape, t.lines)
          ->UseManualTime();
  for (const Regime regime : {Regime::kWarm, Regime::kFresh})
    for (const int lines : {10000, 100000})
      benchmark::RegisterBenchmark(
          (std::string("floor/") + (regime == Regime::kWarm ? "warm" : "fresh") + "/bench/" +
           std::to_string(lines))
              .c_str(),
          load_against_floor, regime, kBench, lines)
          ->UseManualTime();
  // One load each: the figures are the same at every one.
  for (const Shape* shape : {&kBench, &kOneIdPerLine, &kOwnIdAndCondition, &kOneIdForAll,
                             &kFiveConditions, &kShortLines})
    benchmark::RegisterBenchmark((std::string("memory/") + shape->name + "/1000000").c_str(),
                                 memory, *shape, 1000000)
        ->Iterations(1);
}
