#!/usr/bin/env bash
# Sets up, builds and runs the main job on the bundled sample data. Only the reclib command and
# the library it needs are built (no tests), so a first run is quick.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_TESTS=OFF >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}" --target reclib-cli
exec build/bin/reclib demo "$@"
