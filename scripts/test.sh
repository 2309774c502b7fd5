#!/usr/bin/env bash
# Builds the test and sanitizer configurations and runs every test.
# The tests run with a private HOME and XDG directories, inside a private D-Bus session
# with an unlocked gnome-keyring (the real credential store), under a virtual X display.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}

"$here/scripts/build.sh" test
"$here/scripts/build.sh" sanitize

sandbox=$(mktemp -d /tmp/orvane-test.XXXXXX)
trap 'rm -rf "$sandbox"' EXIT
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

phase "tests (build/test)"
run_suite "$here/build/test" -j "$jobs" -LE '^(shell|e2e)$'
phase "window tests, one at a time (build/test)"
run_suite "$here/build/test" -L '^(shell|e2e)$'
phase "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer (build/sanitize)"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 run_suite "$here/build/sanitize" -j "$jobs" -L '^(core|storage|wordpress|ai|vector|engine|pipeline|analysis|maintenance)$'
phase "engine file readers under libFuzzer (clang, build/fuzz)"
FUZZ_SECONDS=${FUZZ_SECONDS:-15} "$here/ombreldb-core/fuzz/run.sh" || status=1
phase "backend readers of outside input under libFuzzer (clang, build/fuzz-backend)"
FUZZ_SECONDS=${FUZZ_SECONDS:-15} "$here/apps/desktop/backend/fuzz/run.sh" || status=1
phase "Debian package (build/release)"
if "$here/scripts/package.sh"; then
  "$here/apps/desktop/backend/tests/packaging/check_package.sh" "$here"/build/release/orvane_*.deb || status=1
else
  status=1
fi
phase "interface tests (vitest)"
(cd "$here/apps/desktop/ui" && npm test) || status=1
phase "done"
exit $status
