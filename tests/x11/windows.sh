#!/bin/bash
# Script windows on an X server with a compositor: the pixels reach the server with their alpha, clicks
# on transparent pixels reach the window below, and the task-bar and topmost settings become the
# window-manager state.
source "$(dirname "$0")/lib.sh"
mkdir -p "$XDG_CONFIG_HOME/Pelk/Settings"
printf '[below]\ntaskbar=1\n[above]\ntopmost=1\n' > "$XDG_CONFIG_HOME/Pelk/Settings/layers.ini"
start_script layers.plk
wait_output shown
above=$(window_id Above)
below=$(window_id Below)

# A compositor blends by the window's alpha only when its visual has one.
expect "depth of the window" "$(xwininfo -id "$above" | sed -n 's/^ *Depth: //p')" 32
# The window's own pixels as the server holds them (premultiplied): the half-opaque red pane, the
# empty quarter, the opaque green quarter.
xwd -id "$above" -silent > "$work/above.xwd"
expect "pixels of the window" "$("$xwd_py" pixels "$work/above.xwd" 40,25 160,25 50,75 150,75 | tr '\n' ' ')" \
    "80800000 80800000 00000000 FF00FF00 "

# The window-manager states, sorted; none when the window has no such property.
state() {
    xprop -id "$1" _NET_WM_STATE | grep '=' | sed 's/.*= *//' | tr -s ', ' '\n' | sort | tr '\n' ' '
}
expect "state of a window with a taskbar button" "$(state "$below")" ""
expect "state of a topmost window without one" "$(state "$above")" \
    "_NET_WM_STATE_ABOVE _NET_WM_STATE_SKIP_PAGER _NET_WM_STATE_SKIP_TASKBAR _NET_WM_STATE_STAYS_ON_TOP "

# The empty quarter of the upper window lies over the lower one: a click there belongs to the lower
# window, which then loses its taskbar button while shown (and takes its owner's topmost flag, which
# Qt may give a new native window). A click on the green quarter is the upper
# window's and ends the run.
xdotool mousemove 160 135 click 1
wait_output "below clicked"
expect "state of a shown window that lost its taskbar button" "$(state "$(window_id Below)")" \
    "_NET_WM_STATE_ABOVE _NET_WM_STATE_SKIP_PAGER _NET_WM_STATE_SKIP_TASKBAR _NET_WM_STATE_STAYS_ON_TOP "
xdotool mousemove 260 135 click 1
wait_end
expect "exit status" "$status" 0
expect "output" "$(tr -d '\r' < "$work/stdout" | tr '\n' '|')" "shown|below clicked at 150,125|above clicked at 50,25|"
finish
