#!/bin/bash
# The debugger as a person uses it, with the keyboard on an X server: it ends with status 0 when it
# is closed, with status 1 when there is no display, and without a crash when the X server goes away
# under it.
source "$(dirname "$0")/lib.sh"

visible() {
    xdotool search --onlyvisible --name "^$1\$" > /dev/null
}
# The frame, once the picture of the start has closed by itself, with the keyboard focus.
wait_frame() {
    wait_for visible "$1" || { echo "FAIL: no window '$1'"; exit 1; }
    wait_for sh -c '! xdotool search --onlyvisible --name "^About Pelk\$" > /dev/null' ||
        { echo "FAIL: the picture of the start stays"; exit 1; }
    frame=$(window_id "$1")
    xdotool windowfocus --sync "$frame"
}

start_script
wait_frame "Pelk 7.2.2"
xdotool key alt+x
wait_end
expect "exit status after File > Exit with nothing loaded" "$status" 0

# Without a display nobody could close the frame: the debugger says so and ends.
expect "the debugger without a display" "$(cd "$work" && DISPLAY=:65535 "$pelk" 2>&1; echo "status $?")" \
    "There is no display for the debugger window (the X server of DISPLAY ':65535' cannot be reached).
status 1"

# Last: the X server goes away while the frame is up. The toolkit ends the process with its own
# message and status 1, as it does for a script.
start_script
wait_frame "Pelk 7.2.2"
kill "$XVFB_PID"
wait_end
expect "exit status when the X server goes away" "$status" 1
finish
