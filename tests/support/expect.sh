# Checks for the shell tests (sourced): expect NAME ACTUAL EXPECTED records a failed check and says
# what differed; the test ends with ((failures == 0)).
failures=0
expect() {
    if [[ $2 != "$3" ]]; then
        echo "FAIL: $1"
        echo "  got:      $2"
        echo "  expected: $3"
        failures=$((failures + 1))
    fi
}
