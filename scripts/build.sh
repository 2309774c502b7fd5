#!/usr/bin/env bash
# build.sh release|test|sanitize : configures and builds one configuration under build/<name>.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
jobs=${JOBS:-$(nproc)}
case "$kind" in
  release)  flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  # Test builds keep line tables only (-g1): enough for backtraces, and a third less compile time.
  test)     flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
                   "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DORVANE_TESTING=ON -DORVANE_BENCHMARKS=ON) ;;
  sanitize) flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DORVANE_TESTING=ON
                   -DORVANE_SANITIZE=ON -DORVANE_BUILD_SHELL=OFF) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
# The test and sanitize builds link some forty large executables with line tables: lld links them in a third of
# the time. The release executable keeps the system linker.
[ "$kind" = release ] || flags+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld)
cmake -S "$here" -B "$here/build/$kind" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$here/build/$kind" -j "$jobs"
