#!/bin/sh
# Checks the manual page: it must render without a single warning, and
# what it quotes from the program must still be what the program says.
#
#   sh docs/check-man.sh docs/tallyman.1 [path/to/tallyman]
#
# With the executable given, the version in the page's title line must be
# the one `tallyman --version` prints, and every program text the page
# quotes whole (written with \~ between its words, "Bad\~Ratio\~...") must
# occur in the executable.
#
# Exit status: 0 clean, 1 a warning or a mismatch, 77 neither man nor groff
# is installed (the test is then skipped).

page=$1
program=$2
if [ -z "$page" ] || [ ! -f "$page" ]; then
    echo "usage: check-man.sh PAGE [TALLYMAN]" >&2
    exit 1
fi

have() { command -v "$1" >/dev/null 2>&1; }

if ! have man && ! have groff; then
    echo "neither man nor groff is installed: not checked"
    exit 77
fi

status=0
errors=$(mktemp) || exit 1
trap 'rm -f "$errors"' EXIT

# Runs a renderer; anything it writes on standard error is a warning.
check() {
    what=$1
    shift
    if ! "$@" >/dev/null 2>"$errors" || [ -s "$errors" ]; then
        echo "FAIL: $what"
        cat "$errors"
        status=1
    else
        echo "ok: $what"
    fi
}

# Both the terminal devices, since CI runs in the C locale (ASCII) and a
# sysop in a UTF-8 one; the width of a common terminal.
# A missing locale would be a warning of its own, not the page's.
locales=C
if locale -a 2>/dev/null | grep -qi '^c\.utf-\?8$'; then
    locales="C C.UTF-8"
fi
if have man; then
    for locale in $locales; do
        check "man --warnings -l ($locale)" \
            env LC_ALL=$locale MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l "$page"
    done
fi
if have groff; then
    for device in utf8 ascii; do
        check "groff -man -ww -z -T$device" groff -man -ww -z -T"$device" "$page"
    done
    # The default device needs the full groff, not only groff-base.
    if groff -z -Tps </dev/null >/dev/null 2>&1; then
        check "groff -man -ww -z" groff -man -ww -z "$page"
    fi
fi
# The NAME section must be one that whatis and apropos can index.
if have lexgrog; then
    check "lexgrog (NAME section)" lexgrog "$page"
fi

if [ -n "$program" ]; then
    # .TH TALLYMAN 1 "date" "tallyman 1.0.0" "User Commands"
    page_version=$(sed -n 's/^\.TH [^"]*"[^"]*" "\([^"]*\)".*/\1/p' "$page")
    program_version=$("$program" --version)
    if [ "$page_version" = "$program_version" ]; then
        echo "ok: version $page_version"
    else
        echo "FAIL: the page says \"$page_version\", the program \"$program_version\""
        status=1
    fi

    quoted=$(grep -o '"[^"]*\\~[^"]*"' "$page" | sed -e 's/^"//' -e 's/"$//' -e 's/\\~/ /g' | sort -u)
    if [ -z "$quoted" ]; then
        echo "FAIL: the page quotes no program text"
        status=1
    fi
    # One text per line; the program's texts hold no line breaks.
    while IFS= read -r text; do
        [ -z "$text" ] && continue
        if grep -F -a -q -e "$text" "$program"; then
            echo "ok: \"$text\""
        else
            echo "FAIL: \"$text\" is not a text of $program"
            status=1
        fi
    done <<EOF
$quoted
EOF
fi

exit $status
