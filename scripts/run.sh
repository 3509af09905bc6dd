#!/usr/bin/env bash
# Builds Torvane (installing what is missing) and starts it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh" "$here/build" -DTORVANE_TESTS=OFF -DTORVANE_BENCH=OFF
exec "$here/build/src/app/torvane"
