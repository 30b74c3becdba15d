#!/bin/sh
# Stands in for a Claude-like or Codex-like agent program: records its
# arguments (one per line) and working folder there, then ends the turn
# with the final line its kind prints ("exec" first: Codex-like).
printf '%s\n' "$@" > argv
pwd > cwd
if [ "$1" = "exec" ]; then
  echo '{"type":"thread.started","thread_id":"T-1"}'
  echo '{"type":"item.completed","item":{"type":"agent_message","text":"done"}}'
else
  echo '{"type":"result","result":"done","session_id":"S-1"}'
fi
