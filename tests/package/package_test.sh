#!/bin/bash
# The installation, tested as a user gets it: cmake --install into a DESTDIR, and the Debian package
# that cpack builds unpacked into a fresh root. With the build folder moved away, the installed engine
# runs a console script, a window script off screen and an executable it made, and its language server
# answers; no installed binary holds the build folder's path; and where the plugin cannot be found, a
# window says why.
#   tests/package/package_test.sh BUILD_DIR
# Run by test.sh after the suite, while nothing else uses the build folder.
set -u
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
away=$build.away-$$
restore() {
    [[ -d $away ]] && mv "$away" "$build"
    rm -rf "$work"
}
trap restore EXIT
trap 'exit 130' INT TERM HUP
source "$here/../support/expect.sh"
version=$(sed -n 's/^project(pelk VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)

DESTDIR=$work/destdir cmake --install "$build" > "$work/install.log" || { cat "$work/install.log"; exit 1; }
installed=$(cd "$work/destdir$prefix" && find bin lib share/man -type f | sort | tr '\n' ' ')
expect "what cmake --install installs" "$installed" "bin/pelk lib/pelk/libpelk_json.so lib/pelk/libpelk_qt.so share/man/man1/pelk.1 "
for page in README.md linux.md reference/windows.md examples/hello.plk; do
    [[ -f $work/destdir$prefix/share/doc/pelk/$page ]] || expect "installed document" "no $page" "$page"
done
extension=$(cd "$work/destdir$prefix/share/pelk/editors/pelk" && find . -type f | sort | tr '\n' ' ')
expect "the installed editor extension" "$extension" \
    "./README.md ./extension.js ./language-configuration.json ./package.json ./syntaxes/pelk.tmLanguage.json "

(cd "$build" && cpack -G DEB -B "$work/cpack" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$work/cpack/pelk_${version}_$arch.deb
[[ -f $deb ]] || { echo "FAIL: no $(basename "$deb"):"; ls "$work/cpack"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
for wanted in libc6 libqt6widgets6 libxcb1 libsqlite3-0; do
    [[ $depends == *"$wanted"* ]] || expect "the package's Depends" "$depends" "... $wanted ..."
done
dpkg-deb -x "$deb" "$work/root"

mv "$build" "$away"
for binary in "$work/root$prefix/bin/pelk" "$work/root$prefix/lib/pelk/libpelk_qt.so"; do
    expect "the build folder's path in $(basename "$binary")" "$(grep -c -F "$build" "$binary")" 0
done

pelk=$work/root$prefix/bin/pelk
mkdir "$work/run"
cp "$here/window.plk" "$work/run/"
# The console script also reads JSON, through the other plugin.
echo '{"a": [1, 2]}' > "$work/run/data.json"
printf 'n = json.loadfile("data.json", d)\nt = json.type(d.a)\nprint("console %%args[0]%% %%n%% %%t%%")\n' > "$work/run/console.plk"
export XDG_CONFIG_HOME=$work/config TMPDIR=$work/run HOME=$work QT_QPA_PLATFORM=offscreen TZ=UTC
unset DISPLAY WAYLAND_DISPLAY
# Standard output, CRs dropped and lines joined by /, standard error, and the status.
run() {
    timeout 60 "$@" > "$work/out" 2> "$work/err"
    local status=$?
    echo "$(tr -d '\r' < "$work/out" | tr '\n' '/') [$(tr '\n' '/' < "$work/err")] $status"
}
expect "a console script" "$(run "$pelk" "$work/run/console.plk" x)" "console x 2 array/ [] 0"
expect "a window script" "$(run "$pelk" "$work/run/window.plk")" "window 40 30, clipboard kept/ [] 0"
expect "--version" "$(run "$pelk" --version)" "pelk $version/ [] 0"
# The language server answers a hover from the reference built into the engine: no documentation
# folder is needed.
frames() { local body; for body in "$@"; do printf 'Content-Length: %d\r\n\r\n%s' "${#body}" "$body"; done; }
hover=$(frames '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}}' \
    '{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///x.plk","version":1,"text":"a = string.sub(b, 1)"}}}' \
    '{"jsonrpc":"2.0","id":2,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///x.plk"},"position":{"line":0,"character":6}}}' \
    '{"jsonrpc":"2.0","method":"exit"}' | timeout 60 "$pelk" --lsp | grep -c -F '**string.sub**(text, start [, end])')
expect "the language server's hover" "$hover" 1
(cd "$work/run" && "$pelk" -e 'pelk.make("app", "window.plk")') || expect "pelk.make" failed ok
# Beside the installed engine the made executable finds the plugin in ../lib/pelk.
cp "$work/run/app" "$work/root$prefix/bin/app"
expect "a made executable beside the engine" "$(run "$work/root$prefix/bin/app")" "window 40 30, clipboard kept/ [] 0"
# Elsewhere it looks in the installed library directory, which this machine may not have: then the
# window and the clipboard say where the plugin was looked for.
if [[ ! -e $prefix/lib/pelk/libpelk_qt.so ]]; then
    reason="The window system is not available (libpelk_qt.so is in none of $work/run, $work/run/../lib/pelk, $prefix/lib/pelk)."
    expect "a made executable without its plugin" "$(run "$work/run/app")" \
        "window: Error 1 in 'window.create' (window.plk line 7). Error creating window. $reason/clipboard: Error 6 in 'clipboard.copy' (window.plk line 12). $reason/ [] 0"
fi
((failures == 0))
