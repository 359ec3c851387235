#!/bin/bash
# What a window manager does with script windows (run under openbox; wm.sh PELK DRAG_SOURCE): a click
# activates a window, which reports its focus, yet a topmost window stays above it; the desktop's
# work area leaves out a panel; a file dragged from another client onto a window that accepts drops
# reaches the script; the window menu's Always on Top becomes the window manager's state. wm.plk
# makes the windows.
source "$(dirname "$0")/lib.sh"
drag_source=$2
window_settings wm '[top]\ntopmost=1\n'
start_script wm.plk
wait_output shown
plain=$(window_id Plain)
top=$(window_id Top)

# The other client: a window to drag files from, and later a panel.
mkdir -m 0700 "$work/runtime"
XDG_RUNTIME_DIR=$work/runtime "$drag_source" "$work/dropped file.txt" &
drag_pid=$!
trap 'kill "$drag_pid" 2> /dev/null; cleanup' EXIT
wait_for sh -c 'xdotool search --onlyvisible --name "^Drag source\$" > /dev/null 2>&1' ||
    { echo "FAIL: no drag source window"; exit 1; }
source_window=$(window_id "Drag source")
xdotool windowmove --sync "$source_window" 500 300

# A click on the part of Plain that Top does not cover activates Plain: the window manager names it
# the active window and raises it above the other client's newer window, but not above the topmost
# window.
xdotool mousemove 60 80 click 1
wait_output "plain focus true"
expect_settled "the active window after a click" "$plain" xdotool getactivewindow
stacking() {
    xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //' | tr -d ',' | tr ' ' '\n' | while read -r id; do
        case $((id)) in
            "$plain") echo -n "Plain " ;;
            "$top") echo -n "Top " ;;
            "$source_window") echo -n "Source " ;;
        esac
    done
}
expect_settled "stacking, bottom first" "Source Plain Top " stacking
expect_screen "the overlap shows the topmost window" 150,120=00FF00 60,80=0000FF

# A panel along the top edge: the work area begins below it.
xprop -id "$source_window" -f _NET_WM_STRUT 32c -set _NET_WM_STRUT "0, 0, 30, 0"
reserved() {
    xprop -root _NET_WORKAREA | grep -q "= 0, 30, 800, 570"
}
wait_for reserved || { echo "FAIL: the window manager did not reserve the panel's edge"; failures=$((failures + 1)); }
xdotool windowactivate --sync "$plain" key space
wait_output "work area"
expect "the work area beside a panel" "$(grep "work area" "$work/stdout" | tr -d '\r')" "work area 0 30 800 570"

# A file dragged from the other client and dropped on Plain.
touch "$work/dropped file.txt"
window_geometry "$source_window"
xdotool mousemove --sync $((X + 20)) $((Y + 20)) mousedown 1
for point in "400 250" "200 150" "70 90" "60 80"; do
    xdotool mousemove --sync $point
    sleep 0.1
done
xdotool mouseup 1
wait_output dropped
expect "the dropped file" "$(grep dropped "$work/stdout" | tr -d '\r')" "dropped $work/dropped file.txt"

# The window menu's Always on Top: the window manager keeps Plain above other windows from then on.
xdotool mousemove 60 80 click 3
menu_shown() {
    xdotool search --onlyvisible --class pelk 2> /dev/null | grep -v -x -e "$plain" -e "$top" > /dev/null
}
wait_for menu_shown || { echo "FAIL: no window menu"; failures=$((failures + 1)); }
xdotool key Up Up Return
# The toolkit maps a window whose flags change anew, and may give it a new native window.
above() {
    plain=$(window_id Plain)
    [[ -n $plain ]] && xprop -id "$plain" _NET_WM_STATE 2> /dev/null | grep -q _NET_WM_STATE_ABOVE
}
wait_for above || { echo "FAIL: Always on Top left Plain without the window manager's state"; failures=$((failures + 1)); }

xdotool windowactivate --sync "$plain" key Escape
wait_end
expect "exit status" "$status" 0
finish
