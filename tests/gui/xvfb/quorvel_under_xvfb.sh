#!/usr/bin/env bash
# The real quorvel window under Xvfb, driven by keystrokes: a typed message reaches a loopback
# chat-completions server, the streamed answer shows in the window (copied back out of its bubble),
# and a PNG of the screen is left in OUT_DIR. Then quitting from the menu while a turn waits on a
# silent server ends the program with status 0.
#   quorvel_under_xvfb.sh QUORVEL SCREEN_GRAB OUT_DIR
set -euo pipefail
quorvel=$(realpath "$1")
screen_grab=$(realpath "$2")
out_dir=$3
here=$(cd "$(dirname "$0")" && pwd)

source "$here/xvfb_session.sh" "$0" "$@"
start_chat_server

mkdir -p "$out_dir" "$work/cwd"
(cd "$work/cwd" && QT_QPA_PLATFORM=xcb QUORVEL_API_KEY=sk-test QUORVEL_DATA_DIR="$work/data" \
  QUORVEL_API_URL="$chat_url" QUORVEL_MODEL=loopback-model \
  exec "$quorvel" 2>"$work/stderr") &
quorvel_pid=$!
pids+=($quorvel_pid)

wait_for 150 xdotool search --onlyvisible --name '^AI Agent$' || fail "the window did not open"
window=$(xdotool search --onlyvisible --name '^AI Agent$' | head -n1)
xdotool windowfocus --sync "$window"
sleep 0.5
xdotool type --delay 30 "hello quorvel"
xdotool key Return

wait_for 150 grep -q '"stream": true' "$work/requests.jsonl" || fail "no streamed request reached the server"
grep -q '"content": "hello quorvel"' "$work/requests.jsonl" || fail "the typed message was not sent"
sleep 2

# The answer is the last bubble; the chat follows it to the bottom of the view, above the 100 px input
# strip and the lines under the answer (its actions and what it used).
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" 200 $((HEIGHT - 100 - 100)) click 1
xdotool key ctrl+a ctrl+c
sleep 0.5
"$screen_grab" "$out_dir/quorvel_xvfb.png" || fail "no screenshot"
shown=$(xclip -o -selection clipboard)
echo "$shown" | grep -q '第 15 行：来自回环服务器' || fail "the streamed answer is not shown: $shown"
echo "$shown" | grep -q '^流式回答$' || fail "the answer was not rendered as Markdown: $shown"
echo "$shown" | grep -q '\*\*' && fail "Markdown marks are still shown: $shown"
echo "ok: the typed message was sent and the streamed answer is shown ($out_dir/quorvel_xvfb.png)"

# Quitting while a turn waits on a silent server: the program aborts the turn and exits cleanly.
xdotool mousemove --window "$window" 200 $((HEIGHT - 50)) click 1
xdotool type --delay 30 "hold on"
xdotool key Return
wait_for 150 grep -q '"content": "hold on"' "$work/requests.jsonl" || fail "the held message was not sent"
xdotool mousemove --window "$window" 25 12 click 1
sleep 0.5
xdotool key Up Return
wait_for 50 bash -c "! kill -0 $quorvel_pid" || fail "quorvel did not quit within 10 s of 退出"
status=0
wait "$quorvel_pid" || status=$?
[ "$status" -eq 0 ] || fail "quorvel quit with status $status"
# An abort reaches the wait for the service, so the turn ends within the grace: no forced exit.
grep -q '强制退出' "$work/stderr" && fail "quorvel had to force its exit: $(cat "$work/stderr")"
echo "ok: quitting during a held turn exits with status 0"
