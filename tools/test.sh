#!/usr/bin/env bash
# Installs what is missing, builds Mailnook and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${MAILNOOK_BUILD_DIR:-$here/../build}
"$here/install-deps.sh"
"$here/build.sh"
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)"
