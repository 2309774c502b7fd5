#!/usr/bin/env bash
# Starts the application built by `build.sh release`.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
exec "$here/build/release/bin/orvane" "$@"
