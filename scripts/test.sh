#!/usr/bin/env bash
# Builds Quorvel with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Each step says when it starts, so that a slow run shows where its time went.
started=$SECONDS
step() { echo "== $* (at $((SECONDS - started)) s)"; }
"$root/scripts/install-deps.sh" test
step format and layers
"$root/scripts/check-format.sh"
"$root/scripts/check-layers.py"
build="$root/build/test"
step sanitizer build
# A machine that keeps a compiler cache builds again only what changed, as the fuzz and package builds do.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON "${launcher[@]}" >/dev/null
cmake --build "$build"
step tidy
"$root/scripts/check-tidy.py" "$build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
step tests
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600

# Every parser of untrusted text, fuzzed for 20 seconds per target on its seed corpus (clang build).
step fuzz
"$root/fuzz/run.sh" 20

# The Release .deb, packed and checked (file list, lintian, desktop entry, AppStream metadata).
step package
"$root/scripts/package.sh"
step done
