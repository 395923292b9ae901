#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer, coverage-guided)
# in build/fuzz and runs each on its seed corpus for the given time, one per core at a time.
#   fuzz/run.sh [seconds per target, default 600] [target ...]
#   fuzz/run.sh --build-only
# Inputs found to add coverage are kept in build/fuzz/corpus/<target>; a crash, a leak, a time-out or
# a broken property leaves its input in build/fuzz/artifacts/<target>/ and fails the run. A crash
# found becomes a file in fuzz/corpus/<target>/ beside its fix, so every later run replays it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
build_only=false
if [ "${1:-}" = --build-only ]; then
  build_only=true
  shift
fi
seconds=${1:-600}
shift || true
all_targets=(arg_recovery_fuzz strict_json_fuzz plain_json_fuzz sse_reader_fuzz delta_scan_fuzz model_reply_fuzz markdown_fuzz arithmetic_fuzz
  glob_fuzz line_search_fuzz charset_fuzz mcp_server_reply_fuzz mcp_line_reader_fuzz docx_text_fuzz)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Optimised for speed of execution, with assertions and debug information kept.
cmake -S "$root" -B "$build" -G Ninja -DQUORVEL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" "${launcher[@]}" >/dev/null
cmake --build "$build" --target "${targets[@]}"
! "$build_only" || exit 0

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One target per core at a time, each for its full time; as many as the memory holds at the RSS limit.
rss_limit_mb=2560
available_mb=$(($(awk '/^MemAvailable:/ {print $2}' /proc/meminfo) / 1024))
at_once=${QUORVEL_FUZZ_JOBS:-$(nproc)}
[ "$at_once" -le $((available_mb / rss_limit_mb)) ] || at_once=$((available_mb / rss_limit_mb))
[ "$at_once" -ge 1 ] || at_once=1

# Runs one target; its summary line and exit status land beside its log.
fuzz_target() {
  local target=$1
  local artifacts="$build/artifacts/$target"
  mkdir -p "$build/corpus/$target" "$artifacts"
  local log="$artifacts/last-run.log"
  local dictionary=()
  case "$target" in
    arg_recovery_fuzz | strict_json_fuzz | sse_reader_fuzz | delta_scan_fuzz | model_reply_fuzz | mcp_server_reply_fuzz) dictionary=(-dict="$root/fuzz/json.dict") ;;
  esac
  local status=0
  "$build/bin/$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb="$rss_limit_mb" -print_final_stats=1 \
    "${dictionary[@]}" -artifact_prefix="$artifacts/" \
    "$build/corpus/$target" "$root/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  local runs took line
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  line=$(printf '%-18s %10s runs  %6s exec/s' "$target" "${runs:-?}" \
    "$([ -n "${runs:-}" ] && [ "${took:-0}" -gt 0 ] && echo $((runs / took)) || echo '?')")
  [ "$status" -eq 0 ] || line+="  FAILED (status $status, see $log)"
  echo "$line" >"$artifacts/last-run.summary"
  echo "$status" >"$artifacts/last-run.status"
  echo "$line"
}

echo "== ${#targets[@]} targets, ${seconds} s each, $at_once at a time"
running=0
for target in "${targets[@]}"; do
  rm -f "$build/artifacts/$target/last-run.status"
  if [ "$running" -ge "$at_once" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_target "$target" &
  running=$((running + 1))
done
wait

failed=()
summary=()
for target in "${targets[@]}"; do
  artifacts="$build/artifacts/$target"
  status=$(cat "$artifacts/last-run.status" 2>/dev/null || echo "lost")
  summary+=("$(cat "$artifacts/last-run.summary" 2>/dev/null || echo "$target: no summary")")
  if [ "$status" != 0 ]; then
    failed+=("$target")
    echo "== $target (status $status), the end of its log:"
    tail -n 40 "$artifacts/last-run.log" || true
  fi
done

echo
echo "== fuzzing summary (${seconds} s per target)"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
