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
  [ -z "$step_name" ] || report+=("$(printf '%-50s %6d s wall %7d s CPU' "$step_name" \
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
# Line tables are all the sanitizers' reports need (function, file and line of every frame): -g1
# spares the compiler the types and variables. lld links the large programs in a fraction of the
# default linker's time.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld >/dev/null
cmake --build "$build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Most tests wait on servers, processes and timers, and leave cores idle. The CPU-bound steps that
# do not need the tests' results take that idle time at the lowest priority, so that they never slow
# a test: clang-tidy over every source, then the fuzz targets' build, then the Release build of the
# package. Each writes its log and exit status; whatever is left runs at full speed after the tests.
alongside="$root/build/alongside"
rm -rf "$alongside"
mkdir -p "$alongside"
(
  renice -n 19 -p "$BASHPID" >/dev/null
  run_alongside() { # name, command...
    local name=$1 status=0
    shift
    "$@" >"$alongside/$name.log" 2>&1 || status=$?
    echo "$status" >"$alongside/$name.status"
  }
  run_alongside tidy "$root/scripts/check-tidy.py" "$build"
  run_alongside fuzz-build "$root/fuzz/run.sh" --build-only
  run_alongside package-build "$root/scripts/package.sh" --build-only
) </dev/null &
alongside_pid=$!

step tests, with tidy and the fuzz and package builds alongside
tests_status=0
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 600) || tests_status=$?

step tidy and the builds, the rest after the tests
wait "$alongside_pid" || true # each status is in its file
failed=()
for name in tidy fuzz-build package-build; do
  echo "== $name"
  cat "$alongside/$name.log"
  [ "$(cat "$alongside/$name.status" 2>/dev/null)" = 0 ] || failed+=("$name")
done
[ "$tests_status" -eq 0 ] || failed=(tests "${failed[@]}")
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi

# Every parser of untrusted text, fuzzed for 20 seconds per target on its seed corpus (clang build).
step fuzz
"$root/fuzz/run.sh" 20

# The Release .deb, packed and checked (file list, lintian, desktop entry, AppStream metadata).
step package
"$root/scripts/package.sh"
step done
printf '%s\n' "${report[@]}"
printf '%-50s %6d s wall %7d s CPU\n' total $((SECONDS - started)) $(($(cpu_ticks) / ticks))
