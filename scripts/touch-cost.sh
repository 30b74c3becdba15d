#!/usr/bin/env bash
# What touching one header costs: for each header given, the number of
# objects Ninja would rebuild after `touch`, out of every object of the
# build. Needs a build folder that is up to date (its dependency records
# say which sources read which header); the header's time is put back.
#
#   scripts/touch-cost.sh <build-dir> [header...]   (default: domain/ports/*.hpp)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: touch-cost.sh <build-dir> [header...]}" && pwd)
shift
cd "$src"
(($#)) || set -- domain/ports/*.hpp
if ninja -C "$build" -n | grep -q 'Building CXX object'; then
  echo "touch-cost: $build is not up to date; build it first" >&2
  exit 1
fi
total=$(ninja -C "$build" -t targets all | grep -c '\.o: CXX_COMPILER')
for header in "$@"; do
  kept=$(stat -c %y "$header")
  touch "$header"
  n=$(ninja -C "$build" -n | grep -c 'Building CXX object' || true)
  touch -d "$kept" "$header"
  printf '%5d / %d  %5.1f %%  %s\n' "$n" "$total" "$(echo "100 * $n / $total" | bc -l)" "$header"
done
