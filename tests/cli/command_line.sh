#!/bin/bash
# The engine's own command line: the usage, the version, scripts from standard input, from -e, run by
# their #! line, saved with a byte-order mark, after --; a normal end is silent unless -v asks.
source "$(dirname "$0")/lib.sh"
mkdir "$work/caller" "$work/bin"
cd "$work/caller" || exit 1
ln -s "$pelk" "$work/bin/pelk"
args_script='d = directory.get()
print("in %d% with %args[size]%: %args[0]% %args[1]%")'
printf '%s\n' "$args_script" > "$work/args.plk"
printf '\xef\xbb\xbfprint("marked")\nerror.set(4, "on line 2")\n' > "$work/bom.plk"
printf '#!/usr/bin/env pelk\nprint("by path %%args[0]%%")\n\nerror.set(4, "on line 4")\n' > "$work/run_me"
chmod +x "$work/run_me"
printf 'print("dashed")\n' > "$work/caller/-v"
usage=$("$pelk" --help > "$work/usage" && joined "$work/usage")
expect "the usage's first line" "$(head -n1 "$work/usage")" "usage: pelk [options] [script [arguments...]]"
ran="out in $work/caller with 2: a b/ err  status 0"
ran_alone="out in $work/caller with 0: %args[0]% %args[1]%/ err  status 0"

check "--help" "out $usage err  status 0" "$pelk" --help
check "-h" "out $usage err  status 0" "$pelk" -h
check "--version" "out pelk 7.2.2/ err  status 0" "$pelk" --version
check "an unknown option" "out  err pelk: unknown option '--what'/$usage status 2" "$pelk" --what
check "-e without its text" "out  err pelk: option '-e' needs TEXT/$usage status 2" "$pelk" -e
check "no script and no display" \
    "out  err pelk: no script given and no display for the debugger/$usage status 2" "$pelk" < /dev/null
check "- reads the script from standard input" "$ran" "$pelk" - a,b < "$work/args.plk"
check "a file on standard input is the script" "$ran_alone" "$pelk" < "$work/args.plk"
expect "a pipe on standard input is the script" "$(result sh -c 'cat "$1" | "$2"' - "$work/args.plk" "$pelk")" \
    "$ran_alone"
check "-e" "$ran" "$pelk" -e "$args_script" a b
check "-e failing" "out  err Error 5 in 'error.set' (<command line> line 1). boom/<command line> terminated abnormally./ status 1" \
    "$pelk" -e 'error.set(5, "boom")'
check "a byte-order mark" "out marked/ err Error 4 in 'error.set' ($work/bom.plk line 2). on line 2/$work/bom.plk terminated abnormally./ status 1" \
    "$pelk" "$work/bom.plk"
check "a #! script run by path" "out by path x/ err Error 4 in 'error.set' ($work/run_me line 4). on line 4/$work/run_me terminated abnormally./ status 1" \
    env PATH="$work/bin:$PATH" "$work/run_me" x
check "-- ends the options" "out dashed/ err  status 0" "$pelk" -- -v
check "-v writes the end line" "out dashed/ err -v terminated normally./ status 0" "$pelk" -v -- -v
check "--verbose" "out dashed/ err -v terminated normally./ status 0" "$pelk" --verbose -- -v
finish
