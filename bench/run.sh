#!/usr/bin/env bash
# Builds the benchmarks in Release and runs every one; each prints its figures, and its peer's
# figures from the same run where it has one. Never part of the test suite.
#   bench/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"

"$root/scripts/install-deps.sh" bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_BENCH=ON >/dev/null

# The npm peers (bench/peers/package.json), pinned by package-lock.json.
if [ ! -d "$root/bench/peers/node_modules" ]; then
  (cd "$root/bench/peers" && npm ci --no-audit --no-fund --loglevel=error)
fi
# The MCP servers and the reference client (tests/fixtures/mcp/servers/package.json), pinned the same way.
if [ ! -d "$root/tests/fixtures/mcp/servers/node_modules" ]; then
  (cd "$root/tests/fixtures/mcp/servers" && npm ci --no-audit --no-fund --loglevel=error)
fi

# One benchmark that fails or crashes must not hide the figures of those after it: each runs, and
# the script ends by naming every one that did not finish and exits with an error.
failed=()
run_bench() {
  local target=$1
  shift
  echo "== $target"
  if ! cmake --build "$build" --target "$target" -- -j2; then
    failed+=("$target (build)")
  else
    local status=0
    "$build/bin/$target" "$@" || status=$?
    [ "$status" -eq 0 ] || failed+=("$target (exit $status)")
  fi
  echo
}

run_bench arg_recovery_bench
run_bench sse_throughput_bench
run_bench engine_iteration_bench
run_bench request_fitting_bench
run_bench file_search_bench
run_bench process_runner_bench
run_bench system_processes_bench
run_bench pyhost_bench
run_bench screenshot_bench
run_bench web_fetch_bench
run_bench mcp_call_bench
# The first run generates a 1 GiB store in build/bench/history-bench and keeps it for later runs.
run_bench history_store_bench
run_bench branch_bench
run_bench terminal_markdown_bench

# The chat window, on Qt's offscreen platform; the cold start also on a real X server when Xvfb is there.
run_bench gui_stream_bench
run_bench gui_markdown_bench
QT_QPA_PLATFORM=offscreen run_bench gui_startup_bench
QT_QPA_PLATFORM=offscreen run_bench gui_open_conversation_bench
if command -v xvfb-run >/dev/null; then
  echo "== gui_startup_bench under Xvfb"
  xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb "$build/bin/gui_startup_bench" ||
    failed+=("gui_startup_bench under Xvfb")
  echo
fi

if [ ${#failed[@]} -gt 0 ]; then
  printf '!! benchmark failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
