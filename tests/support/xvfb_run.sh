#!/bin/bash
# Runs a command on a private X server: Xvfb on a display it chooses itself, with --compositor
# xcompmgr on it, with --wm the openbox window manager (its default configuration); with --xwayland
# instead XWayland under a Wayland compositor with no screen (weston's headless back end, whose own
# window manager frames the X windows). All are stopped however the command ends. The command's status is passed on; 77 (the
# window tests' skip status, which no test gives itself) means Xvfb could not start. The command finds
# the server's process id in XVFB_PID (a test that takes the server away).
#   xvfb_run.sh [--compositor] [--wm | --xwayland] [--size WIDTHxHEIGHT] command [arguments...]
set -u
compositor=0
wm=0
xwayland=0
size=320x240
while (($#)); do
    case $1 in
        --compositor) compositor=1 ;;
        --wm) wm=1 ;;
        --xwayland) xwayland=1 ;;
        --size) size=$2; shift ;;
        *) break ;;
    esac
    shift
done
if ((!$#)); then
    echo "usage: $0 [--compositor] [--wm | --xwayland] [--size WIDTHxHEIGHT] command [arguments...]" >&2
    exit 2
fi

work=$(mktemp -d)
xvfb=
xcompmgr=
openbox=
weston=
stop() {
    [[ -n $openbox ]] && kill "$openbox" 2>/dev/null && wait "$openbox" 2>/dev/null
    [[ -n $weston ]] && kill "$weston" 2>/dev/null && wait "$weston" 2>/dev/null
    [[ -n $xcompmgr ]] && kill "$xcompmgr" 2>/dev/null && wait "$xcompmgr" 2>/dev/null
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM HUP

# Waits up to ten seconds for a condition while the process lives.
wait_for() {
    local pid=$1
    shift
    for _ in $(seq 200); do
        "$@" && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

if ((xwayland)); then
    export XDG_RUNTIME_DIR=$work/run
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    weston --no-config --backend=headless-backend.so --xwayland --socket=pelk-test --idle-time=0 \
        --width="${size%x*}" --height="${size#*x}" > "$work/weston.log" 2>&1 &
    weston=$!
    # XWayland starts at its first client; the compositor names its display once it listens.
    if ! wait_for "$weston" grep -q 'xserver listening on display' "$work/weston.log"; then
        echo "weston did not start:" >&2
        cat "$work/weston.log" >&2
        exit 1
    fi
    export DISPLAY=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weston.log")
    export WAYLAND_DISPLAY=pelk-test
    unset QT_QPA_PLATFORM
    "$@"
    exit
fi

if ! command -v Xvfb > /dev/null; then
    echo "SKIP: Xvfb is not installed" >&2
    exit 77
fi
# The server writes its display number to the descriptor once it accepts clients.
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -br -noreset 3> "$work/display" 2> "$work/xvfb.log" &
xvfb=$!
if ! wait_for "$xvfb" grep -q '^[0-9]' "$work/display"; then
    echo "SKIP: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 77
fi
export DISPLAY=:$(head -n1 "$work/display") XVFB_PID=$xvfb
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

if ((compositor)); then
    xcompmgr 2> "$work/xcompmgr.log" &
    xcompmgr=$!
    # Compositing has begun once its selection window exists.
    if ! wait_for "$xcompmgr" sh -c 'xwininfo -root -children | grep -q "\"xcompmgr\""'; then
        echo "xcompmgr did not start:" >&2
        cat "$work/xcompmgr.log" >&2
        exit 1
    fi
fi

if ((wm)); then
    # Its own directories, so that no configuration of the user's applies.
    XDG_CONFIG_HOME=$work/wm XDG_CACHE_HOME=$work/wm XDG_DATA_HOME=$work/wm \
        openbox --sm-disable > "$work/openbox.log" 2>&1 &
    openbox=$!
    # The window manager manages once it names its check window on the root.
    if ! wait_for "$openbox" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'; then
        echo "openbox did not start:" >&2
        cat "$work/openbox.log" >&2
        exit 1
    fi
fi

"$@"
