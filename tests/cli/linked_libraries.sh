#!/bin/bash
# The engine links only the C and C++ runtimes (and a sanitizer's, in that build): the desktop's, the
# toolkit's, sound's, the databases' and every other library are opened at their first use, so that a
# short script starts without loading them.
source "$(dirname "$0")/lib.sh"

expect "the libraries the engine links" \
    "$(readelf -d "$pelk" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v -x -E 'lib(c|m|stdc\+\+)\.so\.6|libgcc_s\.so\.1|ld-linux-x86-64\.so\.2|lib(a|ub)san\.so\.[0-9]+' | tr '\n' ' ')" ""
finish
