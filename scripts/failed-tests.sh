#!/usr/bin/env bash
# What failed in the last ctest run of a build, in short: a long run's
# output is read from its end, where this lands, and a failure in the
# middle of a shard's output is easily cut from what is shown.
set -uo pipefail
log="${1:-build/test}/Testing/Temporary/LastTest.log"
[ -r "$log" ] || exit 0
echo "---- what failed (from $log) ----"
# Failed, or started and never ended (a crash, a hang killed by ctest).
awk '/^\[ RUN      \] /{run[$4]=1} /^\[       OK \] |^\[  FAILED  \] |^\[  SKIPPED \] /{done[$4]=1}
     END{for (t in run) if (!(t in done)) print "never ended: " t}' "$log"
grep -E '^\[  FAILED  \] [^ ]+\.[^ ]+ \(' "$log" | sort -u
grep -nE ': Failure$|ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:' "$log" -A 14 |
  cut -c1-400 | head -n 300
