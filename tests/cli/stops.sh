#!/bin/bash
# A stopped run ends with status 130 and "aborted." wherever the stop finds it: in sleep, in
# event.loop, in a blocked tcp.read; and SIGINT (Ctrl+C) and SIGHUP stop it as SIGTERM does.
source "$(dirname "$0")/lib.sh"
cp "$(dirname "$0")/stops.plk" "$work/"
cd "$work" || exit 1
free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# Starts the script, waits (at most fifteen seconds) until it waits, sends the signal and prints the
# outcome.
stopped() {
    local signal=$1 pid
    shift
    # The last run's files go first: until the shell has opened them anew, they would tell that this
    # run waits, and the signal would find the engine not yet started.
    rm -f out err
    "$pelk" stops.plk "$@" > out 2> err &
    pid=$!
    for _ in $(seq 300); do
        grep -qs waiting out && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill "-$signal" "$pid"
    # A stop that is not heard is a run that never ends: give it ten seconds.
    for _ in $(seq 200); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid"
    echo "status $? $(joined out) $(joined err)"
}
aborted="waiting/ stops.plk aborted./"
expect "SIGTERM in sleep" "$(stopped TERM sleep)" "status 130 $aborted"
expect "SIGTERM in event.loop" "$(stopped TERM loop)" "status 130 $aborted"
expect "SIGTERM in tcp.read" "$(stopped TERM read "$(free_port)")" "status 130 $aborted"
expect "SIGINT in event.loop" "$(stopped INT loop)" "status 130 $aborted"
expect "SIGHUP in tcp.read" "$(stopped HUP read "$(free_port)")" "status 130 $aborted"
finish
