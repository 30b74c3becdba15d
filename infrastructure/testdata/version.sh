#!/bin/sh
# Prints a version and exits with the code given as $1 (default 0).
echo "fake-cli 1.2.3"
exit "${1:-0}"
