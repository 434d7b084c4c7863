// The pattern comparison on typical keys and values, ASCII and UTF-8, and on an adversarial
// pattern, next to glibc's fnmatch with FNM_CASEFOLD where the two mean the same ("_" written
// as "?") and give the same answer.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <string>

#include "benchmarks.h"
#include "text/like_compare.h"

namespace {

// One row of the comparison table. The benchmarks receive a pointer to their row and read it when
// they run, after registration has returned, so a row must stay at its address until then.
struct Case {
  const char* name;
  std::string pattern;
  std::string string;
  const char* fnmatch_pattern;  // null where fnmatch has no counterpart
};

// Nineteen "*a" and a final "*b". Against 1,000 times "a" the last run finds no "b", so a matcher
// that backtracks into every earlier "*" tries a huge number of splits before it can answer no.
std::string adversarial_pattern() {
  std::string p;
  for (int i = 0; i < 19; ++i) p += "*a";
  return p + "*b";  // 20 runs of "*"
}

// The UTF-8 literals are split after an escape where a letter such as "b" or "B" follows: it is a
// hex digit, and "\x9Cber" would read on into it.
const Case kCases[] = {
    {"ascii_exact_folded", "0x0a12", "0x0A12", "0x0a12"},
    {"ascii_key_name", "KEY_START_PROD_ID", "key_start_prod_id", "KEY?START?PROD?ID"},
    {"ascii_key_mismatch", "VENDOR", "NAME", "VENDOR"},
    {"ascii_prefix", "Carkit*", "CARKIT 2000 Audio", "Carkit*"},
    {"ascii_infix", "*audio*", "Carkit 2000 Audio System", "*audio*"},
    {"ascii_address", "00:1A:7D:*", "00:1a:7d:da:71:13", "00:1A:7D:*"},
    {"ascii_one_char", "0x0_12", "0x0a12", "0x0?12"},
    {"ascii_two_stars", "*kit*2000", "Motorola Carkit 2000", "*kit*2000"},
    {"adversarial_20_stars", adversarial_pattern(), std::string(1000, 'a'), nullptr},
    {"utf8_exact_folded",
     "\xC3\x9C"
     "ber Ger\xC3\xA4t",
     "\xC3\xBC"
     "BER GER\xC3\x84T",
     nullptr},
    {"utf8_prefix", "\xD0\x90\xD1\x83\xD0\xB4\xD0\xB8\xD0\xBE*",
     "\xD0\xB0\xD1\x83\xD0\xB4\xD0\xB8\xD0\xBE \xD0\xBC\xD0\xB0\xD1\x88\xD0\xB8\xD0\xBD\xD1\x8B",
     nullptr},
    {"utf8_infix", "*\xE9\x9F\xB3\xE9\x9F\xBF*",
     "\xE8\xBD\xA6\xE8\xBD\xBD\xE9\x9F\xB3\xE9\x9F\xBF"
     "\xE7\xB3\xBB\xE7\xBB\x9F",
     nullptr},
};

void like(benchmark::State& state, const Case* c) {
  const char* pattern = c->pattern.c_str();
  const char* string = c->string.c_str();
  for (auto _ : state) benchmark::DoNotOptimize(iop_db::icuLikeCompare(pattern, string));
  // Asked once more outside the timed loop, to report the answer beside the time;
  // ascii_key_mismatch should show 0.
  state.counters["fits"] = iop_db::icuLikeCompare(pattern, string);
}

void glibc_fnmatch(benchmark::State& state, const Case* c) {
  const int fits = iop_db::icuLikeCompare(c->pattern.c_str(), c->string.c_str());
  // fnmatch returns 0 for a match and icuLikeCompare nonzero, so both are reduced to a bool before
  // they are compared.
  if ((fnmatch(c->fnmatch_pattern, c->string.c_str(), FNM_CASEFOLD) == 0) != (fits != 0))
    return state.SkipWithError("fnmatch answers otherwise");
  for (auto _ : state)
    benchmark::DoNotOptimize(fnmatch(c->fnmatch_pattern, c->string.c_str(), FNM_CASEFOLD));
  state.counters["fits"] = fits;
}

// The adversarial pattern also goes to fnmatch, written the same way.
void adversarial_fnmatch(benchmark::State& state) {
  const std::string pattern = adversarial_pattern();
  const std::string string(1000, 'a');
  for (auto _ : state)
    benchmark::DoNotOptimize(fnmatch(pattern.c_str(), string.c_str(), FNM_CASEFOLD));
}

}  // namespace

void register_compare_benchmarks() {
  // By reference, so that &c is the address of the row in kCases and not of a copy that ends with
  // the loop's pass.
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("compare/like/") + c.name).c_str(), like, &c);
    if (c.fnmatch_pattern != nullptr)
      benchmark::RegisterBenchmark((std::string("compare/fnmatch/") + c.name).c_str(),
                                   glibc_fnmatch, &c);
  }
  benchmark::RegisterBenchmark("compare/fnmatch/adversarial_20_stars", adversarial_fnmatch);
}
