#!/bin/sh
# Stands in for an agent CLI that keeps its state in the file its one
# argument names and stops (status 1) as soon as it has tried to.
echo "state-writing agent starting"
echo state >"$1" && echo "state kept"
exit 1
