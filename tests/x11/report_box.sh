#!/bin/bash
# The end-of-run box on a desktop. A run whose standard error a pipe or a file takes is unattended:
# it writes the report and ends, box or no box. Only a run with no controlling terminal and a standard
# error that nothing reads (here /dev/null) shows the "Program Error" box, and PELK_NO_MESSAGE_BOX
# turns that off. setsid takes the runs out of the terminal the suite may have been started from.
source "$(dirname "$0")/lib.sh"
cp "$root/tests/x11/report_box.plk" "$work/"
report="Error 5 in 'error.set' (report_box.plk line 3). boom"

# Status and the report's first line; 124 would mean the run still waited after ten seconds.
piped=$(cd "$work" && timeout 10 setsid -w "$pelk" report_box.plk 2>&1 > /dev/null | cat; echo "status ${PIPESTATUS[0]}")
expect "standard error piped" "$(tr '\n' '|' <<< "$piped")" \
    "$report|report_box.plk terminated abnormally.|status 1|"
(cd "$work" && timeout 10 setsid -w "$pelk" report_box.plk > /dev/null 2> "$work/log")
expect "standard error to a file" "status $? $(head -n1 "$work/log")" "status 1 $report"
(cd "$work" && PELK_NO_MESSAGE_BOX=1 timeout 10 setsid -w "$pelk" report_box.plk > /dev/null 2> /dev/null)
expect "PELK_NO_MESSAGE_BOX" "status $?" "status 1"

# Launched from the desktop: the box appears and the run waits for the person.
(cd "$work" && exec setsid "$pelk" report_box.plk > /dev/null 2> /dev/null) &
script_pid=$!
if wait_for sh -c 'xdotool search --name "^Program Error\$" > /dev/null'; then
    expect "still waiting on the box" "$(kill -0 "$script_pid" 2>/dev/null && echo running)" running
else
    expect "box on a desktop launch" "no box" "a Program Error box"
fi
kill -KILL "$script_pid" 2>/dev/null
wait "$script_pid" 2>/dev/null
script_pid=
finish
