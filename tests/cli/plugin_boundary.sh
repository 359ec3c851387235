#!/bin/bash
# The toolkit plugin and the engine share no symbol: the plugin exports its one entry, imports nothing
# the engine defines, and the engine exports none of its own functions.
source "$(dirname "$0")/lib.sh"
plugin=$(dirname "$pelk")/libpelk_qt.so
symbols() { nm -D "$@" | awk '{print $NF}' | sed 's/@.*//' | sort -u; }

expect "what the plugin exports" "$(symbols --defined-only "$plugin" | grep -v '^_\(_bss_start\|edata\|end\)$')" \
    "PelkToolkitOpen"
expect "engine symbols the plugin imports" \
    "$(comm -12 <(symbols --undefined-only "$plugin") <(symbols --defined-only "$pelk"))" ""
expect "engine functions it exports" "$(symbols --defined-only "$pelk" | grep -c '^_ZN4pelk')" "0"
finish
