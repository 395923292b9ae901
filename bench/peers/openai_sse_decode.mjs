// Reads a chat-completions event stream with the openai package's own SSE decoding
// (Stream.fromSSEResponse over a fetch Response) and concatenates the delta content.
//   node openai_sse_decode.mjs URL RUNS
// Prints one JSON line naming the peer, then one per run: the seconds from the request to the last
// chunk (wall clock and the process's CPU time), and the UTF-8 length and FNV-1a hash of the assembled content (for comparing with ours).
import { Stream } from 'openai/streaming';
import { VERSION } from 'openai/version';

const [url, runsText = '1'] = process.argv.slice(2);
const runs = Number(runsText);

const requestBody = JSON.stringify({
  model: 'deepseek-chat',
  messages: [{ role: 'user', content: 'bench' }],
  stream: true,
});

function fnv1a(bytes) {
  let hash = 0x811c9dc5;
  for (const byte of bytes) hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
  return hash;
}

async function readOnce() {
  const started = process.hrtime.bigint();
  const cpuStarted = process.cpuUsage();
  const controller = new AbortController();
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer bench' },
    body: requestBody,
    signal: controller.signal,
  });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  let content = '';
  for await (const chunk of Stream.fromSSEResponse(response, controller)) {
    content += chunk.choices?.[0]?.delta?.content ?? '';
  }
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const cpu = process.cpuUsage(cpuStarted);
  const cpuSeconds = (cpu.user + cpu.system) / 1e6;
  const bytes = Buffer.from(content, 'utf8');
  return { seconds, cpu_seconds: cpuSeconds, content_bytes: bytes.length, content_fnv1a: fnv1a(bytes) };
}

console.log(JSON.stringify({ peer: `openai ${VERSION}`, node: process.version }));
for (let run = 0; run < runs; run += 1) console.log(JSON.stringify(await readOnce()));
