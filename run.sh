#!/bin/bash
# Builds what changed (Release) and runs a script: ./run.sh SCRIPT [ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/tools/install-deps" >&2
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$root/build" --target pelk > /dev/null
set +e
"$root/build/pelk" "$@"
exit $?
