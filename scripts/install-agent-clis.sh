#!/usr/bin/env bash
# Brings the real agent programs the tests start (Claude Code, Codex,
# OpenCode and the MCP SDK, at the versions testdata/agent-clis pins) into
# .tools/agent-clis. Quick when the installed set matches the lock file.
# Where the registry cannot be reached the tests that need them skip, and
# .tools/agent-clis.unavailable says why.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pins=$root/testdata/agent-clis
tools=${1:-$root/.tools}
target=$tools/agent-clis
marker=$tools/agent-clis.unavailable

stamp=$(cat "$pins/package.json" "$pins/package-lock.json" | sha256sum | cut -d' ' -f1)
if [[ -f $target/.installed && $(cat "$target/.installed") == "$stamp" ]]; then
  exit 0
fi

mkdir -p "$tools"
staging=$(mktemp -d "$tools/agent-clis.XXXXXX")
trap 'rm -rf "$staging"' EXIT
cp "$pins/package.json" "$pins/package-lock.json" "$staging/"
# `npm ci` refuses a lock that lists platform packages the registry no
# longer serves for other systems; `install` with `--no-save` still takes
# every version and checksum from the lock and leaves it as it is.
if ! log=$(cd "$staging" && npm install --no-save --no-audit --no-fund --loglevel=error 2>&1); then
  printf 'the agent programs could not be installed from the npm registry:\n%s\n' \
    "$(tail -n 5 <<<"$log")" >"$marker"
  echo "warning: $(head -n 1 "$marker") (tests that start them will skip)" >&2
  exit 0
fi
echo "$stamp" >"$staging/.installed"
rm -rf "$target" "$marker"
mv "$staging" "$target"
trap - EXIT
echo "agent programs installed in $target"
