#!/bin/sh
# Stands in for an agent program. It records how it was started in its
# working folder (argv and environment NUL-separated, the folder), then acts
# as that folder's files say: "stdin.take" copies standard input to
# "stdin", "escape_path" names a file to try to create outside the folder,
# "stderr.txt" goes to standard error, "fixture" to standard output,
# "hang" makes it wait for ever on a child of its own (its id in
# "grandchild", then "hung" created), and "exit_code" is the status to end
# with.
printf '%s\0' "$@" > argv
env -0 > env
pwd > cwd
if [ -f stdin.take ]; then cat > stdin; fi
if [ -f escape_path ]; then
  if (: > "$(cat escape_path)") 2>/dev/null; then echo written > escape_result; else echo refused > escape_result; fi
fi
if [ -f stderr.txt ]; then cat stderr.txt >&2; fi
if [ -f fixture ]; then cat fixture; fi
if [ -f hang ]; then
  sleep 100000 &
  echo $! > grandchild
  : > hung
  wait
fi
if [ -f exit_code ]; then exit "$(cat exit_code)"; fi
exit 0
