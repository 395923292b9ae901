"""A loopback chat-completions server for the window test: a whole answer without tool calls, then
the final answer as a server-sent event stream in small pieces; the message "hold on" gets no answer. Writes each request body as one JSON
line to the log file and its port to the port file."""

import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT_FILE, LOG_FILE = sys.argv[1], sys.argv[2]
HOLD_MESSAGE = "hold on"
ANSWER_LINES = ["## 流式回答\n"] + [f"- 第 {i} 行：来自回环服务器\n" for i in range(1, 16)] + ["**完毕**"]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        with open(LOG_FILE, "a", encoding="utf-8") as log:
            log.write(json.dumps(body, ensure_ascii=False) + "\n")
        if body["messages"][-1].get("content") == HOLD_MESSAGE:
            self.hold()
        elif body.get("stream"):
            self.stream()
        else:
            self.whole()

    def hold(self):
        # Never answers: the client is left waiting, as on a stalled service.
        time.sleep(3600)

    def whole(self):
        answer = {"id": "a", "object": "chat.completion", "created": 0, "model": "m",
                  "choices": [{"index": 0, "finish_reason": "stop",
                               "message": {"role": "assistant", "content": "整段回答"}}]}
        data = json.dumps(answer).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def stream(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        for line in ANSWER_LINES:
            for piece in (line[:4], line[4:]):
                chunk = {"id": "s", "object": "chat.completion.chunk", "created": 0, "model": "m",
                         "choices": [{"index": 0, "delta": {"content": piece}, "finish_reason": None}]}
                self.wfile.write(f"data: {json.dumps(chunk, ensure_ascii=False)}\n\n".encode())
                self.wfile.flush()
                time.sleep(0.02)
        self.wfile.write(b"data: [DONE]\n\n")
        self.wfile.flush()
        self.close_connection = True


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(PORT_FILE, "w", encoding="utf-8") as port_file:
    port_file.write(str(server.server_address[1]))
server.serve_forever()
