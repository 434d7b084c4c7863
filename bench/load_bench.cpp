// The load as a host pays it, for the module and for the literal build side by side in each
// iteration: db_open alone (read, parse, verbose switch), and open, one query, close. Besides, the
// parse on its own: its throughput next to cutting the same text into lines with memchr, and the
// memory it keeps, on texts of several shapes.
#include <android/log.h>
#include <benchmark/benchmark.h>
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
    iop_db::LineIndex* index = iop_db::make_line_index(text);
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
}
