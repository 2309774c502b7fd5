#!/usr/bin/env bash
# Builds the release configuration and the Debian package build/release/orvane_<version>_<arch>.deb.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/build.sh" release
rm -f "$here"/build/release/orvane_*.deb
(cd "$here/build/release" && cpack -G DEB >/dev/null)
ls "$here"/build/release/orvane_*.deb
