#!/usr/bin/env bash
# The layering check over small trees of its own: a tree that keeps the
# arrows passes; each kind of fault fails and names the file and the
# header; the exception list lets a listed include through and fails on an
# entry that no longer occurs.
#   scripts/check-layers_test.sh
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() {
  if eval "$2"; then echo "ok: $1"; else
    echo "FAILED: $1"
    sed 's/^/    /' "$work/out"
    failures=$((failures + 1))
  fi
}

# A fresh tree in $work/tree: a header per layer, each including the layer
# below as the arrows allow, a test and a test helper.
plant() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/scripts"
  cp "$root/scripts/check-layers.cmake" "$work/tree/scripts/"
  local file
  for file in base/a.hpp json/a.hpp domain/a.hpp application/a.hpp infrastructure/a.hpp \
    infrastructure/orchestrator/a.hpp backend/a.hpp desktop/a.hpp application/testing/fakes.hpp; do
    mkdir -p "$work/tree/$(dirname "$file")"
    echo '#pragma once' >"$work/tree/$file"
  done
  add json/a.hpp '#include "base/a.hpp"'
  add domain/a.hpp '#include "json/a.hpp"'
  add application/a.hpp '#include "domain/a.hpp"'
  add infrastructure/a.hpp '#include "domain/a.hpp"'
  add infrastructure/orchestrator/a.hpp '#include "application/a.hpp"'
  add backend/a.hpp '#include "infrastructure/orchestrator/a.hpp"'
  add desktop/a.hpp '#include "backend/a.hpp"'
  add application/testing/fakes.hpp '#include <gtest/gtest.h>'
  add application/a_test.cpp '#include <gtest/gtest.h>' '#include "application/testing/fakes.hpp"'
}

add() {
  local file=$work/tree/$1
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" >>"$file"
}

run() {
  cmake -DROOT="$work/tree" -P "$work/tree/scripts/check-layers.cmake" >"$work/out" 2>&1
  status=$?
}

plant
run
check "a tree that keeps the arrows passes" '((status == 0))'

# Each fault, planted alone in a fresh tree, fails the check with its text.
faults=(
  'domain/b.hpp|#include "application/a.hpp"|domain/b.hpp: includes a header its layer does not reach: application/a.hpp'
  'application/b_test.cpp|#include "infrastructure/a.hpp"|application/b_test.cpp: includes a header its layer does not reach: infrastructure/a.hpp'
  'infrastructure/b.cpp|#include "application/a.hpp"|infrastructure/b.cpp: includes a header its layer does not reach: application/a.hpp'
  'base/b.hpp|#include "json/a.hpp"|base/b.hpp: includes a header its layer does not reach: json/a.hpp'
  'application/b.hpp|#include "application/testing/fakes.hpp"|application/b.hpp: includes a test helper: application/testing/fakes.hpp'
  'backend/b.hpp|#include <gtest/gtest.h>|backend/b.hpp: uses GoogleTest outside a test or a testing/ folder'
  'desktop/main.cpp|#include "desktop/a.hpp"|desktop/main.cpp: includes a header its layer does not reach: desktop/a.hpp'
)
for fault in "${faults[@]}"; do
  IFS='|' read -r file line message <<<"$fault"
  plant
  add "$file" "$line"
  run
  check "fails: $message" '((status != 0)) && grep -qF "$message" "$work/out"'
done

plant
add infrastructure/b.cpp '#include "application/a.hpp"'
add scripts/layer-exceptions.txt '# still to move' 'infrastructure/b.cpp -> application/a.hpp'
run
check "a listed include passes" '((status == 0))'
rm "$work/tree/infrastructure/b.cpp"
run
check "a listed include that is gone fails" \
  '((status != 0)) && grep -qF "no longer occurs, remove it: infrastructure/b.cpp -> application/a.hpp" "$work/out"'

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
