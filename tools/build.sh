#!/usr/bin/env bash
# Installs the build packages that are missing (through sudo when not root), then configures
# and builds Mailnook into build/ (or $MAILNOOK_BUILD_DIR). Arguments go to the configure step.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${MAILNOOK_BUILD_DIR:-$top/build}
"$top/tools/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build"
