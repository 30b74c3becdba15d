#!/bin/sh
# Stands in for an agent CLI in a terminal: answers --version, prints a
# banner at once, then echoes each line it reads. The line "limit" makes
# it print a rate-limit notice with a reset time.
if [ "$1" = "--version" ]; then
  echo "terminal-agent 1.0"
  exit 0
fi
echo "terminal-agent ready"
while IFS= read -r line; do
  case "$line" in
    limit) echo "LIMIT REACHED reset=4102444800000" ;;
    *) echo "echo:$line" ;;
  esac
done
