#!/bin/sh
# Stands in for the Claude CLI in asks: prints the stream-json lines of
# "fixture" in its working folder, or, when "hang" is there, records its
# process id in "pid" and never answers. When "gate" is there, the turn
# takes it, leaves "in-turn" and waits for "go" before it answers.
if [ -f hang ]; then
  echo $$ > pid
  exec sleep 600
fi
if [ -f gate ]; then
  rm -f gate
  : > in-turn
  while [ ! -f go ]; do sleep 0.05; done
  rm -f go
fi
cat fixture
