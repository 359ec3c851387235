# The INI file read by hand: Tcl's own library has no reader for it.
proc readSection {name section} {
    set values {}
    set current ""
    set f [open $name r]
    while {[gets $f line] >= 0} {
        set line [string trim $line]
        if {[regexp {^\[(.*)\]$} $line -> current]} continue
        if {$current eq $section && [regexp {^([^=;#]+)=(.*)$} $line -> key value]} {
            dict set values "{[string trim $key]}" [string trim $value]
        }
    }
    close $f
    return $values
}

proc main {ini template} {
    set values [readSection $ini letter]
    set name [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] bench-[pid].txt]
    set out [open $name w]
    set lines 0
    set total 0
    set t [open $template r]
    while {[gets $t line] >= 0} {
        set line [string map $values $line]
        puts $out $line
        incr lines
        incr total [string length $line]
    }
    close $t
    close $out
    file delete $name
    puts "[dict size $values] $lines $total"
}
main [lindex $argv 0] [lindex $argv 1]
