#!/usr/bin/env bash
# Builds every libFuzzer target of the engine with clang into build/fuzz and runs each for a fixed time on its
# seed corpus (fuzz/corpus/<name>/, read only), several at once (scripts/run_fuzz_targets.sh).
# FUZZ_SECONDS sets the time per target (default 20). `run.sh build` only builds them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build="$root/build/fuzz"
seconds=${FUZZ_SECONDS:-20}
jobs=${JOBS:-$(nproc)}

cmake -S "$root/ombreldb-core" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVANE_FUZZ=ON >/dev/null
targets=()
for src in "$here"/*_fuzz.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

[ "${1:-}" = build ] && exit 0
"$root/scripts/run_fuzz_targets.sh" "$build" "$here/corpus" "$seconds" "${targets[@]}"
