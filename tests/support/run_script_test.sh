#!/bin/bash
# Runs one script test: pelk SCRIPT [args from SCRIPT's .args file], then compares standard output with
# the .out file and, when present, standard error with the .err file and the exit status with the
# .status file (0 otherwise). Settings and temporary files go to a fresh directory.
set -u
pelk=$(realpath "$1")
script=$(realpath "$2")
base=${script%.plk}
work=$(mktemp -d)
# What the script started and left behind (the server of a chat client that failed) ends with the
# test: every process that carries this run's mark in its environment.
cleanup() {
    ps -e eww -o pid=,args= | awk -v mark="PELK_TEST_RUN=$work" 'index($0, mark) && $2 != "awk" {print $1}' |
        xargs -r kill -KILL 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config TMPDIR=$work TZ=${TZ:-UTC} HOME=$work
# Without a display no report box waits for a person, even when the suite runs on a desktop.
unset DISPLAY WAYLAND_DISPLAY
args=()
if [[ -f $base.args ]]; then mapfile -t args < "$base.args"; fi
# An argument {port} becomes a TCP port on 127.0.0.1 that is free now (a new one each time).
free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
for i in "${!args[@]}"; do
    if [[ ${args[$i]} == "{port}" ]]; then args[$i]=$(free_port); fi
done
if [[ -f $base.stdin ]]; then input=$base.stdin; else input=/dev/null; fi
# Run from the script's directory so reports name it as written: prog.plk
cd "$(dirname "$script")" || exit 1
PELK_TEST_RUN=$work "$pelk" "$(basename "$script")" "${args[@]}" < "$input" > "$work/stdout" 2> "$work/stderr"
status=$?
expected_status=0
[[ -f $base.status ]] && expected_status=$(< "$base.status")
failed=0
if ! diff -u "$base.out" "$work/stdout"; then echo "standard output differs"; failed=1; fi
if [[ -f $base.err ]] && ! diff -u "$base.err" "$work/stderr"; then echo "standard error differs"; failed=1; fi
if [[ $status != "$expected_status" ]]; then
    echo "exit status $status, expected $expected_status"
    cat "$work/stderr"
    failed=1
fi
exit $failed
