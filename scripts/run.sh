#!/usr/bin/env bash
# Builds Quorvel and opens its chat window; arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" build
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target quorvel
exec "$root/build/release/bin/quorvel" "$@"
