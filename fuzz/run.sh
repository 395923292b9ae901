#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer, coverage-guided)
# in build/fuzz and runs each on its seed corpus for the given time, one after the other.
#   fuzz/run.sh [seconds per target, default 600] [target ...]
# Inputs found to add coverage are kept in build/fuzz/corpus/<target>; a crash, a leak, a time-out or
# a broken property leaves its input in build/fuzz/artifacts/<target>/ and fails the run. A crash
# found becomes a file in fuzz/corpus/<target>/ beside its fix, so every later run replays it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
seconds=${1:-600}
shift || true
all_targets=(arg_recovery_fuzz strict_json_fuzz sse_reader_fuzz delta_scan_fuzz model_reply_fuzz markdown_fuzz arithmetic_fuzz
  glob_fuzz line_search_fuzz charset_fuzz mcp_server_reply_fuzz mcp_line_reader_fuzz docx_text_fuzz)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Optimised for speed of execution, with assertions and debug information kept.
cmake -S "$root" -B "$build" -G Ninja -DQUORVEL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" "${launcher[@]}" >/dev/null
cmake --build "$build" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
summary=()
for target in "${targets[@]}"; do
  echo "== $target: ${seconds} s"
  mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
  log="$build/artifacts/$target/last-run.log"
  dictionary=()
  case "$target" in
    arg_recovery_fuzz | strict_json_fuzz | sse_reader_fuzz | delta_scan_fuzz | model_reply_fuzz | mcp_server_reply_fuzz) dictionary=(-dict="$root/fuzz/json.dict") ;;
  esac
  status=0
  "$build/bin/$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
    "${dictionary[@]}" -artifact_prefix="$build/artifacts/$target/" \
    "$build/corpus/$target" "$root/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  line=$(printf '%-18s %10s runs  %6s exec/s' "$target" "${runs:-?}" \
    "$([ -n "${runs:-}" ] && [ "${took:-0}" -gt 0 ] && echo $((runs / took)) || echo '?')")
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    line+="  FAILED (status $status, see $log)"
    tail -n 40 "$log"
  fi
  summary+=("$line")
  echo "$line"
done

echo
echo "== fuzzing summary (${seconds} s per target)"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
