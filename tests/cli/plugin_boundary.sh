#!/bin/bash
# The toolkit plugin and the engine share no symbol: the plugin exports its one entry, takes every
# symbol it imports from the libraries it names itself (Qt, xcb, the C and C++ libraries), never from
# the engine, and the engine exports none of its own functions.
source "$(dirname "$0")/lib.sh"
plugin=$(dirname "$pelk")/libpelk_qt.so
names() { awk '{print $NF}' | sed 's/@.*//' | sort -u; }

expect "what the plugin exports" \
    "$(nm -D --defined-only "$plugin" | names | grep -v '^_\(_bss_start\|edata\|end\)$')" "PelkToolkitOpen"
provided=$(ldd "$plugin" | awk '$2 == "=>" && $3 ~ /^\// {print $3}' | xargs nm -D --defined-only | names)
expect "what the plugin imports that its own libraries do not define" \
    "$(nm -D --undefined-only "$plugin" | awk '$1 == "U"' | names | comm -23 - <(echo "$provided"))" ""
expect "engine functions the engine exports" "$(nm -D --defined-only "$pelk" | grep -c ' _ZN4pelk')" "0"
finish
