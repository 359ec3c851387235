#!/bin/bash
# Notifications (notify.plk) through dunst, a notification server no one here wrote, on a private
# session bus: the server records what it was given, its context menu (the test's dmenu stand-in
# picks "save") invokes the action, and the script sees expiry, the action and its own close. Before
# the server starts: the failures without a server, without a bus and for a text the bus cannot carry,
# and a stop while a server that never answers keeps the script waiting.
source "$(dirname "$0")/lib.sh"
# A session bus of the test's own, with nothing to start on demand.
cat > "$work/bus.conf" << CONF
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --fork --print-pid > "$work/bus.pid" 2> "$work/bus.log" ||
    { echo "FAIL: the session bus did not start:"; cat "$work/bus.log"; exit 1; }
bus_pid=$(cat "$work/bus.pid")
trap 'kill $bus_pid ${dunst:-} 2> /dev/null; cleanup' EXIT
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus

printf 'error.handler(off)\ndesktop.notify("t", "x")\nerror.get(why)\nprint("%%why%%")\n' > "$work/alone.plk"
expect "without a notification server" "$(cd "$work" && timeout 10 "$pelk" alone.plk 2> /dev/null | tr -d '\r')" \
    "Error 1 in 'desktop.notify' (alone.plk line 2). No notification server runs on the session bus (nothing owns org.freedesktop.Notifications)."
expect "without a session bus" "$(cd "$work" && env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR timeout 10 "$pelk" alone.plk 2> /dev/null | tr -d '\r')" \
    "Error 1 in 'desktop.notify' (alone.plk line 2). There is no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)."

printf 'error.handler(off)\ndesktop.notify("caf\xe9", "x")\nerror.get(why)\nprint("%%why%%")\n' > "$work/latin1.plk"
expect "a title that is not UTF-8" "$(cd "$work" && timeout 10 "$pelk" latin1.plk 2> /dev/null | tr -d '\r')" \
    "Error 1 in 'desktop.notify' (latin1.plk line 2). A notification's texts must be UTF-8."

owned() {
    dbus-send --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.Notifications 2> /dev/null | grep -q true
}
unowned() {
    ! owned
}
# A server that takes the call and never answers: a stop request ends the script's wait at once.
dbus-test-tool black-hole --session --name=org.freedesktop.Notifications &
hole=$!
wait_for owned || { echo "FAIL: the silent server did not start"; exit 1; }
printf 'desktop.notify("t", "x")\nprint("shown")\n' > "$work/silent.plk"
(cd "$work" && exec "$pelk" silent.plk > silent.out 2> /dev/null) &
silent=$!
# Its call is on the bus well within a second, and the bus's own time-out is ten.
sleep 1
expect "waiting for a silent server" "$(kill -0 $silent 2> /dev/null && echo waiting)" waiting
kill -TERM $silent
wait $silent
expect "stopped while it waits" "$? $(tr -d '\r' < "$work/silent.out")" "130 "
kill $hole
wait $hole 2> /dev/null
wait_for unowned || { echo "FAIL: the silent server kept the name"; exit 1; }

cat > "$work/dunstrc" << CONF
[global]
    dmenu = $work/menu.sh
[record]
    summary = "*"
    script = $work/record.sh
CONF
printf '#!/bin/sh\ntee "%s/menu.txt" | grep save\n' "$work" > "$work/menu.sh"
printf '#!/bin/sh\necho "$DUNST_APP_NAME|$DUNST_SUMMARY|$DUNST_BODY|$DUNST_ICON_PATH|$DUNST_TIMEOUT" >> "%s/record.txt"\n' \
    "$work" > "$work/record.sh"
chmod +x "$work/menu.sh" "$work/record.sh"
dunst -config "$work/dunstrc" > "$work/dunst.log" 2>&1 &
dunst=$!
wait_for owned || { echo "FAIL: dunst did not start:"; cat "$work/dunst.log"; exit 1; }

cp "$root/examples/clock.bmp" "$work/icon.bmp"
start_script notify.plk
wait_output "shown"
brief=$(sed -n 's/^brief \([0-9]*\).*/\1/p' "$work/stdout")
note=$(sed -n 's/^shown \([0-9]*\).*/\1/p' "$work/stdout")
wait_for grep -q "Build done" "$work/record.txt"
dunstctl context
wait_end
expect "the script's status" "$status" 0
expect "the script's output" "$(tr -d '\r' < "$work/stdout")" "brief $brief
closed: $brief expired
shown $note
action: $note save
closed: $note closed"
expect "what the server was given" "$(cat "$work/record.txt")" "pelk|Short|gone soon||200
pelk|Build done|All 12 tests passed|$work/icon.bmp|7000"
expect "the actions the server offered" "$(cat "$work/menu.txt")" "#Save it (Build done) [$note,save]
#Open (Build done) [$note,default]"
finish
