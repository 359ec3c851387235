#!/bin/bash
# Builds and runs the whole suite, then the same suite built with ASan and UBSan. After each build,
# tools/check-packages fails the run when the build used a system file that tools/install-deps does
# not bring.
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
jobs=${PELK_JOBS:-$(nproc)}  # PELK_JOBS: fewer parallel jobs on a shared machine
"$root/tools/install-deps"

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELK_WERROR=ON > /dev/null
cmake --build "$root/build" -j "$jobs"
"$root/tools/check-packages" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")
# The installation and the Debian package, run from outside the build folder (which it moves away).
"$root/tests/package/package_test.sh" "$root/build"

if ((quick == 0)); then
    cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPELK_WERROR=ON -DPELK_SANITIZE=ON > /dev/null
    cmake --build "$root/build-sanitize" -j "$jobs"
    "$root/tools/check-packages" "$root/build-sanitize"
    (cd "$root/build-sanitize" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        LSAN_OPTIONS=suppressions="$root/tests/support/lsan.supp" ctest --output-on-failure -j "$jobs")

    # The fuzz targets for a bounded time each: the compiler's (its corpus starts from the compiler's
    # script tests), the generated programs run with the fast paths on and off, the bitmap reader's, the
    # archive reader's, the JSON reader's and the editor protocols' JSON reader's. Paths are absolute: a
    # target works in an empty directory.
    cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPELK_FUZZ=ON -DPELK_CHECKED=ON > /dev/null
    cmake --build "$root/build-fuzz" -j "$jobs" --target compile_fuzz run_fuzz bitmap_fuzz gizmo_fuzz json_fuzz rpc_fuzz
    "$root/tools/check-packages" "$root/build-fuzz"
    fuzz() {
        local target=$1 seconds=$2 corpus="$root/build-fuzz/corpus-$1"
        rm -rf "$corpus" && mkdir -p "$corpus"
        shift 2
        if (($#)); then cp "$@" "$corpus/"; fi
        "$root/build-fuzz/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -max_len=4096 -artifact_prefix="$root/build-fuzz/$target-" "$corpus"
    }
    fuzz compile_fuzz 60 "$root"/tests/scripts/compiler/*.plk
    fuzz run_fuzz 60
    fuzz bitmap_fuzz 20 "$root"/examples/*.bmp
    fuzz gizmo_fuzz 20
    fuzz json_fuzz 20 "$root"/tests/fixtures/json/*.json
    fuzz rpc_fuzz 20 "$root"/tests/fixtures/json/*.json
fi
