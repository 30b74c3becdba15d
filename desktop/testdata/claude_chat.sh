#!/bin/sh
# Stands in for Claude Code run headless as a structured session runs it:
# reads its options as Claude Code does ("-p" a flag, the prompt the one
# word left, or everything after "--"; "-h" prints the help), records its
# process id and prompt in its working folder, and prints a turn's
# stream-json lines: the session and one text block at once, the result
# once a file "release" is there. With a file "hang" there it starts a
# child of its own and never answers.
prompt=
while [ $# -gt 0 ]; do
  case "$1" in
    --) shift; prompt="$*"; break ;;
    -p | --print | --verbose) ;;
    --resume | --output-format) shift ;;
    -h | --help) echo "Usage: claude [options] [prompt]"; exit 0 ;;
    -*) echo "error: unknown option '$1'" >&2; exit 1 ;;
    *) prompt="$1" ;;
  esac
  shift
done
echo $$ > pid
printf '%s' "$prompt" > prompt
echo '{"type":"system","subtype":"init","session_id":"fake-claude-1"}'
echo '{"type":"assistant","message":{"content":[{"type":"text","text":"started"}]},"session_id":"fake-claude-1"}'
if [ -f hang ]; then
  sleep 600 &
  echo $! > child
  wait
fi
while [ ! -f release ]; do sleep 0.05; done
echo '{"type":"result","subtype":"success","is_error":false,"result":"done","session_id":"fake-claude-1"}'
