proc main {n} {
    set sum 0
    for {set i 0} {$i < $n} {incr i} {
        incr sum 3
    }
    puts $sum
}
main [expr {$argc > 0 ? [lindex $argv 0] : 1000000}]
