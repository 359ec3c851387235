#!/bin/bash
# Other programs' windows under a Wayland compositor through XWayland (xwayland.plk): a Tk window
# (target.py) and xmessage, neither written here.
source "$(dirname "$0")/lib.sh"
touch "$work/target.out"
python3 "$root/tests/x11/target.py" > "$work/target.out" 2>&1 &
target=$!
xmessage "close me" 2> /dev/null &
xmessage=$!
wait_for grep -q ready "$work/target.out" || { echo "FAIL: the Tk window did not start"; exit 1; }
start_script xwayland.plk
wait_end
expect "the script's status" "$status" 0
expect "the script's output" "$(tr -d '\r' < "$work/stdout")" "listed: Target 'Pelk target' target 300x200
pid: $target"
wait_for sh -c "! kill -0 $xmessage 2>/dev/null" || expect "xmessage closed" open closed
wait_for sh -c "! kill -0 $target 2>/dev/null" || expect "the Tk window closed" open closed
expect "what the Tk window got" "$(cat "$work/target.out")" "ready
typed: "
kill $target $xmessage 2> /dev/null
finish
