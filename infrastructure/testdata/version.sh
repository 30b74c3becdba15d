#!/bin/sh
# Prints a version and exits with the code given as $1 when it is a
# number, else with 0 (as for "--version").
echo "fake-cli 1.2.3"
case "$1" in
  '' | *[!0-9]*) exit 0 ;;
  *) exit "$1" ;;
esac
