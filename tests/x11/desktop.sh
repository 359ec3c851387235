#!/bin/bash
# Other programs' windows, synthetic input, the screen and a hot key (desktop.plk), with and without
# the openbox window manager: a Tk window (target.py) and xmessage, neither written here.
source "$(dirname "$0")/lib.sh"
touch "$work/target.out"
python3 "$root/tests/x11/target.py" > "$work/target.out" 2>&1 &
target=$!
xmessage -geometry +300+300 "close me" 2> /dev/null &
xmessage=$!
wait_for grep -q ready "$work/target.out" || { echo "FAIL: the Tk window did not start"; exit 1; }
states=
if ! xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"; then
    line=$(grep -n '^desktop.minimize' "$root/tests/x11/desktop.plk" | cut -d: -f1)
    states="Error 1 in 'desktop.minimize' (desktop.plk line $line). Minimizing and maximizing need a window manager, and none runs."
fi
start_script desktop.plk
wait_output "hot key ready"
id=$(sed -n 's/^active: \(0x[0-9a-f]*\) .*/\1/p' "$work/stdout")
expect "the found window is the Tk one" "$id" "$(printf '0x%x' "$(xdotool search --name '^Pelk target$' | head -n1)")"
# Another client cannot have the same hot key.
printf 'error.handler(off)\ndesktop.hotkey("CTRL+Alt+h", mine)\nerror.get(why)\nprint("%%why%%")\n' > "$work/taken.plk"
expect "a taken hot key" "$(cd "$work" && timeout 5 "$pelk" taken.plk 2>&1 | head -n1 | tr -d '\r')" \
    "Error 1 in 'desktop.hotkey' (taken.plk line 2). 'ctrl+alt+h': The hot key is taken: another program has grabbed it."
# The key goes to the server as a person's would, while the Tk window has the focus (as the window
# manager says; without one Tk hands it on to an inner window).
[[ -n $states ]] || expect "focus before the hot key" "$(xdotool getactivewindow getwindowname)" "Pelk target"
xdotool key ctrl+alt+h
wait_end
expect "the script's status" "$status" 0
# The keys lent to é, € and the Cyrillic letters are given back when the run ends.
expect "keys lent for the run" "$(xkbcomp -xkb "$DISPLAY" - 2> /dev/null | grep -cE 'eacute|EuroSign|Cyrillic')" 0
expected="listed: Target 'Pelk target' target
placed: 100,80 320x220
active: $id = $id
pids: $target $xmessage
pixel: 12AB34"
[[ -n $states ]] && expected+=$'\n'$states
expected+=$'\nstates done\npointer on the block\nhot key ready\nhot key: ctrl+alt+h'
expect "the script's output" "$(tr -d '\r' < "$work/stdout")" "$expected"
wait_for sh -c "! kill -0 $target 2>/dev/null" || expect "the Tk window closed" open closed
# What Tk got, each kind once (a window manager that lets a grabbed click through may fold two turns
# of the wheel into one).
expect "what the Tk window got" "$(uniq "$work/target.out")" "ready
click
middle click
wheel up
wheel down
typed: Hello, desktop! {x} café € абвгдеёжзийклмнопрстуфхцчшщъыьэюя €"
wait_for sh -c "! kill -0 $xmessage 2>/dev/null" || expect "xmessage closed" open closed
# The captured rectangle is the Tk frame's green in every pixel (a 32-bit bitmap, bottom-up BGRA).
expect "the captured rectangle" "$(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
offset, width, height, bits = struct.unpack_from("<I", data, 10)[0], *struct.unpack_from("<iiHH", data, 18)[:2], struct.unpack_from("<H", data, 28)[0]
pixels = {data[offset + 4 * i: offset + 4 * i + 3].hex() for i in range(width * abs(height))}
print(width, abs(height), bits, sorted(pixels))' "$work/block.bmp")" "8 6 32 ['34ab12']"
kill $target $xmessage 2> /dev/null

# A Wayland session without XWayland reaches no other program's window, and says so at once.
printf 'error.handler(off)\ndesktop.active()\nerror.get(why)\nprint("%%why%%")\n' > "$work/wayland.plk"
expect "on Wayland without an X server" \
    "$(cd "$work" && env -u DISPLAY WAYLAND_DISPLAY=wayland-0 timeout 5 "$pelk" wayland.plk 2>&1 | head -n1 | tr -d '\r')" \
    "Error 1 in 'desktop.active' (wayland.plk line 2). Wayland gives no program access to the desktop of others, and no X server (XWayland) is named by DISPLAY."
finish
