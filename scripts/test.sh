#!/usr/bin/env bash
# Sets up the machine, builds everything twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds, end-to-end tests included;
# then builds the core libraries and culvane-cli with ThreadSanitizer and runs their tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The formatter settles layout: any file it would change fails the run at once.
bash scripts/format.sh --check

jobs=$(nproc)
run_build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # Tests never see the real home folder.
  local home; home=$(mktemp -d)
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state" QT_QPA_PLATFORM=offscreen \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  rm -rf "$home"
}

run_build build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Leak checking is on: a leak of the project's own fails the run. The suppressions name only
# outside libraries that keep their caches until the process ends.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 \
  run_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DCULVANE_SANITIZE=ON
# The streaming filter's threads: the core and command-line tests without the window.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_build build/tsan -DCMAKE_BUILD_TYPE=Debug -DCULVANE_TSAN=ON -DCULVANE_GUI=OFF

# The fuzz targets, each for a short fixed time (scripts/fuzz.sh SECONDS runs them longer).
bash scripts/fuzz.sh 30

# The Debian package: built from a release build, installed, run once and removed again.
bash scripts/package.sh --check
