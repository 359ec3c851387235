#!/bin/bash
# A made executable names itself in its reports, and its script by the name it was packed under,
# never the temporary file it runs from; its words all reach the script, options or not.
source "$(dirname "$0")/lib.sh"
cd "$work" || exit 1
printf 'print("args %%args[size]%%: %%args[0]%%")\nerror.set(4, "packed")\n' > prog.plk
check "making" "out  err  status 0" "$pelk" -e 'pelk.make("app", "prog.plk")'
check "a report of the executable" \
    "out args 1: --help/ err Error 4 in 'error.set' (prog.plk line 2). packed/./app terminated abnormally./ status 1" \
    ./app --help
finish
