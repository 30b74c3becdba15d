#!/bin/sh
# Forks a grandchild that outlives nothing it should, writes its pid to $1,
# then sleeps itself. Both hold the output pipes open.
sleep 30 &
echo $! > "$1"
exec sleep 30
