#!/usr/bin/env bash
# Tool calls through the MCP SDK's stdio client: 10,000 sequential calls of
# the reading tool tavro_inspect_package on a small workbook, then the same
# tool on the 100,000 x 10 bench workbook, ours beside the SDK's own server
# answering with JSZip. Prints requests per second, median and
# 99th-percentile latency and the ratio of the mean times.
#
# Usage: bench/peers/mcp_peers.sh
#   SERVER=path   tavro-server to run (default build-peers/server/tavro-server,
#                 else build/server/tavro-server)
#   WORK=dir      scratch directory (default /tmp/tavro-mcp-peers)
#   CALLS=n BIG_CALLS=n   calls per workbook (default 10000 and 200)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
server=${SERVER:-$root/build-peers/server/tavro-server}
[ -x "$server" ] || server=$root/build/server/tavro-server
exec node "$here/mcp_peers.mjs" bench "$server" "${WORK:-/tmp/tavro-mcp-peers}" "${CALLS:-10000}" "${BIG_CALLS:-200}"
