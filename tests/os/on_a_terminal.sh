#!/bin/sh
# Runs a program on a pseudo-terminal of its own (script(1)), for a test
# that needs a console: Wine makes one only for a program started on a
# terminal. The program's output goes to LOG and is shown once it has
# ended (the console would draw it cell by cell); the status is its own.
# Its terminal gets no input and no end of input: script sends an end of
# input (a key press, to the console) when its own input ends, so its
# input is a FIFO that this shell holds open for writing.
#
#   on_a_terminal.sh LOG PROGRAM [ARGUMENT...]
set -u
log=$1
shift
command=
for word in "$@"; do
  command="$command '$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'"
done
fifo=$log.input
rm -f "$fifo"
mkfifo "$fifo" || exit 2
script -qec "$command >'$log' 2>&1" /dev/null <>"$fifo" >/dev/null
status=$?
rm -f "$fifo"
cat "$log"
exit $status
