# Sourced by the benchmark scripts: builds benchmark targets in a Release folder of their own with
# the compiler scripts/build uses (Clang; GCC 12 miscompiles the coroutine runtime), and ccache
# when it is installed.
#   bench_build BUILD_DIR TARGET...
bench_build() {
  local build="$1"
  shift
  local repo
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  local launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Release \
    "${launcher[@]}" >/dev/null
  cmake --build "$build" --target "$@" >/dev/null
}
