# Shared by the command-line tests (sourced): a fresh directory for each test, and checks.
#   expect NAME ACTUAL EXPECTED    records a failed check; finish reports and sets the status
#   check NAME EXPECTED COMMAND... runs the command (at most ten seconds) and compares what
#                                  result prints with EXPECTED
#   result COMMAND...              runs the command and prints "out TEXT err TEXT status N", each
#                                  stream with its CRs dropped and its lines joined by /
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
pelk=$(realpath "$1")
work=$(mktemp -d)
export XDG_CONFIG_HOME=$work/config TMPDIR=$work HOME=$work TZ=UTC
unset DISPLAY WAYLAND_DISPLAY
trap 'rm -rf "$work"' EXIT
source "$root/tests/support/expect.sh"

joined() { tr -d '\r' < "$1" | tr '\n' '/'; }
result() {
    timeout 10 "$@" > "$work/out" 2> "$work/err"
    local status=$?
    echo "out $(joined "$work/out") err $(joined "$work/err") status $status"
}
check() {
    local name=$1 expected=$2
    shift 2
    expect "$name" "$(result "$@")" "$expected"
}
finish() {
    ((failures == 0))
}
