#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for SECONDS (default 20) from its checked-in seeds, with the dictionary, as many
# at once as JOBS (scripts/lib/build-and-test.sh) allows.
#
#   scripts/fuzz.sh [SECONDS]
#
# Inputs the fuzzer finds go to build-fuzz/corpus/<target>, never into the seeds; a finding
# stops its target, is saved as build-fuzz/findings/<target>/crash-* (or leak-, timeout-, oom-)
# and fails the run. fuzz_module needs root for its private mount namespace; where it cannot have
# one it exits with 77 and is skipped with its reason, as the tests that need one are.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib/build-and-test.sh
seconds=${1:-20}
targets=(line_parser like_compare module fix_proof)

cmake -S . -B build-fuzz "${test_build_args[@]}" -DCMAKE_CXX_COMPILER=clang++ -DIOP_DB_FUZZ=ON \
  -DIOP_DB_TESTS=OFF -DIOP_DB_SANITIZE=address,undefined
cmake --build build-fuzz -j"$build_jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Runs one target; its exit status goes to a file beside its log.
fuzz_target() {
  local target=$1 status=0
  mkdir -p "build-fuzz/corpus/$target" "build-fuzz/findings/$target"
  build-fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -dict=fuzz/iop_db.dict -artifact_prefix="build-fuzz/findings/$target/" \
    "build-fuzz/corpus/$target" fuzz/corpus/"$target" >"build-fuzz/fuzz_$target.log" 2>&1 ||
    status=$?
  echo "$status" >"build-fuzz/fuzz_$target.status"
}
# Each target takes one processor: as many run at once as the stage has jobs.
running=0
for target in "${targets[@]}"; do
  echo "fuzz: $target for $seconds s"
  fuzz_target "$target" &
  if ((++running >= build_jobs)); then
    wait -n
    running=$((running - 1))
  fi
done
wait
summary=()
failed=0
for target in "${targets[@]}"; do
  log=build-fuzz/fuzz_$target.log
  status=$(cat "build-fuzz/fuzz_$target.status")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [[ $status -eq 77 ]]; then
    summary+=("fuzz: $target SKIPPED: $(tail -n 1 "$log")")
  elif [[ $status -ne 0 ]]; then
    tail -n 60 "$log"
    echo "fuzz: $target FAILED (exit $status); inputs in build-fuzz/findings/$target" >&2
    failed=1
  else
    summary+=("fuzz: $target ${runs:-?} executions in $seconds s, no finding")
  fi
done
printf '%s\n' "${summary[@]}"
exit "$failed"
