#!/bin/sh
# Stands in for an agent CLI: waits for one line on its standard input
# (the test registers this process as the agent meanwhile), then starts
# its command as a child on the same standard streams, as an agent CLI
# starts its MCP server.
read -r go
"$@"
