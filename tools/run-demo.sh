#!/usr/bin/env bash
# Sets up, builds and runs the main job on the bundled sample data.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}"
if [ -x build/bin/reclib ]; then
  exec build/bin/reclib demo "$@"
fi
exec build/bin/reclib-demo "$@"
