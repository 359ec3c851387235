#!/bin/bash
# Builds what changed (Release) and runs a script: ./run.sh SCRIPT [ARGS...]
# The build is silent when it succeeds; when it fails, its output goes to standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/tools/install-deps" >&2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$root/build" --target pelk; } > "$log" 2>&1; then
    cat "$log" >&2
    echo "run.sh: the build failed" >&2
    exit 1
fi
rm -f "$log"
trap - EXIT
set +e
exec "$root/build/pelk" "$@"
