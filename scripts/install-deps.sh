#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need, then the UI's npm packages.
# Idempotent: packages already present are not fetched again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config clang lld libclang-rt-14-dev
  libsqlite3-dev libcurl4-openssl-dev libasio-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libgumbo-dev libre2-dev libicu-dev libroaring-dev libssl-dev libsodium-dev libbrotli-dev brotli minisign
  libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-x11 uuid-dev libhowardhinnant-date-dev libexpected-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev webkit2gtk-driver xvfb xauth imagemagick x11-apps
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  libhnswlib-dev libfaiss-dev libopenblas-dev
  curl ca-certificates desktop-file-utils x11-utils dpkg-dev valgrind
  wordpress mariadb-server php-fpm php-mysql nginx
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -q
  # Services installed here must not start themselves; the tests start their own instances.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo_cmd tee /usr/sbin/policy-rc.d >/dev/null
    $sudo_cmd chmod +x /usr/sbin/policy-rc.d
    remove_policy=1
  fi
  $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
  if [ "${remove_policy:-0}" = 1 ]; then $sudo_cmd rm -f /usr/sbin/policy-rc.d; fi
fi

# Node.js and npm come with the machine (its nodejs package conflicts with Debian's npm).
if [ -f "$here/apps/desktop/ui/package-lock.json" ]; then
  (cd "$here/apps/desktop/ui" && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; })
fi
