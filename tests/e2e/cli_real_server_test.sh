#!/usr/bin/env bash
# quorvel-cli against mock-llm (@dwmkerr/mock-llm from npm), an OpenAI-compatible server that was not
# written for this program. One turn with two tool iterations whose arguments need the recovery
# cascade, then a streamed final answer; checks the exit code, stdout, the log on stderr and every
# request body the server received.
#   tests/e2e/cli_real_server_test.sh PATH/TO/quorvel-cli     (E2E_KEEP=1 keeps the work folder)
set -euo pipefail

readonly here=$(cd "$(dirname "$0")" && pwd)
readonly cli=${1:?usage: $0 PATH/TO/quorvel-cli}
readonly message="请问候张三李四，再算两道题"
readonly model="e2e-model"
readonly api_key="e2e-key"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

show_file() {
  echo "---- $1 ----" >&2
  tail -n 60 "$2" >&2 || true
}

[ -x "$cli" ] || fail "quorvel-cli is not an executable file: $cli"
[ -d "$(dirname "$cli")/plugins" ] || fail "no plugins folder beside $cli (build the quorvel_resources target)"
command -v node >/dev/null || fail "node is missing (scripts/install-deps.sh test installs it)"
command -v npm >/dev/null || fail "npm is missing (scripts/install-deps.sh test installs it)"

readonly server_main="$here/node_modules/@dwmkerr/mock-llm/dist/main.js"
if [ ! -f "$server_main" ]; then
  echo "installing mock-llm with npm ci"
  (cd "$here" && timeout 600 npm ci --no-audit --no-fund --loglevel=error) || fail "npm ci in $here failed"
  [ -f "$server_main" ] || fail "npm ci did not install $server_main"
fi

work=$(mktemp -d)
server_pid=""
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill "$server_pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
cleanup() {
  stop_server
  [ -n "${E2E_KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the server, on a free port it picks itself (port 0); the preload reports the port and records
# every request, since mock-llm logs only method and path.
readonly records="$work/requests.jsonl"
readonly port_file="$work/port"
: >"$records"
HOST=127.0.0.1 PORT=0 E2E_RECORD_FILE="$records" E2E_PORT_FILE="$port_file" \
  timeout 300 node --require "$here/record_requests.cjs" "$server_main" --config "$here/mock-llm.yaml" \
  >"$work/server.log" 2>&1 &
server_pid=$!

for _ in $(seq 300); do
  [ -s "$port_file" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    show_file "server log" "$work/server.log"
    fail "mock-llm exited before listening"
  fi
  sleep 0.1
done
if [ ! -s "$port_file" ]; then
  show_file "server log" "$work/server.log"
  fail "mock-llm did not listen within 30 s"
fi
readonly port=$(cat "$port_file")

# --- the client, from a copy of its install layout: a config.json left beside the built executable
# would override the server URL given in the environment.
mkdir -p "$work/bin" "$work/cwd"
cp "$cli" "$work/bin/quorvel-cli"
cp -R "$(dirname "$cli")/plugins" "$work/bin/plugins"

rc=0
(cd "$work/cwd" &&
  QUORVEL_API_KEY="$api_key" QUORVEL_MODEL="$model" QUORVEL_DATA_DIR="$work/data" \
    QUORVEL_API_URL="http://127.0.0.1:$port/v1/chat/completions" \
    timeout 60 "$work/bin/quorvel-cli" --verbose "$message" \
    </dev/null >"$work/stdout" 2>"$work/stderr") || rc=$?
stop_server

if [ "$rc" -ne 0 ]; then
  show_file "quorvel-cli stderr" "$work/stderr"
  show_file "server log" "$work/server.log"
  [ "$rc" -eq 124 ] && fail "quorvel-cli did not finish within 60 s"
  fail "quorvel-cli exited with $rc"
fi

# --- stdout: the streamed answer, as the server built it from the final request it read.
expected_stdout="全部完成。请求成员：model,messages,temperature,max_tokens,stream；"
expected_stdout+="工具结果：call_greet_lf,call_greet_py,call_1_calculate,call_calc_comma,call_2_greet"
if [ "$(cat "$work/stdout")" != "$expected_stdout" ] || [ "$(tail -c 1 "$work/stdout" | od -An -c | tr -d ' ')" != '\n' ]; then
  show_file "quorvel-cli stdout" "$work/stdout"
  fail "stdout is not the streamed answer followed by one line feed; expected: $expected_stdout"
fi

# --- stderr: "[HH:MM:SS] LEVEL: message" lines (a message with a line feed continues on the next line).
head -n 1 "$work/stderr" | grep -Eq '^\[[0-9]{2}:[0-9]{2}:[0-9]{2}\] [A-Z]+: ' ||
  { show_file "quorvel-cli stderr" "$work/stderr"; fail "stderr does not start with a log line"; }
# Only the turn's lines count: plugins log their own start-up, which is not this test's business.
log_lines=$(sed -nE 's/^\[[0-9]{2}:[0-9]{2}:[0-9]{2}\] ([A-Z]+: .*)$/\1/p' "$work/stderr" |
  sed -n '/^THOUGHT: 🧠 思考中\.\.\.$/,$p')
[ -n "$log_lines" ] || { show_file "quorvel-cli stderr" "$work/stderr"; fail "no turn was logged on stderr"; }

count_lines() { grep -cxF -- "$1" <<<"$log_lines" || true; }
expect_count() {
  local what=$1 expected=$2 actual=$3
  if [ "$actual" -ne "$expected" ]; then
    show_file "quorvel-cli stderr" "$work/stderr"
    fail "expected $expected log line(s) '$what', found $actual"
  fi
}
expect_count "WARNING: ⚠️ JSON解析失败: …" 4 "$(grep -c '^WARNING: ⚠️ JSON解析失败: .*，尝试修复\.\.\.$' <<<"$log_lines" || true)"
expect_count "SUCCESS: ✅ JSON修复成功" 2 "$(count_lines 'SUCCESS: ✅ JSON修复成功')"
expect_count "SUCCESS: ✅ 使用备用方法解析成功" 2 "$(count_lines 'SUCCESS: ✅ 使用备用方法解析成功')"
expect_count "INFO: 🔧 检测到工具调用，共 3 个" 1 "$(count_lines 'INFO: 🔧 检测到工具调用，共 3 个')"
expect_count "INFO: 🔧 检测到工具调用，共 2 个" 1 "$(count_lines 'INFO: 🔧 检测到工具调用，共 2 个')"
expect_count "SUCCESS: ✅ 工具执行成功: greet" 3 "$(count_lines 'SUCCESS: ✅ 工具执行成功: greet')"
expect_count "SUCCESS: ✅ 工具执行成功: calculate" 2 "$(count_lines 'SUCCESS: ✅ 工具执行成功: calculate')"
expect_count "THOUGHT: 🔄 第 3 轮处理..." 1 "$(count_lines 'THOUGHT: 🔄 第 3 轮处理...')"
expect_count "ERROR: …" 0 "$(grep -c '^ERROR: ' <<<"$log_lines" || true)"

expected_actions="ACTION: ⚙️ 调用工具: greet(name='张三\\n李四', language='中文')
ACTION: ⚙️ 调用工具: greet(name=True, language='English')
ACTION: ⚙️ 调用工具: calculate(expression='(1+2)*3')
ACTION: ⚙️ 调用工具: calculate(expression='2**10')
ACTION: ⚙️ 调用工具: greet(name='Ann', language='英文')"
actual_actions=$(grep '^ACTION: ' <<<"$log_lines" || true)
if [ "$actual_actions" != "$expected_actions" ]; then
  printf -- '---- tool calls logged ----\n%s\n---- expected ----\n%s\n' "$actual_actions" "$expected_actions" >&2
  fail "the tool calls run are not the five scripted ones with their recovered arguments"
fi

# --- the server's side: its own log names each request; the preload's records hold the bodies.
served=$(grep -cx 'POST /v1/chat/completions' "$work/server.log" || true)
[ "$served" -eq 4 ] || { show_file "server log" "$work/server.log"; fail "mock-llm logged $served chat requests, expected 4"; }
node "$here/check_requests.mjs" "$records" "$model" "$api_key" "$message" || fail "the recorded request bodies are not as expected"

echo "PASS: quorvel-cli completed a turn against mock-llm (4 requests, 5 tool calls, streamed answer)"
