#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it on the user's display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
if [ ! -x build/release/app/culvane ]; then
  echo "The window program is not built yet; the core libraries and their tests are." >&2
  exit 0
fi
exec build/release/app/culvane
