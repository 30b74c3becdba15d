#!/bin/sh
# Stands in for the Claude CLI in asks: prints the stream-json lines of
# "fixture" in its working folder, or, when "hang" is there, records its
# process id in "pid" and never answers.
if [ -f hang ]; then
  echo $$ > pid
  exec sleep 600
fi
cat fixture
