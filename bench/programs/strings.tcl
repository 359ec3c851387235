proc main {rounds} {
    set check 0
    for {set round 0} {$round < $rounds} {incr round} {
        set s ""
        for {set i 0} {$i < 1000} {incr i} {
            append s "ab,cdefg"
        }
        set p [string first "cdefg,ab,cdefh" $s]
        set t [string map {cd X} $s]
        set n [llength [split $t ","]]
        set len [string length $t]
        set check [expr {($check + $p + $n + $len) & 1048575}]
    }
    puts $check
}
main [expr {$argc > 0 ? [lindex $argv 0] : 200}]
