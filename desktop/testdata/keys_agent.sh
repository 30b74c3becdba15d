#!/bin/sh
# Stands in for an agent CLI that reads its terminal key by key, as the
# real ones do (Escape interrupts them): prints a banner, then the hex of
# every byte it reads.
stty raw -echo
printf 'keys-agent ready\r\n'
while :; do
  key=$(dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d ' \n')
  [ -n "$key" ] || exit 0
  printf 'key:%s\r\n' "$key"
done
