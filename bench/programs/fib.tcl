proc fib {k} {
    if {$k < 2} { return $k }
    return [expr {[fib [expr {$k - 1}]] + [fib [expr {$k - 2}]]}]
}
puts [fib [expr {$argc > 0 ? [lindex $argv 0] : 24}]]
