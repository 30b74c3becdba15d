#!/usr/bin/env bash
# Brings the web client's toolchain a Node.js of 20.19 or newer.
#   scripts/install-node.sh [tool folder]     (default: .tools of the project)
#
# A recent enough `node` on PATH, or one already in the tool folder, is kept
# and nothing changes. Otherwise (Debian 12 ships 18.x) Debian's nodejs and
# npm are installed when missing, and that npm brings the registry's `node`
# package (it pulls the platform's binary as a package of its own) and a
# matching npm into the tool folder. The Makefile puts its bin/ first on
# PATH. The new folder is assembled beside the tool folder and takes its
# place only once its node answers with a good version, so a failed run
# leaves nothing half-installed behind.
set -euo pipefail

need_node="20.19.0"
# The LTS line brought in, and the npm line that goes with it.
lts_node="24"
lts_npm="11"

root=$(cd "$(dirname "$0")/.." && pwd)
tools=${1:-$root/.tools}

fail() {
  echo "error: $*" >&2
  exit 1
}

recent_enough() {
  [[ $(printf '%s\n%s\n' "$need_node" "$1" | sort -V | head -n1) == "$need_node" ]]
}

# The version a node executable reports, or nothing.
version_of() {
  "$1" -p 'process.versions.node' 2>/dev/null || true
}

# The first `node` on PATH, executable or not, so that a broken one is named
# rather than passed over.
first_node_on_path() {
  local dir
  local IFS=:
  for dir in $PATH; do
    if [[ -e ${dir:-.}/node && ! -d ${dir:-.}/node ]]; then
      echo "${dir:-.}/node"
      return
    fi
  done
}

if [[ -x $tools/bin/node ]] && recent_enough "$(version_of "$tools/bin/node")"; then
  exit 0
fi

node=$(first_node_on_path)
if [[ -n $node ]]; then
  [[ -x $node ]] || fail "$node is not executable; make it executable or remove it from PATH"
  have=$(version_of "$node")
  [[ -n $have ]] || fail "$node does not run (it reports no version)"
  if recent_enough "$have"; then
    command -v npm >/dev/null 2>&1 ||
      fail "npm is not on PATH; it comes with Node.js $have (do not install Debian's npm package over it)"
    exit 0
  fi
  echo "node $have is older than $need_node: bringing Node.js $lts_node into $tools"
else
  echo "node is not on PATH: bringing Node.js $lts_node into $tools"
fi

# Debian's npm, over Debian's nodejs, fetches the newer one.
if [[ -z $node ]] || ! command -v npm >/dev/null 2>&1; then
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  echo "installing: nodejs npm"
  $sudo apt-get update -qq || fail "apt-get update failed (no network to Debian's archive?)"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nodejs npm ||
    fail "apt-get could not install Debian's nodejs and npm"
fi

parent=$(dirname "$tools")
mkdir -p "$parent" 2>/dev/null && stage=$(mktemp -d "$parent/.tools-new.XXXXXX" 2>/dev/null) ||
  fail "the tool folder $tools cannot be written"
trap 'rm -rf "$stage"' EXIT

registry=$(npm config get registry 2>/dev/null || echo "the npm registry")
if ! npm install --prefix "$stage" --no-save --no-audit --no-fund --loglevel=error \
  "node@$lts_node" "npm@$lts_npm" >&2; then
  fail "npm could not install node@$lts_node and npm@$lts_npm from $registry (no network to it?)"
fi

mkdir -p "$stage/bin"
ln -s ../node_modules/node/bin/node "$stage/bin/node"
# npm and npx run on this node whatever PATH says.
for tool in npm npx; do
  printf '#!/bin/sh\nhere=$(dirname "$(readlink -f "$0")")\nexec "$here/node" "$here/../node_modules/npm/bin/%s-cli.js" "$@"\n' \
    "$tool" >"$stage/bin/$tool"
  chmod +x "$stage/bin/$tool"
done

got=$(version_of "$stage/bin/node")
[[ -n $got ]] && recent_enough "$got" ||
  fail "the node brought from $registry reports '${got:-nothing}', not $need_node or newer"
[[ -n $("$stage/bin/npm" --version 2>/dev/null) ]] || fail "the npm brought from $registry does not run"

# The finished folder takes the old one's place in two renames.
if [[ -e $tools ]]; then
  rm -rf "$tools.old"
  mv "$tools" "$tools.old" || fail "the tool folder $tools cannot be replaced"
fi
mv "$stage" "$tools" || fail "the tool folder $tools cannot be written"
rm -rf "$tools.old"
trap - EXIT
echo "Node.js $got and npm $("$tools/bin/npm" --version) are in $tools/bin"
