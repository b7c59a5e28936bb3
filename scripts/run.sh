#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it on the user's display. Only the programs
# are built here (the window and culvane-cli), not the test programs: the test command builds
# those.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(culvane-cli)
# The window is a target only where its toolkit was found.
if cmake --build build/release --target help | grep -q '^culvane:'; then targets+=(culvane); fi
cmake --build build/release -j "$(nproc)" --target "${targets[@]}"
if [ ! -x build/release/app/culvane ]; then
  echo "The window program is not built yet; culvane-cli is (build/release/cli/culvane-cli)." >&2
  exit 0
fi
exec build/release/app/culvane
