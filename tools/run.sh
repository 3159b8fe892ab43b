#!/usr/bin/env bash
# Installs what is missing, builds Mailnook and starts it in the current directory, where it
# keeps its Mail and History folders.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/install-deps.sh"
"$here/build.sh"
exec "${MAILNOOK_BUILD_DIR:-$here/../build}/mailnook"
