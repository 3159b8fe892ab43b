#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each over its seed corpus, for a time or a number of
# executions. Any finding (crash, broken property, sanitizer report, timeout, memory blow-up)
# makes the exit status non-zero; the inputs that caused them are kept under <build>/fuzz-findings
# until the next run of that target.
#
#   fuzz/run.sh [--time SECONDS] [--runs COUNT] [--jobs N] [--parallel N] [target...]
#
#   --time      how long each target runs (default 60 seconds unless --runs is given)
#   --runs      executions per target, shared among its jobs; with --time, whichever comes first
#   --jobs      fuzzing processes per target, on one shared corpus (default 1)
#   --parallel  targets that run at the same time (default: the number of processors)
#   target      names such as smtp_conversation (default: every target)
#
# The build directory is build-fuzz (or $MAILNOOK_FUZZ_BUILD_DIR). What the fuzzer learns is kept
# in <build>/fuzz-corpus, so later runs start from there; the seeds in fuzz/corpus stay as they are.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${MAILNOOK_FUZZ_BUILD_DIR:-$top/build-fuzz}")

seconds=
runs=
jobs=1
parallel=$(nproc)
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --time) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    -*) echo "fuzz/run.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ -z "$seconds" ] && [ -z "$runs" ] && seconds=60
if [ ${#targets[@]} -eq 0 ]; then
  for seeds in "$top"/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMAILNOOK_FUZZ=ON -DMAILNOOK_GUI=OFF -DMAILNOOK_TESTS=OFF >/dev/null
cmake --build "$build" --target mailnook_fuzz

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs one target's jobs and writes "<executions> <failed jobs>" into its summary file.
run_target() {
  local target=$1 work=$build/fuzz-corpus/$1 findings=$build/fuzz-findings/$1 logs=$build/fuzz-logs/$1
  mkdir -p "$work" "$findings" "$logs"
  local limit=()
  [ -n "$seconds" ] && limit+=(-max_total_time="$seconds")
  [ -n "$runs" ] && limit+=(-runs=$(( (runs + jobs - 1) / jobs )))
  local dict=()
  [ -f "$top/fuzz/dict/$target.dict" ] && dict=(-dict="$top/fuzz/dict/$target.dict")
  local pids=() failed=0 executions=0 job
  for job in $(seq 1 "$jobs"); do
    # Paths are absolute: the conversation targets change their working directory.
    "$build/fuzz/fuzz_$target" "${limit[@]}" "${dict[@]}" -timeout=25 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$work" "$top/fuzz/corpus/$target" >"$logs/job$job.log" 2>&1 &
    pids+=($!)
  done
  for job in "${!pids[@]}"; do
    wait "${pids[$job]}" || failed=$((failed + 1))
  done
  for log in "$logs"/job*.log; do
    executions=$(( executions + $(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1 | grep . || echo 0) ))
  done
  echo "$executions $failed" >"$logs/summary"
}

for target in "${targets[@]}"; do
  [ -d "$top/fuzz/corpus/$target" ] || { echo "fuzz/run.sh: no target $target" >&2; exit 2; }
  rm -rf "$build/fuzz-logs/$target" "$build/fuzz-findings/$target"
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_target "$target" &
done
wait

status=0
for target in "${targets[@]}"; do
  if [ ! -f "$build/fuzz-logs/$target/summary" ]; then
    echo "$target: the run ended before its summary" >&2
    status=1
    continue
  fi
  read -r executions failed <"$build/fuzz-logs/$target/summary"
  findings=$(find "$build/fuzz-findings/$target" -type f | wc -l)
  printf '%-20s %12s executions  %s findings\n' "$target" "$executions" "$findings"
  if [ "$failed" -ne 0 ] || [ "$findings" -ne 0 ]; then
    status=1
    grep -h -m1 -A12 -E 'ERROR|property broken|runtime error' "$build/fuzz-logs/$target"/job*.log >&2 || true
  fi
done
exit $status
