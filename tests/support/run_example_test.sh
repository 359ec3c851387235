#!/bin/bash
# Runs one example program as a script test: pelk EXAMPLE with the expected texts of
# tests/scripts/examples/<name>.* (out, err, status, args, stdin), or with CASE those of
# <name>@<case>.* (an example's edge inputs). The examples folder is copied to a fresh directory
# first, so an example that writes files beside itself never touches the source tree. An argument
# {fixtures} in the args file becomes the path of tests/fixtures.
set -u
pelk=$(realpath "$1")
example=$(realpath "$2")
expected=$(realpath "$3")
name=$(basename "$example" .plk)
texts=$name${4:+@$4}
fixtures=$(realpath "$(dirname "$0")/../fixtures")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$(dirname "$example")" "$work/examples"
for ext in out err status args stdin; do
    if [[ -f $expected/$texts.$ext ]]; then cp "$expected/$texts.$ext" "$work/examples/$name.$ext"; fi
done
if [[ -f $work/examples/$name.args ]]; then sed -i "s|{fixtures}|$fixtures|g" "$work/examples/$name.args"; fi
"$(dirname "$0")/run_script_test.sh" "$pelk" "$work/examples/$name.plk"
