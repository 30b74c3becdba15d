#!/bin/sh
# A stand-in agent CLI. Records what it was started with into the folder
# named by FAKE_CLI_RECORD (argv one per line, the environment, the working
# folder), prints "ready", then appends every line it reads to stdin.txt
# until it is ended. With FAKE_CLI_WRITE set it first tries to create that
# file and records whether it could ("write ok" or "write refused"). With
# FAKE_CLI_EXIT set it exits once it has printed "ready".
# With FAKE_CLI_SOCKETS set (paths apart by spaces) it records for each whether
# it sees a socket there ("<path> seen" or "<path> unseen").
rec="${FAKE_CLI_RECORD:?}/$$"
mkdir -p "$rec"
for a in "$@"; do printf '%s\n' "$a"; done > "$rec/argv.txt"
env > "$rec/env.txt"
pwd > "$rec/cwd.txt"
if [ -n "$FAKE_CLI_WRITE" ]; then
  if printf x > "$FAKE_CLI_WRITE"; then echo "write ok"; else echo "write refused"; fi > "$rec/write.txt"
fi
if [ -n "$FAKE_CLI_SOCKETS" ]; then
  for s in $FAKE_CLI_SOCKETS; do
    if [ -S "$s" ]; then echo "$s seen"; else echo "$s unseen"; fi
  done > "$rec/sockets.txt"
fi
stty -echo
: > "$rec/stdin.txt"
echo ready
# FAKE_CLI_EXIT: a short agent, ended once started.
[ -n "$FAKE_CLI_EXIT" ] && exit 0
while IFS= read -r line; do printf '%s\n' "$line" >> "$rec/stdin.txt"; done
