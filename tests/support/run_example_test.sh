#!/bin/bash
# Runs one example program as a script test: pelk EXAMPLE with the expected texts of
# tests/scripts/examples/<name>.* (out, err, status, args, stdin). The examples folder is copied to a
# fresh directory first, so an example that writes files beside itself never touches the source tree.
set -u
pelk=$(realpath "$1")
example=$(realpath "$2")
expected=$(realpath "$3")
name=$(basename "$example" .plk)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$(dirname "$example")" "$work/examples"
for ext in out err status args stdin; do
    if [[ -f $expected/$name.$ext ]]; then cp "$expected/$name.$ext" "$work/examples/"; fi
done
"$(dirname "$0")/run_script_test.sh" "$pelk" "$work/examples/$name.plk"
