#!/usr/bin/env bash
# What touching one header costs: for each header given, the number of
# objects that read it (and so are rebuilt after `touch`), out of every
# object of the build, from the dependencies the compiler recorded in the
# build folder (`ninja -t deps`). The build folder must have been built.
#
#   scripts/touch-cost.sh <build-dir> [header...]   (default: domain/ports/*.hpp)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: touch-cost.sh <build-dir> [header...]}" && pwd)
shift
cd "$src"
(($#)) || set -- domain/ports/*.hpp
ninja -C "$build" -t deps | awk -v src="$src/" -v headers="$*" '
  BEGIN { n = split(headers, list, " "); for (i = 1; i <= n; i++) want[src list[i]] = list[i] }
  /^[^ ].*\.o: #deps/ { total++; delete seen; next }
  /^    / { dep = $1; if (dep in want && !(dep in seen)) { seen[dep] = 1; count[want[dep]]++ } }
  END {
    for (i = 1; i <= n; i++)
      printf "%5d / %d  %5.1f %%  %s\n", count[list[i]], total, 100 * count[list[i]] / total, list[i]
  }' | sort -rn
