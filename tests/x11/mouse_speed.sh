#!/bin/bash
# The pointer speed is the X server's pointer acceleration: it reads as the server has it, what a run
# sets stays for the next, and without an X server the builtin says it cannot.
source "$(dirname "$0")/lib.sh"
# The run's standard output as one line, and its exit status.
run() {
    local status
    (cd "$work" && exec "$pelk" "$@" > "$work/stdout" 2> "$work/stderr")
    status=$?
    tr -d '\r' < "$work/stdout" | tr '\n' '|'
    echo "status $status"
}
cp "$root/tests/x11/mouse_speed.plk" "$work/"
expect "setting and reading" "$(run mouse_speed.plk)" \
    "start 10|set 15 from 10|set 0 from 15|set 99 from 1|now 20|set 7 from 20|status 0"
expect "reading what the last run left" "$(run mouse_speed.plk read)" \
    "read 7 (0 )|status 0"
expect "without an X server" "$(DISPLAY= run mouse_speed.plk read)" \
    "read 1 (1 Error 1 in 'mouse.speed' (mouse_speed.plk line 5). The mouse speed cannot be read or set on this display.)|status 0"
finish
