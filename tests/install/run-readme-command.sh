#!/usr/bin/env bash
# Runs a command the README shows, exactly as written there, from a folder laid out like the
# source tree: its `tests` is the source's and its `build` the build tree, so that the command
# can change nothing in the source tree.
#
#   run-readme-command.sh <source directory> <build directory> <command name>
#
# The command is the README's first one that starts with <command name>, in an indented block
# or between backticks. Its exit status is this script's (77 when the command skips).
set -euo pipefail

source_dir=$(realpath "${1:?usage: run-readme-command.sh <source> <build> <command name>}")
build=$(realpath "${2:?}")
name=${3:?}

command=$(python3 - "$source_dir/README.md" "$name" <<'PYTHON'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
name = re.escape(sys.argv[2])
found = re.search(rf"^    ({name} .*)$", text, re.MULTILINE) or re.search(rf"`({name} [^`]*)`", text)
print(found.group(1) if found else "")
PYTHON
)
[ -n "$command" ] || { echo "README.md shows no command $name"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$source_dir/tests" "$work/tests"
ln -s "$build" "$work/build"
echo "README: $command"
cd "$work"
status=0
bash -euc "$command" || status=$?
exit "$status"
