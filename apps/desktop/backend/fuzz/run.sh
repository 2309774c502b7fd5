#!/usr/bin/env bash
# Builds the link inserter's libFuzzer target with clang into build/fuzz-backend and runs it for a fixed time
# on its seed corpus (corpus/link_inserter/, read only; new inputs go to a scratch corpus).
# FUZZ_SECONDS sets the time (default 20).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
build="$root/build/fuzz-backend"
seconds=${FUZZ_SECONDS:-20}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target link_inserter_fuzz ${JOBS:+-j "$JOBS"}

scratch=$(mktemp -d /tmp/orvane-fuzz-corpus.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
echo "== fuzzing link_inserter for ${seconds}s"
if ! ASAN_OPTIONS=detect_leaks=1 "$build/link_inserter_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -artifact_prefix="$build/link_inserter-" -print_final_stats=0 "$scratch" "$here/corpus/link_inserter" \
    >"$build/link_inserter.log" 2>&1; then
  echo "!! link_inserter found a failure; see $build/link_inserter.log and $build/link_inserter-*"
  tail -n 40 "$build/link_inserter.log"
  exit 1
fi
grep -E '^#[0-9]+.*DONE' "$build/link_inserter.log" | tail -n 1 || true
