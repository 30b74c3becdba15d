#!/usr/bin/env bash
# The cost of building, as a figure to watch while records are added: the
# clean build of a target (default: the domain library and what it needs)
# on 2 jobs in the sanitized test configuration, without ccache, and its
# five slowest translation units. CPU time is reported beside wall time: it
# says less about how busy the machine was.
#
#   scripts/build-time.sh [target] [source-dir] [cmake option...]
#
# Options given replace the test configuration; `make run`'s build of the
# window, beside the whole optimised build with the benchmarks:
#   scripts/build-time.sh kavo . -DCMAKE_BUILD_TYPE=Release -DKAVO_TESTS=OFF
#   scripts/build-time.sh all . -DCMAKE_BUILD_TYPE=Release -DKAVO_TESTS=OFF -DKAVO_BENCH=ON
set -euo pipefail
target=${1:-kavo_domain}
src=$(cd "${2:-$(dirname "$0")/..}" && pwd)
options=("${@:3}")
((${#options[@]} > 0)) || options=(-DKAVO_SANITIZE=ON)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cmake -S "$src" -B "$dir" -G Ninja "${options[@]}" -DCMAKE_CXX_COMPILER_LAUNCHER= >/dev/null
start=$(date +%s.%N)
TIMEFORMAT='%U %S'
times=$( { time cmake --build "$dir" --target "$target" -j 2 >/dev/null; } 2>&1 )
end=$(date +%s.%N)
read -r user sys <<<"$times"
printf '%s: %.1f s wall, %.1f s CPU, on 2 jobs\n' "$target" "$(echo "$end - $start" | bc)" \
  "$(echo "$user + $sys" | bc)"
awk 'NR > 1 && $4 ~ /\.o$/ { printf "  %6.2f s  %s\n", ($2 - $1) / 1000, $4 }' "$dir/.ninja_log" \
  | sort -rn | head -5
