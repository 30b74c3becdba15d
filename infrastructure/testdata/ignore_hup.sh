#!/bin/sh
# Ignores the hang-up signal, so only a forced kill ends it.
trap '' HUP
echo ready
while :; do sleep 1; done
