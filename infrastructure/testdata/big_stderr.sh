#!/bin/sh
# Writes 1 MiB to standard error, far more than a pipe holds, then exits 0.
head -c 1048576 /dev/zero | tr '\0' 'e' >&2
echo done
