#!/bin/sh
# Stands in for an agent program that ends: prints a banner with its
# process id, echoes each line it reads, and exits with status 3 on the
# line "bye".
echo "exiting-agent: ready $$"
while IFS= read -r line; do
  [ "$line" = bye ] && exit 3
  echo "exiting-agent heard: $line"
done
