#!/bin/sh
# A stand-in MCP server for the supervisor's tests.
#   fake_mcp_server.sh RECORD [ARG] [MODE]
# Appends one "start" line to RECORD (its pid, FAKE_MARK, HOME, KAVO_INHERITED,
# whether its three standard streams are pipes, and ARG), then answers
# JSON-RPC lines on standard input: initialize and tools/list; a "flood"
# request, or MODE "flood", writes 1 MiB to standard output and to standard
# error and then appends "flooded". MODE "exit" ends at once.
record=$1
pipes=no
if [ -p /dev/stdin ] && [ -p /dev/fd/1 ] && [ -p /dev/fd/2 ]; then pipes=yes; fi
echo "start pid=$$ mark=${FAKE_MARK-} home=${HOME-} inherited=${KAVO_INHERITED-} pipes=$pipes arg=${2-}" >>"$record"

flood() {
  head -c 1048576 /dev/zero | tr '\0' 'o'
  head -c 1048576 /dev/zero | tr '\0' 'e' >&2
  echo flooded >>"$record"
}

case "${3-}" in
  exit) echo exiting >>"$record"; exit 0 ;;
  flood) flood ;;
esac

while IFS= read -r line; do
  id=$(printf '%s' "$line" | sed -n 's/.*"id"[[:space:]]*:[[:space:]]*\([0-9][0-9]*\).*/\1/p')
  case "$line" in
    *'"initialize"'*)
      printf '{"jsonrpc":"2.0","id":%s,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"fake","version":"0.1.0"}}}\n' "${id:-0}" ;;
    *'"tools/list"'*)
      printf '{"jsonrpc":"2.0","id":%s,"result":{"tools":[{"name":"echo","inputSchema":{"type":"object"}}]}}\n' "${id:-0}" ;;
    *'"flood"'*) flood ;;
    *) [ -n "$id" ] && printf '{"jsonrpc":"2.0","id":%s,"error":{"code":-32601,"message":"method not found"}}\n' "$id" ;;
  esac
done
