#!/usr/bin/env bash
# run_fuzz_targets.sh BUILD_DIR CORPUS_DIR SECONDS TARGET... [-- EXTRA_LIBFUZZER_ARGS...]
# Runs each built libFuzzer target for SECONDS on its seed corpus (CORPUS_DIR/<name>/, read only; new inputs
# go to a scratch corpus), as many at once as there are cores: each target is single-threaded.
set -euo pipefail
build=$1 corpus=$2 seconds=$3
shift 3
targets=()
while (($#)) && [[ $1 != -- ]]; do targets+=("$1"); shift; done
(($#)) && shift
extra=("$@")
slots=${JOBS:-$(nproc)}

scratch=$(mktemp -d /tmp/fuzz-corpus.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

run_one() {
  local target=$1 name=${1%_fuzz}
  mkdir -p "$scratch/$name"
  local args=("$scratch/$name")
  [ -d "$corpus/$name" ] && args+=("$corpus/$name")
  if ASAN_OPTIONS=detect_leaks=1 "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      ${extra[@]+"${extra[@]}"} -artifact_prefix="$build/$name-" -print_final_stats=0 "${args[@]}" \
      >"$build/$name.log" 2>&1; then
    echo "== fuzzed $name for ${seconds}s: $(grep -E '^#[0-9]+.*DONE' "$build/$name.log" | tail -n 1 || true)"
  else
    echo "!! $name found a failure; see $build/$name.log and $build/$name-*"
    tail -n 40 "$build/$name.log"
    return 1
  fi
}

status=0
running=0
for target in "${targets[@]}"; do
  if ((running >= slots)); then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_one "$target" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
