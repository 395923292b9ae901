#!/usr/bin/env bash
# Installs the pinned MCP servers with npm ci, once per change of the lock file: a copy of the lock
# file that npm ci installed stays in node_modules, and while it matches nothing is downloaded.
#   tests/mcp/install_servers.sh
set -euo pipefail

readonly here=$(cd "$(dirname "$0")/servers" && pwd)
readonly stamp="$here/node_modules/.quorvel-installed-lock.json"

if cmp -s "$here/package-lock.json" "$stamp"; then
  echo "MCP test servers are up to date"
  exit 0
fi
command -v npm >/dev/null || { echo "npm is missing (scripts/install-deps.sh test installs it)" >&2; exit 1; }
echo "installing the MCP test servers with npm ci"
(cd "$here" && timeout 600 npm ci --no-audit --no-fund --loglevel=error)
cp "$here/package-lock.json" "$stamp"
