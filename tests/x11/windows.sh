#!/bin/bash
# Script windows on an X server, with a compositor (windows.sh PELK composited) or without one
# (windows.sh PELK plain), with or without a window manager: what the screen shows, where clicks go,
# and the window-manager state the task-bar and topmost settings become. layers.plk draws the windows.
source "$(dirname "$0")/lib.sh"
mode=$2
window_settings layers '[below]\ntaskbar=1\n[above]\ntopmost=1\n'
start_script layers.plk
wait_output shown
above=$(window_id Above)

# The window's own pixels as the server holds them (premultiplied, with alpha): the half-opaque red
# pane, the empty quarter, the opaque green quarter.
expect "pixels of the window" "$("$xscreen" window "$above" 40,25 160,25 50,75 150,75 | tr '\n' ' ')" \
    "80800000 80800000 00000000 FF00FF00 "
# On the screen the empty quarter shows the blue window below: blended by the compositor, or cut out
# of the window's shape without one.
expect_screen "the lower window, the empty quarter, the green quarter" \
    50,50=0000FF 160,135=0000FF 260,135=00FF00
if [[ $mode == composited ]]; then
    # Half red over blue, and over the compositor's grey root.
    expect_screen "the half-opaque pane" 150,85=80007F 260,85=C04040
fi

# The window-manager states, sorted; none when the window has no such property.
state() {
    xprop -id "$1" _NET_WM_STATE | grep '=' | sed 's/.*= *//' | tr -s ', ' '\n' | grep . | sort | tr '\n' ' '
}
# A topmost window asks for both states that mean it; a window manager keeps those it knows (openbox
# the standard one), and without one the window keeps what it asked for.
topmost="_NET_WM_STATE_ABOVE _NET_WM_STATE_SKIP_PAGER _NET_WM_STATE_SKIP_TASKBAR _NET_WM_STATE_STAYS_ON_TOP "
if xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"; then
    topmost="_NET_WM_STATE_ABOVE _NET_WM_STATE_SKIP_PAGER _NET_WM_STATE_SKIP_TASKBAR "
fi
# A window manager changes the state of a shown window when asked, a little later.
expect_settled "state of a window with a taskbar button" "" state "$(window_id Below)"
expect_settled "state of a topmost window without one" "$topmost" state "$above"

# Another engine process lists the script's windows with process.enumapps: with its second parameter
# true only the engine's script windows, each with a class of its own making ("PelkGizmo_" and a
# tick), its title and the process that shows it; without it every top-level window, those included.
printf 'function app(class, title, pid)\n    print("%%title%% %%pid%% %%class%%")\n    return(1)\nend\nprocess.enumapps(app, %%args[0]%%)\n' \
    > "$work/apps.plk"
apps() {
    (cd "$work" && timeout 10 "$pelk" apps.plk "$1" | tr -d '\r' | sed 's/PelkGizmo_[0-9A-F]*$/PelkGizmo_/' | sort)
}
expect "the engine's windows" "$(apps 1)" "Above $script_pid PelkGizmo_
Below $script_pid PelkGizmo_"
expect "every window" "$(apps 0 | grep "$script_pid")" "$(apps 1)"

# The empty quarter of the upper window lies over the lower one: a click there belongs to the lower
# window, which then loses its taskbar button while shown (and takes its owner's topmost flag, which
# Qt may give a new native window). A click on the green quarter is the upper window's and ends the
# run.
xdotool mousemove 160 135 click 1
wait_output "below clicked"
expect_settled "state of a shown window that lost its taskbar button" "$topmost" state "$(window_id Below)"
xdotool mousemove 260 135 click 1
wait_end
expect "exit status" "$status" 0
expect "output" "$(tr -d '\r' < "$work/stdout" | tr '\n' '|')" "shown|below clicked at 150,125|above clicked at 50,25|"
finish
