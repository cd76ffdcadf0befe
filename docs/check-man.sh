#!/bin/sh
# Checks the manual page: it must render without a single warning, at 80
# columns and at 60; searching the page for a message it quotes must find
# it; and what it quotes from the program must still be what the program
# says.
#
#   sh docs/check-man.sh docs/tallyman.1 [path/to/tallyman]
#
# Messages: every text the page holds together with \~ between its words,
# and every tag of a .TP entry, must be found whole, with single spaces, in
# the page as man shows it at 80 columns (`man tallyman | grep -F TEXT`).
# With the executable given, the version in the page's title line must be
# the first line `tallyman --version` prints, and every program text the
# page quotes whole (within double quotes, with \~ between its words,
# "Bad\~Ratio\~...") must occur in the executable; one that the program
# builds around numbers ("is\~longer\~than\~4096\~bytes") is looked for in
# its pieces between the numbers. A text the program builds of several
# pieces marks where they join: an italic placeholder (\fIN\fP, a count or
# a name the program puts in) or \& (which shows as nothing) between two
# of its own texts, as in "Undone:\~\fIK\fP\~callers\~put\~back,..." or
# "tallyman:\~\&ignoring\~extra\~argument\~\&\(dq\fIX\fP\(dq"; each piece
# between them must occur in the executable.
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
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
errors=$work/errors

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
# sysop in a UTF-8 one; the width of a common terminal, and a narrow one.
# A missing locale would be a warning of its own, not the page's.
locales=C
if locale -a 2>/dev/null | grep -qi '^c\.utf-\?8$'; then
    locales="C C.UTF-8"
fi
if have man; then
    for locale in $locales; do
        for width in 80 60; do
            check "man --warnings -l ($locale, $width columns)" \
                env LC_ALL=$locale MANWIDTH=$width MANPAGER=cat PAGER=cat man --warnings -l "$page"
        done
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

# Messages, as a sysop searches for them. Each text is shown by man on its
# own, in no-fill mode after a mark, and must then occur whole in the page
# as man shows it at 80 columns: the same man, locale and device for both,
# so that escapes such as \- and \e come out alike.
if have man; then
    {
        grep -o '[^[:space:]"]*\\~[^[:space:]"]*' "$page"
        # The line after .TP is the entry's tag.
        awk 'tag { print; tag = 0 } /^\.TP( |$)/ { tag = 1 }' "$page"
    } >"$work/texts"
    {
        printf '.TH CHECK 1\n.SH TEXTS\n.nf\n'
        while IFS= read -r text; do
            printf 'check-man-text\n%s\n' "$text"
        done <"$work/texts"
        printf 'check-man-end\n.fi\n'
    } >"$work/texts.1"
    for locale in $locales; do
        env LC_ALL=$locale MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$page" >"$work/page.txt" 2>/dev/null
        env LC_ALL=$locale MANWIDTH=1000 MANPAGER=cat PAGER=cat man -l "$work/texts.1" 2>/dev/null |
            sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' |
            awk '/^check-man-end$/ { exit }
                 on && !/^check-man-text$/ && $0 != "" { print }
                 /^check-man-text$/ { on = 1 }' >"$work/shown"
        if [ ! -s "$work/shown" ]; then
            echo "FAIL: the page holds no message written with \\~ and no entry tag ($locale)"
            status=1
            continue
        fi
        count=0
        missing=0
        while IFS= read -r text; do
            count=$((count + 1))
            if ! grep -F -q -e "$text" "$work/page.txt"; then
                echo "FAIL: \"$text\" is not found whole at 80 columns ($locale)"
                missing=1
            fi
        done <"$work/shown"
        if [ "$missing" -eq 0 ]; then
            echo "ok: $count messages and entry tags found whole at 80 columns ($locale)"
        else
            status=1
        fi
    done
fi

if [ -n "$program" ]; then
    # .TH TALLYMAN 1 "date" "tallyman 1.0.0" "User Commands"
    page_version=$(sed -n 's/^\.TH [^"]*"[^"]*" "\([^"]*\)".*/\1/p' "$page")
    program_version=$("$program" --version | head -n 1)
    if [ "$page_version" = "$program_version" ]; then
        echo "ok: version $page_version"
    else
        echo "FAIL: the page says \"$page_version\", the program \"$program_version\""
        status=1
    fi

    # The page's escapes undone (\(dq is ", \e is \, \- is -); a join
    # (placeholder or \&) becomes the mark, which no text of the program
    # holds.
    mark=$(printf '\001')
    quoted=$(grep -o '"[^"]*\\~[^"]*"' "$page" |
        sed -e 's/^"//' -e 's/"$//' -e 's/\\~/ /g' -e 's/\\(dq/"/g' -e 's/\\e/\\/g' -e 's/\\-/-/g' \
            -e "s/\\\\fI[^\\\\]*\\\\fP/$mark/g" -e "s/\\\\&/$mark/g" | sort -u)
    if [ -z "$quoted" ]; then
        echo "FAIL: the page quotes no program text"
        status=1
    fi
    # One text per line; the program's texts hold no line breaks.
    while IFS= read -r text; do
        [ -z "$text" ] && continue
        shown=$(printf '%s\n' "$text" | sed "s/$mark/…/g")
        if grep -F -a -q -e "$text" "$program"; then
            echo "ok: \"$shown\""
            continue
        fi
        # Built around numbers or of marked pieces: every piece between
        # them must be there.
        pieces=$(printf '%s\n' "$text" | tr "$mark" '\n' | tr -s '0-9' '\n')
        found=no
        if [ "$pieces" != "$text" ]; then
            found=yes
            while IFS= read -r piece; do
                [ -z "$piece" ] && continue
                grep -F -a -q -e "$piece" "$program" || found=no
            done <<PIECES
$pieces
PIECES
        fi
        if [ "$found" = yes ]; then
            echo "ok: \"$shown\" (in its pieces)"
        else
            echo "FAIL: \"$shown\" is not a text of $program"
            status=1
        fi
    done <<EOF
$quoted
EOF
fi

exit $status
