#!/usr/bin/env bash
# Builds the test and sanitizer configurations and runs every test.
# The tests run with a private HOME and XDG directories, inside a private D-Bus session
# with an unlocked gnome-keyring (the real credential store), under a virtual X display.
# The tests wait on their peers much of the time and the window tests run one at a time, so the sanitizer build,
# the two fuzz builds and the interface tests run beside the tests, one after another, and the release build
# and its package beside them all, at a lower priority; each shows its output, and fails the run, in
# its own phase below. Their logs stay in build/logs/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}

"$here/scripts/build.sh" test

sandbox=$(mktemp -d /tmp/orvane-test.XXXXXX)
logs="$here/build/logs"
mkdir -p "$logs"
rm -f "$logs"/*.log "$logs"/*.status
beside_pid=""
cleanup() {
  [ -n "$beside_pid" ] && kill -- -"$beside_pid" 2>/dev/null || true
  rm -rf "$sandbox"
}
trap cleanup EXIT
mkdir -p "$sandbox"/{home,data,config,cache,runtime}
chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config" \
       XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/runtime"
export ORVANE_TEST_SANDBOX="$sandbox"

status=0
# Each phase's header says how long the run has taken so far, to keep an eye on the whole.
phase() { echo "== $1 (at ${SECONDS} s)"; }
run_suite() {
  local dir=$1; shift
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- sh -c '
    echo -n orvane-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    cd "$0" && exec ctest --output-on-failure "$@"' "$dir" "$@" || status=1
}

# The steps that run beside the tests: the package in parallel with the rest, which run one after another
# (each build takes every core it can get).
beside_steps() {
  step() {
    local name=$1; shift
    local start=$SECONDS rc=0
    "$@" >"$logs/$name.log" 2>&1 </dev/null || rc=$?
    echo "$rc $((SECONDS - start))" >"$logs/$name.status"
  }
  # The release build and its package go on beside the sanitize build rather than after it: the window tests
  # leave most cores idle, and a package started only once the sanitizer tests take every core finished last.
  step package "$here/scripts/package.sh" &
  step sanitize-build "$here/scripts/build.sh" sanitize
  step fuzz-engine "$here/ombreldb-core/fuzz/run.sh" build
  step fuzz-backend "$here/apps/desktop/backend/fuzz/run.sh" build
  step interface sh -c 'cd "$1/apps/desktop/ui" && npm test' sh "$here"
  wait
}
# shown NAME: prints what the step wrote and says whether it passed.
shown() {
  local rc took
  cat "$logs/$1.log"
  if [ ! -f "$logs/$1.status" ]; then
    echo "!! $1 did not finish"
    return 1
  fi
  read -r rc took <"$logs/$1.status"
  echo "-- $1 took ${took} s (run beside the other tests)"
  return "$rc"
}

phase "tests (build/test); beside them the sanitizer build, the fuzz builds and the interface tests, and the release build and package"
# In a process group of its own (job control on while it starts), so that an interrupted run stops it all.
set -m
(renice -n 10 -p "$BASHPID" >/dev/null; beside_steps) &
beside_pid=$!
set +m
run_suite "$here/build/test" -j "$jobs" -LE '^(shell|e2e)$'
phase "window tests, one at a time (build/test); the steps beside go on"
run_suite "$here/build/test" -L '^(shell|e2e)$'
phase "sanitizer build (build/sanitize), waited for"
while [ ! -f "$logs/sanitize-build.status" ] && kill -0 "$beside_pid" 2>/dev/null; do sleep 2; done
shown sanitize-build || status=1
phase "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer (build/sanitize); the steps beside go on"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 run_suite "$here/build/sanitize" -j "$jobs" -L '^(core|storage|wordpress|ai|vector|engine|pipeline|analysis|maintenance)$'
phase "waiting for the steps beside the window and sanitizer tests"
wait "$beside_pid" || true
beside_pid=""
phase "engine file readers under libFuzzer (clang, build/fuzz)"
if shown fuzz-engine; then
  FUZZ_SECONDS=${FUZZ_SECONDS:-15} "$here/ombreldb-core/fuzz/run.sh" || status=1
else
  status=1
fi
phase "backend readers of outside input under libFuzzer (clang, build/fuzz-backend)"
if shown fuzz-backend; then
  FUZZ_SECONDS=${FUZZ_SECONDS:-15} "$here/apps/desktop/backend/fuzz/run.sh" || status=1
else
  status=1
fi
phase "Debian package (build/release)"
if shown package; then
  "$here/apps/desktop/backend/tests/packaging/check_package.sh" "$here"/build/release/orvane_*.deb || status=1
else
  status=1
fi
phase "interface tests (vitest)"
shown interface || status=1
phase "done"
exit $status
