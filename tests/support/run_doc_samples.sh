#!/bin/bash
# Runs the Pelk samples of one documentation page so that none can rot. A sample is a fenced block
# opened with ```pelk: it must compile and come out of pelk --check clean, and when the next block
# after it is an ```output block, it also runs (windows off screen) and must end normally, printing
# exactly that. A block opened with ```pelk file=NAME is a file the page's samples use (an included
# script): it is written as NAME beside them. Every fence names its language, so that a sample cannot
# hide in an untagged block.
set -u
pelk=$(realpath "$1")
page=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config TMPDIR=$work HOME=$work TZ=UTC QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY

# Cuts the page into samples/<line>.plk with samples/<line>.out (the output shown after the sample)
# and the named files into run/; prints the lines of fences without a language.
mkdir -p "$work/samples" "$work/run"
awk -v samples="$work/samples" -v run="$work/run" '
    /^ *```/ {
        match($0, /^ */)
        if (!open) {
            open = 1; indent = RLENGTH; kind = ""
            split(substr($0, indent + 4), words, " ")
            if (words[1] == "") print FNR
            if (words[1] == "pelk" && words[2] ~ /^file=/) {
                kind = "file"; file = run "/" substr(words[2], 6)
            } else if (words[1] == "pelk") {
                kind = "plk"; sample = FNR; file = samples "/" sample ".plk"
            } else if (words[1] == "output" && shown) {
                kind = "out"; file = samples "/" shown ".out"
            }
            shown = 0
            if (kind != "") printf "" > file
            next
        }
        open = 0
        if (kind != "") close(file)
        if (kind == "plk") shown = sample
        next
    }
    open && kind != "" { print substr($0, indent + 1) >> file; next }
    !open && $0 !~ /^[ \t]*$/ { shown = 0 }
' "$page" > "$work/untagged"

failed=0
where() { echo "${page#"$(dirname "$(dirname "$page")")/"} line $1:"; }
while read -r line; do
    where "$line"; echo "  a fence without a language: write \`\`\`pelk for a sample, or name what it holds"
    failed=1
done < "$work/untagged"

cd "$work/run" || exit 1
for sample in "$work"/samples/*.plk; do
    [[ -e $sample ]] || continue
    line=$(basename "$sample" .plk)
    name=sample-$line.plk
    cp "$sample" "$name"
    if ! "$pelk" --check "$name" > "$work/check" 2>&1; then
        where "$line"; sed 's/^/  /' "$work/check"; failed=1; continue
    fi
    expected=${sample%.plk}.out
    [[ -f $expected ]] || continue
    timeout 30 "$pelk" "$name" < /dev/null > "$work/stdout" 2> "$work/stderr"
    status=$?
    # print ends its lines with a carriage return and a line feed; the page shows lines.
    tr -d '\r' < "$work/stdout" > "$work/printed"
    diff -u "$expected" "$work/printed" > "$work/diff"
    same=$?
    if [[ $status != 0 || $same != 0 ]]; then
        where "$line"; echo "  exit status $status"; sed 's/^/  /' "$work/diff" "$work/stderr"; failed=1
    fi
done
exit $failed
