# What the window benchmarks share: the program and their tools built in $build (BUILD=folder,
# default build/bench-window, a release build with the benchmarks), a throw-away home folder and
# X session (scripts/xsession.sh), the program's log in $log, and fail. Sourced from the
# repository's top folder.
build=${BUILD:-build/bench-window}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCULVANE_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target culvane culvane-gen-log culvane-wm-ping >/dev/null
program=$(realpath "$build/app/culvane")
fail() { echo "FAIL: $*" >&2; cat "$log" >&2 || true; exit 1; }
log=/dev/null
source scripts/xsession.sh
log=$work/program.log
mkdir -p "$XDG_CONFIG_HOME/Culvane"
