proc main {name} {
    set lines 0
    set words 0
    set f [open $name r]
    while {[gets $f line] >= 0} {
        incr lines
        set parts [split $line " "]
        incr words [llength $parts]
        foreach w $parts {
            dict incr count $w
        }
    }
    close $f
    puts "$lines $words [dict size $count] [dict get $count INFO] [dict get $count took]"
}
main [lindex $argv 0]
