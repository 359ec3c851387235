#!/bin/bash
# The input dialogs answered by keys alone, as a person types them: the control has the focus when a
# dialog opens, so no Tab is needed, and the answers are exact. dialogs.plk asks them in turn.
source "$(dirname "$0")/lib.sh"
last=
# answer CAPTION TEXT [KEY...]: once a new dialog with that caption shows, types the text, then the keys
answer() {
    local caption=$1 text=$2 id
    shift 2
    shown() {
        id=$(xdotool search --onlyvisible --name "^$caption\$" 2> /dev/null | head -n1)
        [[ -n $id && $id != "$last" ]]
    }
    wait_for shown || { echo "FAIL: no dialog '$caption'"; cat "$work/stdout" "$work/stderr"; exit 1; }
    last=$id
    wait_for has_focus "$id" || { echo "FAIL: dialog '$caption' without the focus"; exit 1; }
    if [[ -n $text ]]; then xdotool type --delay 10 "$text"; fi
    if (($#)); then xdotool key --delay 10 "$@"; fi
}
touch "$work/present.txt" "$work/other.txt"
start_script dialogs.plk
answer String "hello world" Return
answer List "" Down Down Return
answer Slider "" Home Right Right Right Return
answer Combo "first entry" Return
answer Dropdown "" Down Return
answer "Yes or No" y
answer "Yes or No" n
answer Message "" Return
answer Open "present.txt" Return
answer Open '"other.txt" "present.txt"' Return
answer "Save As" "new.txt" Return
wait_end
expect "exit status" "$status" 0
expect "answers" "$(tr -d '\r' < "$work/stdout" | tr '\n' '|')" \
    "string 1 [hello world]|list 1 2|slider 1 3|combo 1 [first entry]|dropdown 1 1|ask 1 0|messagebox cancel|openfile $work/present.txt|openfiles 2 $work/other.txt $work/present.txt|savefile $work/new.txt|"

# A display whose server cannot be reached is no display: the dialog fails at once with error 6,
# where the toolkit would abort the process.
printf 'error.handler(off)\nask("text")\nc = error.get(text)\nprint("%%c%% %%text%%")\n' > "$work/ask.plk"
expect "a dialog on a display that cannot be reached" "$(cd "$work" && DISPLAY=:65535 "$pelk" ask.plk 2> /dev/null | tr -d "\r")" \
    "6 Error 6 in 'ask' (ask.plk line 2). There is no display for the dialog (the X server of DISPLAY ':65535' cannot be reached)."
finish
