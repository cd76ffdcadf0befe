#!/bin/sh
# Checks that the manual page and the guide name everything the program
# offers and shows: every option and switch of `tallyman --help`, and
# every message of the list window (the rules' messages, each "Left Alone
# (...)", "Level Restored (...)"), read from the program's sources. The
# guide, whose section on messages lists them all, must also hold every
# piece of text of the configuration's notes, the after-run notes, the
# command line's refusals and the run's and the undo's reasons: each string
# of words in the sources that build them.
#
#   sh docs/check-docs.sh SOURCE_DIR path/to/tallyman
#
# An option counts as named where it stands as a word of its own (`--`
# must stand alone somewhere, not only inside `--drive`); a message counts
# where its words stand in a row, across a line break too. The manual page
# is read with its escapes undone (\- is -, \~ a space, fonts dropped), so
# no man or groff is needed.
#
# Exit status: 0 everything is named in both, 1 something is missing (each
# one is named) or the input is wrong.

source_dir=$1
program=$2
if [ -z "$source_dir" ] || [ ! -d "$source_dir/src" ] || [ -z "$program" ] || [ ! -x "$program" ]; then
    echo "usage: check-docs.sh SOURCE_DIR TALLYMAN" >&2
    exit 1
fi
page=$source_dir/docs/tallyman.1
guide=$source_dir/docs/guide.md
for doc in "$page" "$guide"; do
    [ -f "$doc" ] || { echo "FAIL: $doc does not exist"; exit 1; }
done

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
status=0

# Each document as one line of text with single spaces, so that a message
# broken across lines is still found whole. The manual page's escapes are
# undone first.
sed -e 's/\\f[BIRP]//g' -e 's/\\f(..//g' -e 's/\\-/-/g' -e 's/\\~/ /g' -e 's/\\(dq/"/g' \
    -e 's/\\&//g' -e 's/\\e/\\/g' -e 's/\\ / /g' "$page" | tr -s '[:space:]' ' ' >"$work/man.txt"
tr -s '[:space:]' ' ' <"$guide" >"$work/guide.txt"

# The options and switches, as --help shows them: a word that begins with
# - or /, after a blank, a comma or a bracket ("-h, --help", "[/ADJUST").
if ! "$program" --help >"$work/help.txt"; then
    echo "FAIL: $program --help failed"
    exit 1
fi
grep -oE '(^|[[:space:],[|(])(--?[A-Za-z][A-Za-z-]*|--|/[A-Z]+)' "$work/help.txt" |
    sed 's/^[[:space:],[|(]//' | sort -u >"$work/options"
if [ "$(wc -l <"$work/options")" -lt 4 ]; then
    echo "FAIL: found only $(wc -l <"$work/options") options in $program --help"
    status=1
fi

# The list window's messages: a string of the sources made of capitalised
# words and a bracket of them ("Left Alone (Record Locked)"), or of words
# and an open bracket that a number follows ("Level Restored (").
grep -rhoE '"[A-Z][A-Za-z]*( [A-Z][A-Za-z]*)* \((([A-Z][A-Za-z]*)( [A-Z][A-Za-z]*)*\)|")' \
    "$source_dir/src" | sed 's/^"//; s/"$//' | sort -u >"$work/labels"
if [ "$(wc -l <"$work/labels")" -lt 5 ]; then
    echo "FAIL: found only $(wc -l <"$work/labels") list messages in $source_dir/src"
    status=1
fi

# The pieces of the messages: a string of at least two words, without the
# separators at its ends that join it to a name or a number, from the
# sources that build the messages (help text, which holds line breaks, and
# comments left out).
for source in config/config_notes.cpp run/left_alone.cpp run/command_line.cpp run/run.cpp \
    run/undo.cpp run/check.cpp run/run_files.cpp users/users_file.cpp users/journal.cpp \
    users/board_lock.cpp report/report_file.cpp config/board_config.cpp config/ratio_config.cpp; do
    if [ ! -f "$source_dir/src/$source" ]; then
        echo "FAIL: src/$source does not exist"
        status=1
        continue
    fi
    grep -v -e '^[[:space:]]*//' -e 'static_assert' "$source_dir/src/$source" |
        grep -oE '"([^"\\]|\\.)*"' | grep -v '\\n' |
        sed -e 's/^"//' -e 's/"$//' -e 's/\\r$//' -e 's/\\"/"/g' -e 's/\\\\/\\/g' -e 's/\\r\\n$//' |
        grep -E '[A-Za-z]+ [A-Za-z]+' |
        sed -e 's/^[][ ;:,(]*//' -e 's/[][ ;:,(]*$//'
done | tr -s ' ' | awk 'length($0) >= 6' | sort -u >"$work/pieces"
if [ "$(wc -l <"$work/pieces")" -lt 50 ]; then
    echo "FAIL: found only $(wc -l <"$work/pieces") pieces of messages in $source_dir/src"
    status=1
fi

# Whether the option stands as a word of its own in the text.
has_option() {
    escaped=$(printf '%s\n' "$1" | sed 's/[].[^$*+?(){}|\\/]/\\&/g')
    grep -qE "(^|[^A-Za-z0-9-])$escaped([^A-Za-z0-9-]|\$)" "$2"
}

for doc in man guide; do
    case $doc in
        man) name=docs/tallyman.1 ;;
        guide) name=docs/guide.md ;;
    esac
    missing=0
    while IFS= read -r option; do
        if ! has_option "$option" "$work/$doc.txt"; then
            echo "FAIL: option $option of --help is not in $name"
            missing=1
        fi
    done <"$work/options"
    while IFS= read -r label; do
        if ! grep -qF -e "$label" "$work/$doc.txt"; then
            echo "FAIL: list message \"$label\" is not in $name"
            missing=1
        fi
    done <"$work/labels"
    if [ "$missing" -eq 0 ]; then
        echo "ok: $name names all $(wc -l <"$work/options") options and $(wc -l <"$work/labels") list messages"
    else
        status=1
    fi
done

missing=0
while IFS= read -r piece; do
    if ! grep -qF -e "$piece" "$work/guide.txt"; then
        echo "FAIL: message text \"$piece\" is not in docs/guide.md"
        missing=1
    fi
done <"$work/pieces"
if [ "$missing" -eq 0 ]; then
    echo "ok: docs/guide.md holds all $(wc -l <"$work/pieces") pieces of the program's messages"
else
    status=1
fi

exit $status
