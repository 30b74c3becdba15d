#!/usr/bin/env bash
# The Node.js branch of the set-up over a stub `node` on PATH and a
# temporary tool folder: a recent node is kept, an old one (18.x, as
# Debian 12 ships) gets a current one in the tool folder, and each kind of
# bad input names itself, fails and leaves nothing behind.
#   scripts/install-node_test.sh
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
script=$root/scripts/install-node.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
real_node=$(command -v node)
failures=0

check() {
  if eval "$2"; then echo "ok: $1"; else
    echo "FAILED: $1"
    failures=$((failures + 1))
  fi
}

# A node that reports `$1` as its version and runs everything else on the
# real one, as a packaged node of that version would run npm.
stub_node() {
  local dir=$work/stub-$1
  mkdir -p "$dir"
  printf '#!/bin/sh\nif [ "$1" = -p ] || [ "$1" = --version ]; then echo %s; exit 0; fi\nexec %s "$@"\n' \
    "$1" "$real_node" >"$dir/node"
  chmod +x "$dir/node"
  echo "$dir"
}

# Runs the script with `$1` first on PATH and tool folder `$2`; its output
# lands in $work/out, its exit status in $status.
run() {
  PATH="$1:$PATH" bash "$script" "$2" >"$work/out" 2>&1
  status=$?
}

left_behind() { ls -A "$(dirname "$1")" | grep -c '^\.tools-new\.' || true; }

# A recent node: nothing changes.
run "$(stub_node 22.3.0)" "$work/recent/.tools"
check "a recent node is kept (exit $status)" '[[ $status -eq 0 && ! -e $work/recent ]]'

# Bad input, each named; no tool folder and no half-made one.
mkdir -p "$work/broken" && printf '#!/bin/sh\necho 22.0.0\n' >"$work/broken/node"
chmod -x "$work/broken/node"
run "$work/broken" "$work/t1/.tools"
check "a node that is not executable is named ($(tail -1 "$work/out"))" \
  '[[ $status -ne 0 ]] && grep -q "broken/node is not executable" "$work/out" && [[ ! -e $work/t1 ]]'

touch "$work/a-file"
run "$(stub_node 18.19.1)" "$work/a-file/.tools"
check "a tool folder that cannot be written is named ($(tail -1 "$work/out"))" \
  '[[ $status -ne 0 ]] && grep -q "a-file/.tools cannot be written" "$work/out"'

mkdir -p "$work/offline" "$work/empty-cache"
npm_config_registry=http://127.0.0.1:9/ npm_config_fetch_retries=0 npm_config_cache=$work/empty-cache \
  run "$(stub_node 18.19.1)" "$work/offline/.tools"
check "no network to the registry is said ($(tail -1 "$work/out"))" \
  '[[ $status -ne 0 ]] && grep -q "no network" "$work/out" && [[ ! -e $work/offline/.tools && $(left_behind "$work/offline/.tools") -eq 0 ]]'

# An old node: a current one in the tool folder, with its npm.
tools=$work/project/.tools
old=$(stub_node 18.19.1)
run "$old" "$tools"
cat "$work/out"
got=$("$tools/bin/node" -p 'process.versions.node' 2>/dev/null)
check "an old node brings Node.js $got into the tool folder" \
  '[[ $status -eq 0 && -n $got && $(printf "20.19.0\n%s\n" "$got" | sort -V | head -n1) == 20.19.0 ]]'
check "its npm runs on it ($("$tools/bin/npm" --version 2>&1))" \
  '[[ $(PATH=$old:$PATH "$tools/bin/npm" exec -- node -p process.versions.node 2>/dev/null) == "$got" ]]'
check "nothing is left beside it" '[[ $(left_behind "$tools") -eq 0 && ! -e $tools.old ]]'

# Once there, the tool folder's node is kept as it is.
touch "$tools/marker"
run "$old" "$tools"
check "a second run changes nothing" '[[ $status -eq 0 && -e $tools/marker ]]'

# The web client builds with it, as the Makefile runs it.
if [[ -d $root/frontend/node_modules ]]; then
  (cd "$root/frontend" && PATH="$tools/bin:$old:$PATH" npm exec -- vite build --outDir "$work/dist" --emptyOutDir) \
    >"$work/out" 2>&1
  status=$?
  [[ $status -eq 0 ]] || cat "$work/out"
  check "the web client builds on it" '[[ $status -eq 0 && -f $work/dist/index.html ]]'
else
  echo "FAILED: frontend/node_modules is missing (make frontend-deps installs it)"
  failures=$((failures + 1))
fi

[[ $failures -eq 0 ]]
