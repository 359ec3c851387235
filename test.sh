#!/bin/bash
# Builds and runs the whole suite, then the same suite built with ASan and UBSan.
#   ./test.sh                 everything (what CI runs)
#   ./test.sh --quick         skip the sanitizer build (local use only)
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
quick=0
for arg in "$@"; do
    case $arg in
        --quick) quick=1 ;;
        *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
    esac
done
jobs=$(nproc)
"$root/tools/install-deps"

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELK_WERROR=ON > /dev/null
cmake --build "$root/build" -j "$jobs"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

if ((quick == 0)); then
    cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPELK_WERROR=ON -DPELK_SANITIZE=ON > /dev/null
    cmake --build "$root/build-sanitize" -j "$jobs"
    (cd "$root/build-sanitize" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --output-on-failure -j "$jobs")
fi
