#!/bin/bash
# The tray icon (tray.plk) in trayer, a tray host no one here wrote: clicks on it with xdotool, and
# choices from its menu, reach the script. Before the host runs, the script is told there is no tray.
source "$(dirname "$0")/lib.sh"
# No status notifier host of a desktop session may take the icon: the X server's tray is the one.
unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR

printf 'error.handler(off)\ndesktop.tray("", tip)\nerror.get(why)\nprint("%%why%%")\n' > "$work/none.plk"
expect "without a tray host" "$(cd "$work" && timeout 20 "$pelk" none.plk 2> /dev/null | tr -d '\r')" \
    "Error 1 in 'desktop.tray' (none.plk line 2). There is no tray on this desktop: no program shows tray icons."

# The panel at the top left: the first icon sits at its left end, 22 x 30 from (1, 1).
trayer --edge top --align left --widthtype pixel --width 120 --height 32 > "$work/trayer.log" 2>&1 &
trayer=$!
trap 'kill $trayer 2> /dev/null; cleanup' EXIT
wait_for "$xscreen" owned _NET_SYSTEM_TRAY_S0 || { echo "FAIL: trayer did not start:"; cat "$work/trayer.log"; exit 1; }

cp "$root/examples/clock.bmp" "$work/icon.bmp"
start_script tray.plk
wait_output "tray ready"
wait_for sh -c "xdotool search --onlyvisible --classname '^pelk\$' > /dev/null" ||
    { echo "FAIL: the icon was not embedded"; exit 1; }
xdotool mousemove 12 16 click 1
wait_output "click: left"
xdotool click 2
wait_output "click: middle"
xdotool click --repeat 2 --delay 80 1
wait_output "click: double"
# The menu opens with its corner under the pointer, over the black screen below the panel; once it
# has drawn itself, a click on its first item (the rows are 22 pixels high) chooses that item.
menu_drawn() {
    [[ $("$xscreen" pixels 72,36) != 000000 ]]
}
choose() {
    xdotool mousemove 12 16 click 3
    wait_for menu_drawn || { echo "FAIL: the menu did not open"; exit 1; }
    xdotool mousemove 60 27 click 1
}
choose
wait_output "menu changed"
choose
wait_end
expect "the script's status" "$status" 0
expect "the script's output" "$(tr -d '\r' < "$work/stdout")" "tray ready
click: left
click: middle
click: left
click: double
menu: open
menu changed
menu: quit"
finish
