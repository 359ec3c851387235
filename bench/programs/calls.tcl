proc mix {a b c} {
    return [expr {$a * 3 + $b - $c}]
}
proc main {n} {
    set total 0
    for {set i 0} {$i < $n} {incr i} {
        set r [mix $i 7 5]
        set total [expr {($total + $r) & 1048575}]
    }
    puts $total
}
main [expr {$argc > 0 ? [lindex $argv 0] : 300000}]
