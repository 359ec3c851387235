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

    # The compiler's fuzz target for a bounded time; the corpus starts from the compiler's script tests
    # and lives in the build directory (paths absolute: the target works in an empty directory).
    cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPELK_FUZZ=ON > /dev/null
    cmake --build "$root/build-fuzz" -j "$jobs" --target compile_fuzz
    rm -rf "$root/build-fuzz/corpus" && mkdir -p "$root/build-fuzz/corpus"
    cp "$root"/tests/scripts/compiler/*.plk "$root/build-fuzz/corpus/"
    "$root/build-fuzz/tests/fuzz/compile_fuzz" -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -artifact_prefix="$root/build-fuzz/" "$root/build-fuzz/corpus"
fi
