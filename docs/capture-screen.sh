#!/bin/bash
# Captures the sample board's console as text, as README.md and the guide
# show it: an 80x25 tmux pane, the last frame of the walk, trailing blanks
# trimmed.
#
#   bash docs/capture-screen.sh [BUILD_DIR] > screen.txt
#   bash docs/capture-screen.sh [BUILD_DIR] error > error.txt
#
# BUILD_DIR (default: build) holds tallyman and examples/PCB. The run is
# over in a moment and then gives the terminal its own screen back, so the
# write that leaves the alternate screen is held back by strace (the
# program itself is not changed) while tmux captures the pane. "error" captures the error window instead, for the
# sample board without its users file; that window waits for a key anyway.
#
# The board is copied into /home/sysop/dosbox/c/PCB, DOSBox's drive C: in the
# guide, inside a private mount namespace with a tmpfs over /home, so that
# the screen shows that path and nothing outside the namespace is touched.
# Needs tmux, strace and unshare (util-linux).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
what=${2:-screen}

if [ "${TALLY_CAPTURE_INSIDE:-}" != 1 ]; then
    exec env TALLY_CAPTURE_INSIDE=1 unshare -rm bash "$0" "$build" "$what"
fi

mount -t tmpfs none /home
board=/home/sysop/dosbox/c/PCB
mkdir -p "$board/MAIN"
cp "$build/examples/PCB/TALLY.CFG" "$build/examples/PCB/PCBOARD.DAT" "$board/"
[ "$what" = error ] || cp "$build/examples/PCB/MAIN/USERS" "$board/MAIN/"
cp "$build/tallyman" /home/sysop/tallyman
work=$(mktemp -d)
trap 'tmux -L tally-capture kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

pane() {
    tmux -L tally-capture -f /dev/null new-session -d -x 80 -y 25 -c "$board" "$1; sleep 30"
}
capture() {
    tmux -L tally-capture capture-pane -p | sed 's/[[:space:]]*$//'
}
run="env LANG=C.UTF-8 TERM=xterm-256color"

if [ "$what" = error ]; then
    pane "$run /home/sysop/tallyman TALLY.CFG"
    sleep 1
    capture
    exit 0
fi

# Which write gives the screen back: the one to standard output that leaves
# the alternate screen (ESC [ ? 1049 l), counted among all writes (the
# report's come in between), in a first run in the same pane.
pane "$run strace -o $work/trace -e trace=write /home/sysop/tallyman TALLY.CFG"
for _ in $(seq 50); do
    grep -q '^+++ exited' "$work/trace" 2>/dev/null && break
    sleep 0.1
done
tmux -L tally-capture kill-server
writes=$(grep '^write(' "$work/trace")
nth=$(printf '%s\n' "$writes" | grep -n '^write(1, .*?1049l' | tail -1 | cut -d: -f1)

pane "$run strace -o /dev/null -e trace=write -e inject=write:delay_enter=10000000:when=$nth /home/sysop/tallyman TALLY.CFG"
sleep 2
capture
