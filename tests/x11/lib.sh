# Shared by the window tests on a real X server (sourced; run under tests/support/xvfb_run.sh).
#   start_script SCRIPT [args...]  runs pelk SCRIPT in the background from a fresh directory; without
#                                  a script, the debugger
#   wait_output TEXT               waits until the script printed a line holding TEXT
#   expect NAME ACTUAL EXPECTED    records a failed check; finish reports and sets the status
#   expect_settled NAME EXPECTED COMMAND...  the same once the command's output settles
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
pelk=$(realpath "$1")
xscreen=$root/tools/xscreen.py
work=$(mktemp -d)
export XDG_CONFIG_HOME=$work/config TMPDIR=$work HOME=$work TZ=UTC
failures=0
script_pid=
cleanup() {
    [[ -n $script_pid ]] && kill "$script_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

start_script() {
    if (($#)); then cp "$root/tests/x11/$1" "$work/"; fi
    (cd "$work" && exec "$pelk" "$@" > "$work/stdout" 2> "$work/stderr") &
    script_pid=$!
}

# window_settings SCRIPT TEXT: the settings file the script's windows read (its INI text).
window_settings() {
    mkdir -p "$XDG_CONFIG_HOME/Pelk/Settings"
    printf '%b' "$2" > "$XDG_CONFIG_HOME/Pelk/Settings/$1.ini"
}

# Bounded waits: generous, since a loaded machine starts Qt slowly (a window manager adds to it); a
# wait that holds returns at once.
wait_for() {
    local end=$((SECONDS + 45))
    while ((SECONDS < end)); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}
wait_output() {
    wait_for grep -q "$1" "$work/stdout" || {
        echo "FAIL: no '$1' in the script's output:"
        cat "$work/stdout" "$work/stderr"
        exit 1
    }
}
wait_end() {
    wait_for sh -c "! kill -0 $script_pid 2>/dev/null" || {
        echo "FAIL: the script did not end"
        exit 1
    }
    wait "$script_pid"
    status=$?
    script_pid=
}
window_id() {
    xdotool search --name "^$1\$" 2> /dev/null | head -n1
}
# has_focus ID: the window has the keyboard focus, so keys typed now reach it (a dialog is mapped
# a little before it gets the focus; what is typed meanwhile goes elsewhere).
has_focus() {
    [[ $(xdotool getwindowfocus 2> /dev/null) == "$1" ]]
}
# window_geometry ID: the window's place on the screen in X, Y, WIDTH and HEIGHT, as the server has it
# (xdotool's is off by the decoration under a window manager).
window_geometry() {
    local info
    info=$(xwininfo -id "$1")
    X=$(sed -n 's/.*Absolute upper-left X: *//p' <<< "$info")
    Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<< "$info")
    WIDTH=$(sed -n 's/.*Width: *//p' <<< "$info")
    HEIGHT=$(sed -n 's/.*Height: *//p' <<< "$info")
}

expect() {
    if [[ $2 != "$3" ]]; then
        echo "FAIL: $1: got '$2', expected '$3'"
        failures=$((failures + 1))
    fi
}
# expect_settled NAME EXPECTED COMMAND...: as expect, for what a window manager sets a little later:
# the command's output once it matches, or when the wait ends.
expect_settled() {
    local name=$1 wanted=$2
    shift 2
    settled() { [[ $("$@") == "$wanted" ]]; }
    wait_for settled "$@"
    expect "$name" "$("$@")" "$wanted"
}
# expect_screen NAME X,Y=RRGGBB...: the screen shows those colours, each channel within 3, once the
# picture settles (a compositor paints a little after a change).
expect_screen() {
    local name=$1
    shift
    local points=("${@%%=*}") colours=("${@##*=}")
    close_to() {
        local got i c d
        got=($("$xscreen" pixels "${points[@]}")) || return 1
        ((${#got[@]} == ${#points[@]})) || return 1
        for i in "${!points[@]}"; do
            for c in 0 2 4; do
                d=$((16#${got[i]:c:2} - 16#${colours[i]:c:2}))
                ((d >= -3 && d <= 3)) || return 1
            done
        done
    }
    if ! wait_for close_to; then
        echo "FAIL: $name: got $("$xscreen" pixels "${points[@]}" | tr '\n' ' ')at ${points[*]}, expected ${colours[*]}"
        failures=$((failures + 1))
    fi
}

finish() {
    if ((failures)); then
        if [[ -f $work/stdout ]]; then
            echo "--- the script's output:"
            cat "$work/stdout" "$work/stderr"
        fi
        exit 1
    fi
    exit 0
}
