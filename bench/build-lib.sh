# Sourced by the benchmark scripts.
#
#   bench_build BUILD_DIR TARGET...
# Builds benchmark targets in a Release folder of their own with the compiler scripts/build uses
# (Clang; GCC 12 miscompiles the coroutine runtime), and ccache when it is installed. The build's
# own output is shown only when it fails.
bench_build() {
  local build="$1"
  shift
  local repo log
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  local launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  mkdir -p "$build"
  log="$build/bench-build.log"
  if ! { cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" && cmake --build "$build" --target "$@"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "bench: building $* failed (log above, also in $log)" >&2
    return 1
  fi
}

#   bench_need_node_modules
# Benchmarks that drive the page or the fake service need the project's npm packages (Vite, ws):
# installs them with scripts/setup when they are missing.
bench_need_node_modules() {
  local repo
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  [ -x "$repo/node_modules/.bin/vite" ] && [ -d "$repo/node_modules/ws" ] && return 0
  echo "bench: the project's npm packages are missing; running scripts/setup" >&2
  "$repo/scripts/setup" || { echo "bench: scripts/setup failed; run it, then try again" >&2; return 1; }
}
