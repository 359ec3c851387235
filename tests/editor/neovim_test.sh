#!/bin/bash
# Neovim's own language client, headless, against pelk --lsp: the diagnostics of a script with a typo
# and a missing end, completion after "string.", and the jump to a function defined in an include.
#   neovim_test.sh PELK
set -u
pelk=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
export XDG_CACHE_HOME=$work/cache PELK="$pelk" WORK="$work"
printf 'function greet(who)\n  console.write("hi %%who%%")\nend\n' > "$work/lib.plk"
printf '$include(lib.plk)\nx = strng.length(abc)\nif (%%x%% > 1)\n  greet(%%x%%)\nlen = string.length(abc)\n' > "$work/main.plk"
cd "$work" || exit 1
timeout 60 nvim --headless --clean -i NONE -n -c "luafile $here/neovim_test.lua" > "$work/nvim.out" 2>&1
status=$?
if [[ $(cat "$work/result" 2>/dev/null) != ok ]]; then
    echo "Neovim (status $status):"
    cat "$work/nvim.out" "$work/result" 2>/dev/null
    exit 1
fi
