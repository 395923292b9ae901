// Checks the requests mock-llm recorded during the end-to-end turn against what the client must send.
//   node check_requests.mjs RECORD_FILE MODEL API_KEY USER_MESSAGE
// Prints every mismatch and exits 1 when there is one.
import { readFileSync } from 'node:fs';

const [recordFile, model, apiKey, userMessage] = process.argv.slice(2);
const failures = [];
const fail = (what) => failures.push(what);
// Member order matters on the wire, so objects are compared through their JSON text.
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const show = (value) => JSON.stringify(value);

const kToolsRequestMembers = ['model', 'messages', 'temperature', 'max_tokens', 'tools', 'tool_choice'];
const kStreamRequestMembers = ['model', 'messages', 'temperature', 'max_tokens', 'stream'];

// The assistant messages of mock-llm.yaml, as the client must send them back: every member kept.
const kFirstReply = {
  role: 'assistant',
  content: null,
  tool_calls: [
    { id: 'call_greet_lf', type: 'function',
      function: { name: 'greet', arguments: '{"name": "张三\n李四", "language": "中文"}' } },
    { id: 'call_greet_py', type: 'function',
      function: { name: 'greet', arguments: "{'name': True, 'language': 'English'}" } },
    { type: 'function', function: { name: 'calculate', arguments: '{"expression": "(1+2)*3"}' } },
  ],
};
const kSecondReply = {
  role: 'assistant',
  content: '',
  tool_calls: [
    { id: 'call_calc_comma', type: 'function',
      function: { name: 'calculate', arguments: '{"expression": "2**10",}' } },
    { type: 'function', function: { name: 'greet', arguments: '\ufeff{"name": "Ann", "language": "英文"}' } },
  ],
};
const kThirdReply = { role: 'assistant', content: '问候和计算都完成了。' };

const toolResult = (id, content) => ({ role: 'tool', tool_call_id: id, content });
const kFirstResults = [
  toolResult('call_greet_lf', '你好，张三\n李四！'),
  toolResult('call_greet_py', 'Hello, True!'),
  toolResult('call_1_calculate', '(1+2)*3 = 9'),
];
const kSecondResults = [toolResult('call_calc_comma', '2**10 = 1024'), toolResult('call_2_greet', 'Hello, Ann!')];

const user = { role: 'user', content: userMessage };
const kExpectedMessages = [
  [user],
  [user, kFirstReply, ...kFirstResults],
  [user, kFirstReply, ...kFirstResults, kSecondReply, ...kSecondResults],
  [user, kFirstReply, ...kFirstResults, kSecondReply, ...kSecondResults, kThirdReply],
];

function checkRecord(record, index) {
  const label = `request ${index + 1}`;
  if (record.method !== 'POST' || record.path !== '/v1/chat/completions') {
    fail(`${label}: ${record.method} ${record.path}, expected POST /v1/chat/completions`);
  }
  if (record.headers['content-type'] !== 'application/json') {
    fail(`${label}: Content-Type ${show(record.headers['content-type'])}`);
  }
  if (record.headers.authorization !== `Bearer ${apiKey}`) {
    fail(`${label}: Authorization ${show(record.headers.authorization)}`);
  }
  let body;
  try {
    body = JSON.parse(record.body);
  } catch (error) {
    fail(`${label}: body is not JSON (${error.message}): ${record.body.slice(0, 300)}`);
    return;
  }
  const streamed = index === 3;
  const members = streamed ? kStreamRequestMembers : kToolsRequestMembers;
  if (!same(Object.keys(body), members)) {
    fail(`${label}: members ${show(Object.keys(body))}, expected ${show(members)} in that order`);
  }
  if (body.model !== model) fail(`${label}: model ${show(body.model)}, expected ${show(model)}`);
  if (body.temperature !== 0.7) fail(`${label}: temperature ${show(body.temperature)}`);
  if (body.max_tokens !== 2000) fail(`${label}: max_tokens ${show(body.max_tokens)}`);
  if (streamed) {
    if (body.stream !== true) fail(`${label}: stream ${show(body.stream)}`);
  } else {
    // Every built-in plugin offers its tools; the turn uses the Example plugin's two.
    const names = Array.isArray(body.tools) ? body.tools.map((tool) => tool?.function?.name) : [];
    if (!names.includes('greet') || !names.includes('calculate')) {
      fail(`${label}: tools offered ${show(names)}, expected greet and calculate among them`);
    }
    if (body.tool_choice !== 'auto') fail(`${label}: tool_choice ${show(body.tool_choice)}`);
  }
  const expected = kExpectedMessages[index];
  const messages = Array.isArray(body.messages) ? body.messages : [];
  if (messages.length !== expected.length) {
    fail(`${label}: ${messages.length} messages, expected ${expected.length}`);
  }
  expected.forEach((message, i) => {
    if (!same(messages[i], message)) {
      fail(`${label}: messages[${i}] is ${show(messages[i])}, expected ${show(message)}`);
    }
  });
}

const records = readFileSync(recordFile, 'utf8')
  .split('\n')
  .filter((line) => line !== '')
  .map((line) => JSON.parse(line));
if (records.length !== kExpectedMessages.length) {
  fail(`${records.length} requests recorded, expected ${kExpectedMessages.length}`);
}
records.slice(0, kExpectedMessages.length).forEach(checkRecord);

if (failures.length > 0) {
  for (const failure of failures) console.error(`request check: ${failure}`);
  process.exit(1);
}
console.log(`request check: ${records.length} requests as expected`);
