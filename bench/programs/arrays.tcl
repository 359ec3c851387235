proc main {n} {
    set seed 12345
    set values {}
    for {set i 0} {$i < $n} {incr i} {
        set seed [expr {($seed * 1103 + 12345) & 1048575}]
        lappend values $seed
    }
    set values [lsort $values]
    set sum 0
    foreach v $values {
        set sum [expr {($sum + $v) & 16777215}]
    }
    puts $sum
}
main [expr {$argc > 0 ? [lindex $argv 0] : 20000}]
