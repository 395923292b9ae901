# Sourced by the Xvfb tests: re-runs the calling script inside xvfb-run, makes a work directory that
# goes away with the processes the script started, and starts the loopback chat server.
#   source xvfb_session.sh "$0" "$@"      then: wait_for, fail, start_chat_server
if [ -z "${QUORVEL_INSIDE_XVFB:-}" ]; then
  export QUORVEL_INSIDE_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# A script that keeps the program's stderr in $work/stderr has it shown with the failure.
fail() {
  echo "FAIL: $*" >&2
  if [ -s "$work/stderr" ]; then sed 's/^/quorvel: /' "$work/stderr" >&2; fi
  exit 1
}

# Polls until the command succeeds; the bound only keeps a fault from hanging the test.
wait_for() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  return 1
}

# The scripted server beside this file; sets `chat_url`. It records every request in
# $work/requests.jsonl.
start_chat_server() {
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/chat_server.py" "$work/port" "$work/requests.jsonl" &
  pids+=($!)
  wait_for 100 test -s "$work/port" || fail "the chat server did not start"
  chat_url="http://127.0.0.1:$(cat "$work/port")/v1/chat/completions"
}
