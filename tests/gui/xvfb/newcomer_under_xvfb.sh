#!/usr/bin/env bash
# A newcomer's first minute with the real quorvel under Xvfb, driven by keystrokes: the login window
# asks for the deployment's password, the first-run dialog asks for a key (none is set) and takes a
# loopback server's URL, and then a typed message gets its streamed answer; what was typed is saved to
# config.json. The password and the key must appear in no output of the program. PNGs of each window
# are left in OUT_DIR.
#   newcomer_under_xvfb.sh QUORVEL SCREEN_GRAB OUT_DIR
set -euo pipefail
quorvel=$(realpath "$1")
screen_grab=$(realpath "$2")
out_dir=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)

source "$here/xvfb_session.sh" "$0" "$@"

password='door-7391'
key='sk-newcomer-4417'
fail() {
  echo "FAIL: $*" >&2
  sed 's/^/quorvel: /' "$work/output" >&2 2>/dev/null || true
  exit 1
}

window_named() {
  wait_for 150 xdotool search --onlyvisible --name "$1" || fail "no window named $1"
  local window
  window=$(xdotool search --onlyvisible --name "$1" | head -n1)
  xdotool windowfocus --sync "$window"
  sleep 0.5
  echo "$window"
}

start_chat_server

# A fresh install of its own, so that no config.json from an earlier run is laid over the dialog.
mkdir -p "$out_dir" "$work/install" "$work/cwd"
cp "$quorvel" "$work/install/"
cp -r "$(dirname "$quorvel")/plugins" "$work/install/"
(cd "$work/cwd" && exec env -u QUORVEL_API_KEY -u QUORVEL_API_URL -u QUORVEL_MODEL QT_QPA_PLATFORM=xcb \
  QUORVEL_DATA_DIR="$work/data" QUORVEL_LOGIN_PASSWORD="$password" "$work/install/quorvel" >"$work/output" 2>&1) &
first_start=$!
pids+=($first_start)

window_named '^Quorvel-AI秘书$' >/dev/null
xdotool type --delay 30 "wrong"
xdotool key Return
sleep 0.3
xdotool type --delay 30 "  $password "
"$screen_grab" "$out_dir/newcomer_login.png" || fail "no screenshot"
xdotool key Return

window_named '^配置 API$' >/dev/null
xdotool type --delay 30 "$key"
# Past "保存到系统钥匙串", left unticked: the key goes to config.json.
xdotool key Tab Tab ctrl+a
xdotool type --delay 10 "$chat_url"
xdotool key Tab ctrl+a
xdotool type --delay 30 "newcomer-model"
"$screen_grab" "$out_dir/newcomer_first_run.png" || fail "no screenshot"
xdotool key Return

window_named '^AI Agent$' >/dev/null
xdotool type --delay 30 "hello newcomer"
xdotool key Return

wait_for 150 grep -q '"stream": true' "$work/requests.jsonl" || fail "no streamed request reached the server"
grep -q '"content": "hello newcomer"' "$work/requests.jsonl" || fail "the typed message was not sent"
grep -q '"model": "newcomer-model"' "$work/requests.jsonl" || fail "the model typed in the dialog was not used"
sleep 2
"$screen_grab" "$out_dir/newcomer_main.png" || fail "no screenshot"
if grep -q -e "$password" -e "$key" "$work/output"; then fail "a secret reached the program's output"; fi
# What was typed is kept for the next start, readable by the owner only.
config="$work/install/config.json"
[ -e "$config" ] || fail "the first-run dialog did not save config.json"
[ "$(stat -c %a "$config")" = 600 ] || fail "config.json is not owner-only"
grep -q "\"api_key\": \"$key\"" "$config" || fail "config.json does not hold the typed key"
grep -q "\"model_name\": \"newcomer-model\"" "$config" || fail "config.json does not hold the typed model"

# The next start knows the key: no first-run dialog, straight to the chat window.
kill "$first_start"
wait "$first_start" 2>/dev/null || true
(cd "$work/cwd" && exec env -u QUORVEL_API_KEY -u QUORVEL_API_URL -u QUORVEL_MODEL -u QUORVEL_LOGIN_PASSWORD \
  QT_QPA_PLATFORM=xcb QUORVEL_DATA_DIR="$work/data" "$work/install/quorvel" >>"$work/output" 2>&1) &
pids+=($!)
window_named '^AI Agent$' >/dev/null
if xdotool search --onlyvisible --name '^配置 API$' >/dev/null 2>&1; then fail "the first-run dialog asked again"; fi
echo "ok: login, first-run dialog, a streamed turn and a start that remembers ($out_dir/newcomer_*.png)"
