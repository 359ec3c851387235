#!/bin/bash
# The debugger as a person uses it, with the keyboard on an X server: a session from loading a script
# to exiting, each step one statement; it ends with status 0 when it is closed, with status 1 when
# there is no display, and without a crash when the X server goes away under it.
source "$(dirname "$0")/lib.sh"

visible() {
    xdotool search --onlyvisible --name "^$1\$" > /dev/null 2>&1
}
hidden() {
    ! visible "$1"
}
# The frame, once the picture of the start has shown and closed by itself (with start, the frame of
# a new run), with the keyboard focus.
wait_frame() {
    wait_for visible "$1" || { echo "FAIL: no window '$1'"; exit 1; }
    if [[ ${2:-} == start ]]; then
        wait_for visible "About Pelk" || { echo "FAIL: no picture at the start"; exit 1; }
        wait_for hidden "About Pelk" || { echo "FAIL: the picture of the start stays"; exit 1; }
    fi
    frame=$(window_id "$1")
    xdotool windowfocus --sync "$frame"
    window_geometry "$frame"
}

start_script
wait_frame "Pelk 7.2.2" start
xdotool key alt+x
wait_end
expect "exit status after File > Exit with nothing loaded" "$status" 0

# A session: load a script through the Load dialog, set a breakpoint on its third line, run to it,
# step three statements with one press each, watch a variable, run to the end and exit.
# The output view's status bar along the frame's bottom edge shows the statement a paused run is about
# to run; its picture tells one pause from the next. A pause shows its statement only once the step
# that ended the last one has been taken, so a key pressed after a new picture is never lost.
trace_picture() {
    "$xscreen" png /dev/stdout "$X,$((Y + HEIGHT - 20)),300,18" | md5sum
}
new_pause() {
    now=$(trace_picture)
    [[ $now != "$shown" ]]
}
wait_pause() {
    wait_for new_pause || { echo "FAIL: no pause after $1"; exit 1; }
    shown=$now
}
printed() {
    tr -d '\r' < "$work/stdout" | tr '\n' '|'
}
cp "$root/tests/x11/steps.plk" "$work/"
start_script
wait_frame "Pelk 7.2.2" start
shown=$(trace_picture)
# focused NAME: waits until the window shows and has the keyboard focus.
focused() {
    local id
    wait_for visible "$1" && id=$(window_id "$1") && wait_for has_focus "$id"
}
xdotool key ctrl+l
focused Load || { echo "FAIL: no Load dialog with the focus"; exit 1; }
xdotool type "$work/steps.plk"
xdotool key Return
wait_frame "Pelk \[steps.plk\]"
wait_pause "loading"
# Loading pauses at the first line, which is selected: two lines down, and the breakpoint.
xdotool key Down Down ctrl+F9 ctrl+F5
wait_pause "running to the breakpoint"
expect "printed at the breakpoint" "$(printed)" "one|"
for step in 1 2 3; do
    xdotool key ctrl+F11
    wait_pause "step $step"
done
expect "printed after three steps" "$(printed)" "one|x is 2|x is 4|"
xdotool key ctrl+w
focused "Watch \(var;var;var\*;...;var\)" || { echo "FAIL: no Watch dialog with the focus"; exit 1; }
xdotool type x
xdotool key Return
wait_frame "Pelk \[steps.plk\]"
xdotool key ctrl+F5
wait_output end
xdotool key alt+x
wait_end
expect "exit status after a session" "$status" 0
expect "the watch list kept for the script" "$(cat "$work/steps.plk-wch")" x
expect "the breakpoint kept for the script" "$(od -An -tu1 "$work/steps.plk-brk" | tr -s ' \n' ' ')" " 0 0 1 0 0 0 "

# Without a display nobody could close the frame: the debugger says so and ends.
expect "the debugger without a display" "$(cd "$work" && DISPLAY=:65535 "$pelk" 2>&1; echo "status $?")" \
    "There is no display for the debugger window (the X server of DISPLAY ':65535' cannot be reached).
status 1"

# Last: the X server goes away while the frame is up. The toolkit ends the process with its own
# message and status 1, as it does for a script.
start_script
wait_frame "Pelk 7.2.2" start
kill "$XVFB_PID"
wait_end
expect "exit status when the X server goes away" "$status" 1
finish
