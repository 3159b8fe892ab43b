#!/usr/bin/env bash
# Builds the core and every test with AddressSanitizer (LeakSanitizer included) and
# UndefinedBehaviorSanitizer into build-sanitize (or $MAILNOOK_SANITIZE_BUILD_DIR), then runs the
# tests there. Every report aborts the process that made it, so it fails its test and the run.
# The desktop part is left out: Qt's own code is not ours to keep quiet.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${MAILNOOK_SANITIZE_BUILD_DIR:-$top/build-sanitize}
"$top/tools/install-deps.sh"

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAILNOOK_GUI=OFF \
  -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build "$build"

# Also for the processes that the tests start (the password tool, the generators).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_init_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)"
