#!/usr/bin/env bash
# How long CI's path takes from cold on a two-core machine, as a figure to
# compare two commits by: a fresh clone of the commit, pinned to two CPUs,
# without ccache, through the steps of `make test`, each stage's wall and
# CPU (user + system) time, then the slowest translation units, tests and
# test cases. CPU time says less about how busy the machine was; run
# "before" and "after" one after the other on the same machine.
#
#   scripts/build-time.sh [<commit>]
#       the whole path for <commit> (default HEAD)
#   scripts/build-time.sh --target <target> [<commit>] [<cmake option>...]
#       only the clean build of one target and what it needs; options
#       replace the test configuration (-DKAVO_SANITIZE=ON), e.g.
#       scripts/build-time.sh --target kavo_domain_tests main -DKAVO_SANITIZE=ON -DKAVO_UNITY=ON
#
# BUILD_TIME_CPUS picks the two CPUs (default 0,1); BUILD_TIME_DIR the
# folder the clone goes under (default $TMPDIR or /tmp). The clone is
# removed afterwards unless a stage failed.
set -euo pipefail

cpus=${BUILD_TIME_CPUS:-0,1}
if [[ ${KAVO_BUILD_TIME_PINNED:-} != "$cpus" ]]; then
  # Everything below, `nproc` included, sees only these CPUs, so make and
  # ctest choose 2 jobs as they would on a two-core machine.
  KAVO_BUILD_TIME_PINNED=$cpus exec taskset -c "$cpus" bash "$0" "$@"
fi

target=""
if [[ ${1:-} == --target ]]; then
  target=${2:?"--target needs a target name"}
  shift 2
fi
ref=${1:-HEAD}
options=("${@:2}")
((${#options[@]} > 0)) || options=(-DKAVO_SANITIZE=ON)

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse --verify --quiet "$ref^{commit}") || {
  echo "build-time: no commit named '$ref' in $repo" >&2
  exit 2
}

work=$(mktemp -d "${BUILD_TIME_DIR:-${TMPDIR:-/tmp}}/kavo-build-time.XXXXXX")
keep=0
trap '((keep)) || rm -rf "$work"' EXIT
src=$work/src
logs=$work/logs
mkdir -p "$logs"
git clone --quiet --no-checkout "$repo" "$src"
git -C "$src" checkout --quiet --detach "$commit"
# The compiler launcher stays as the project sets it; ccache then only
# passes each compilation through.
export CCACHE_DISABLE=1

echo "$(git -C "$src" log -1 --format='%h %s' | cut -c1-100)"
echo "cold, on CPUs $cpus ($(nproc) jobs), without ccache, in $src"
printf '%-16s %9s %9s\n' stage "wall s" "CPU s"

total_wall=0
total_cpu=0
failed=()
# stage <label> <log name> <command...>: runs the command with its output
# in the log and prints its times; returns the command's status.
stage() {
  local label=$1 log=$logs/$2.log times status=0 wall user sys
  shift 2
  times=$( { TIMEFORMAT='%R %U %S'; time "$@" >"$log" 2>&1; } 2>&1) || status=$?
  read -r wall user sys <<<"$(tail -1 <<<"$times")"
  local cpu
  cpu=$(echo "$user + $sys" | bc)
  total_wall=$(echo "$total_wall + $wall" | bc)
  total_cpu=$(echo "$total_cpu + $cpu" | bc)
  printf '%-16s %9.1f %9.1f%s\n' "$label" "$wall" "$cpu" "$( ((status == 0)) || echo "  FAILED, see $log")"
  if ((status != 0)); then
    failed+=("$label")
    keep=1
  fi
  return "$status"
}

# The slowest compilations of the build in <dir> (relative to the sources,
# the current folder), with the sources of each batch of a unity build.
slowest_units() {
  local dir=$1
  echo "15 slowest translation units (s):"
  awk 'NR > 1 && $4 ~ /\.o$/ { printf "%.2f %s\n", ($2 - $1) / 1000, $4 }' "$dir/.ninja_log" |
    sort -rn | head -15 | while read -r secs object; do
      local name unity=$dir/${object%.o}
      if [[ $object == */Unity/* && -f $unity ]]; then
        name="$(sed -E 's|.*CMakeFiles/(.*)\.dir/Unity/unity_([0-9]+)_cxx\.cxx\.o$|\1 batch \2|' <<<"$object"):"
        name+=" $(sed -n 's|^#include "\(.*\)"$|\1|p' "$unity" | sed "s|^$PWD/||" | paste -sd' ')"
      else
        name=${object/CMakeFiles\/*.dir\//}
        name=${name%.o}
      fi
      printf '  %7.2f  %s\n' "$secs" "$name"
    done
}

cd "$src"
if [[ -n $target ]]; then
  cmake -S . -B build/time -G Ninja "${options[@]}" >"$logs/configure.log" 2>&1 || {
    keep=1
    echo "configure failed, see $logs/configure.log" >&2
    exit 1
  }
  stage "$target" build cmake --build build/time --target "$target" -j "$(nproc)" || exit 1
  slowest_units build/time
  exit 0
fi

# The stages of `make test`, one at a time. `make test` builds from batches
# of sources (UNITY=ON); on a commit without that switch it does nothing.
window_tests='^kavo_[a-z]+_e2e$'
stage deps deps ./scripts/install-deps.sh || exit 1
stage "client install" client-install make frontend-deps || exit 1
if grep -q '^test-checks:' Makefile; then
  # The client's checks run beside the C++ build, as in `make test`.
  stage "checks + C++" checks-and-build make test-checks UNITY=ON || exit 1
else
  stage "client checks" client-checks make frontend-test || exit 1
  stage "C++ build" cpp-build make build-test UNITY=ON || exit 1
fi
stage ctest ctest ctest --test-dir build/test --output-on-failure -j "$(nproc)" -E "$window_tests" || true
cp build/test/Testing/Temporary/LastTest.log "$logs/ctest-cases.log" 2>/dev/null || true
stage "window tests" window-tests ctest --test-dir build/test --output-on-failure -j "$(nproc)" -R "$window_tests" || true
printf '%-16s %9.1f %9.1f\n' total "$total_wall" "$total_cpu"

echo
slowest_units build/test
echo "15 slowest tests (s):"
cat "$logs/ctest.log" "$logs/window-tests.log" |
  sed -nE 's/.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/p' | sort -rn | head -15 |
  awk '{ printf "  %7.2f  %s\n", $1, $2 }'
echo "15 slowest test cases (s):"
sed -nE 's/^\[ +OK \] ([^ ]+) \(([0-9]+) ms\)$/\2 \1/p' "$logs/ctest-cases.log" | sort -rn | head -15 |
  awk '{ printf "  %7.2f  %s\n", $1 / 1000, $2 }'

if ((${#failed[@]} > 0)); then
  echo "failed: ${failed[*]}; the logs are in $logs" >&2
  exit 1
fi
