#!/usr/bin/env bash
# Builds the backend's libFuzzer targets with clang into build/fuzz-backend and runs each for a fixed time on
# its seed corpus (fuzz/corpus/<name>/, read only; new inputs go to a scratch corpus).
# FUZZ_SECONDS sets the time per target (default 20).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
build="$root/build/fuzz-backend"
seconds=${FUZZ_SECONDS:-20}
jobs=${JOBS:-$(nproc)}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
targets=()
for src in "$here"/*_fuzz.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

scratch=$(mktemp -d /tmp/orvane-backend-fuzz-corpus.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
status=0
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  seeds="$here/corpus/$name"
  mkdir -p "$scratch/$name"
  echo "== fuzzing $name for ${seconds}s"
  args=("$scratch/$name")
  [ -d "$seeds" ] && args+=("$seeds")
  if ! ASAN_OPTIONS=detect_leaks=1 "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=16384 -artifact_prefix="$build/$name-" -print_final_stats=0 "${args[@]}" >"$build/$name.log" 2>&1; then
    echo "!! $name found a failure; see $build/$name.log and $build/$name-*"
    tail -n 40 "$build/$name.log"
    status=1
  else
    grep -E '^#[0-9]+.*DONE' "$build/$name.log" | tail -n 1 || true
  fi
done
exit $status
