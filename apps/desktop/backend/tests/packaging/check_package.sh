#!/usr/bin/env bash
# check_package.sh <package.deb>: inspects the package, validates its desktop entry, then unpacks it into a
# throwaway root and starts the unpacked executable under a virtual display until its main window shows.
set -euo pipefail
deb=$1
fail() { echo "package check: $*" >&2; exit 1; }
work=$(mktemp -d /tmp/orvane-package.XXXXXX)
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  # A helper process the window started (its web process, the accessibility bus) can still be writing its
  # cache or runtime files for a moment: a leftover temporary folder is no failure of the package.
  rm -rf "$work" 2>/dev/null || { sleep 2; rm -rf "$work" 2>/dev/null; } || echo "package check: left $work" >&2
}
trap cleanup EXIT

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's#^\./#/#')
for path in /usr/bin/orvane /usr/share/applications/com.orvane.desktop.desktop \
            /usr/share/icons/hicolor/32x32/apps/com.orvane.desktop.png \
            /usr/share/icons/hicolor/128x128/apps/com.orvane.desktop.png \
            /usr/share/icons/hicolor/256x256/apps/com.orvane.desktop.png; do
  grep -qx "$path" <<<"$contents" || fail "missing $path"
done
# Nothing outside the program, its entry, its icons and its documentation.
if grep -v -E '^/$|^/usr/$|^/usr/(bin|share)/$|^/usr/bin/orvane$|^/usr/share/(applications|icons|doc)/' <<<"$contents" | grep -q .; then
  fail "unexpected files: $(grep -v -E '^/$|^/usr/$|^/usr/(bin|share)/$|^/usr/bin/orvane$|^/usr/share/(applications|icons|doc)/' <<<"$contents" | tr '\n' ' ')"
fi

[ "$(dpkg-deb --field "$deb" Package)" = orvane ] || fail "package name"
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libwebkit2gtk-4.1 libgtk-3 libsqlite3 libcurl4 libsecret-1 libgumbo; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

dpkg-deb -x "$deb" "$work/root"

# gumbo's failed assertion ends only the parse while libgumbo's call to __assert_fail binds to the executable's
# own definition, which needs the executable to export it (a hidden-visibility build does not, and the
# assertion then aborts the process). Asked of the loader: it resolves every symbol and exits before main.
app="$work/root/usr/bin/orvane"
binding=$(LD_TRACE_LOADED_OBJECTS=1 LD_WARN=yes LD_BIND_NOW=yes LD_DEBUG=bindings "$app" 2>&1 |
  grep "/libgumbo\.so.*symbol \`__assert_fail'" || true)
grep -qF " to $app [0]: normal symbol \`__assert_fail'" <<<"$binding" ||
  fail "libgumbo's __assert_fail does not bind to the executable's: ${binding:-libgumbo binds no __assert_fail}"

desktop-file-validate "$work/root/usr/share/applications/com.orvane.desktop.desktop" || fail "desktop entry"
for size in 32 128 256; do
  identify -format '%wx%h' "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/com.orvane.desktop.png" \
    | grep -qx "${size}x${size}" || fail "icon ${size}x${size} has another size"
done

mkdir -p "$work"/{home,data,config,cache,runtime}
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
       XDG_RUNTIME_DIR="$work/runtime"
export ORVANE_PACKAGE_ROOT="$work/root"
xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- sh -c '
  "$ORVANE_PACKAGE_ROOT/usr/bin/orvane" >"$HOME/app.log" 2>&1 &
  app=$!
  for _ in $(seq 1 120); do
    if xwininfo -root -tree | grep -q "Orvane - AI Internal Linking for WordPress"; then kill $app; wait $app 2>/dev/null; exit 0; fi
    kill -0 $app 2>/dev/null || break
    sleep 0.5
  done
  kill $app 2>/dev/null
  cat "$HOME/app.log" >&2
  exit 1' || fail "the unpacked executable did not open its window"
echo "package check: $(basename "$deb") passed"
