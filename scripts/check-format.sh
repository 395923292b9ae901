#!/usr/bin/env bash
# Fails when a tracked C++ source differs from .clang-format. The major version is pinned: another
# clang-format release formats some constructs differently and would fail a clean tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
formatter=clang-format-14
command -v "$formatter" >/dev/null || { echo "check-format: $formatter is missing" >&2; exit 2; }

cd "$root"
mapfile -d '' files < <(git ls-files -z -- \
  'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
[ ${#files[@]} -gt 0 ] || { echo "check-format: no sources found" >&2; exit 2; }

if ! "$formatter" --dry-run --Werror "${files[@]}"; then
  echo "check-format: run '$formatter -i' on the files above" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files match .clang-format"
