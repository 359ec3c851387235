proc main {lines} {
    set name [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] bench-[pid].txt]
    set f [open $name w]
    for {set i 0} {$i < $lines} {incr i} {
        puts $f "line $i"
    }
    close $f
    set count 0
    set total 0
    set f [open $name r]
    while {[gets $f line] >= 0} {
        incr count
        incr total [string length $line]
    }
    close $f
    file delete $name
    puts "$count $total"
}
main [expr {$argc > 0 ? [lindex $argv 0] : 200000}]
