#!/usr/bin/env bash
# Builds Quorvel with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Each step says when it starts, and the run ends with the wall and CPU time of each step, so that a
# slow run shows where its time went (CPU time is what a machine with fewer cores pays in wall time).
started=$SECONDS
ticks=$(getconf CLK_TCK)
cpu_ticks() { # this shell and its finished children, user and system
  local stat
  read -r -a stat <"/proc/$$/stat"
  echo $((stat[13] + stat[14] + stat[15] + stat[16]))
}
step_name="" step_wall=0 step_cpu=0 report=()
step() {
  local now=$SECONDS cpu
  cpu=$(cpu_ticks)
  [ -z "$step_name" ] || report+=("$(printf '%-18s %6d s wall %7d s CPU' "$step_name" \
    $((now - step_wall)) $(((cpu - step_cpu) / ticks)))")
  step_name=$* step_wall=$now step_cpu=$cpu
  echo "== $* (at $((now - started)) s)"
}
echo "== $(nproc) cores"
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
printf '%s\n' "${report[@]}"
printf '%-18s %6d s wall %7d s CPU\n' total $((SECONDS - started)) $(($(cpu_ticks) / ticks))
