#!/bin/bash
# Runs pelk --check SCRIPT from the script's directory and compares its standard error with EXPECTED
# (none given: the script must come out clean). The status must be 0 for no findings and 1 otherwise.
set -u
pelk=$(realpath "$1")
script=$(realpath "$2")
expected=${3:+$(realpath "$3")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config TMPDIR=$work HOME=$work
unset DISPLAY WAYLAND_DISPLAY
cd "$(dirname "$script")" || exit 1
"$pelk" --check "$(basename "$script")" > "$work/stdout" 2> "$work/stderr" < /dev/null
status=$?
if [[ -n $expected ]]; then cp "$expected" "$work/expected"; else : > "$work/expected"; fi
expected_status=1
[[ -s $work/expected ]] || expected_status=0
failed=0
if ! diff -u "$work/expected" "$work/stderr"; then echo "findings differ"; failed=1; fi
if [[ -s $work/stdout ]]; then echo "the checker wrote to standard output:"; cat "$work/stdout"; failed=1; fi
if [[ $status != "$expected_status" ]]; then echo "exit status $status, expected $expected_status"; failed=1; fi
exit $failed
