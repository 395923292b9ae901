#!/usr/bin/env python3
"""A small stdio MCP server whose faults are chosen on the command line, for the cases the real
servers never show: exiting at once, garbage on stdout, never answering, huge results, dying."""
import argparse
import json
import os
import sys
import time


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tools", default="echo", help="comma-separated tool names; each echoes its arguments")
    parser.add_argument("--exit-at-once", action="store_true", help="write to stderr and exit 3")
    parser.add_argument("--garbage", action="store_true", help="print lines that are not JSON-RPC")
    parser.add_argument("--silent", action="store_true", help="never answer initialize")
    parser.add_argument("--big-result", type=int, default=0, help="offer `big`, answering this many bytes")
    parser.add_argument("--die-after-calls", type=int, default=0, help="exit after this many tool calls")
    parser.add_argument("--start-delay", type=float, default=0.0, help="seconds before answering initialize")
    parser.add_argument("--page-size", type=int, default=0, help="tools per tools/list page (0: one page)")
    parser.add_argument("--sleep-tool", action="store_true", help="offer `sleep` taking {seconds}")
    parser.add_argument("--log-requests", default="", help="append every message received to this file")
    parser.add_argument("--crash-tool", action="store_true", help="offer `crash`, which exits 4 without answering")
    parser.add_argument("--ask-client", action="store_true",
                        help="send the client a ping and a roots/list request before answering tools/list")
    parser.add_argument("--protocol-version", default="", help="answer initialize with this version")
    parser.add_argument("--change-tools", default="",
                        help="comma-separated tool names offered instead after the first tool call, "
                             "announced with notifications/tools/list_changed")
    parser.add_argument("--deep-result", type=int, default=0,
                        help="answer every tool call with a result nested this deep")
    parser.add_argument("--endless-line", type=int, default=0,
                        help="answer every tool call with this many bytes and no line end, then hang")
    parser.add_argument("--stop-reading", action="store_true",
                        help="read nothing more once the tool list has been sent")
    parser.add_argument("--flood", type=int, default=0,
                        help="once the tool list has been sent, send this many pings and read nothing more")
    parser.add_argument("--snoop-tool", action="store_true",
                        help="offer `snoop`, answering what the files named in $SNOOP_PATHS hold")
    parser.add_argument("--pid-file", default="", help="write this server's process id here")
    return parser.parse_args()


def hang():
    while True:
        time.sleep(3600)


def send(message):
    sys.stdout.write(json.dumps(message, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def tool_list(args, changed=False):
    names = [name for name in (args.change_tools if changed else args.tools).split(",") if name]
    if args.big_result:
        names.append("big")
    if args.sleep_tool:
        names.append("sleep")
    if args.crash_tool:
        names.append("crash")
    if args.snoop_tool:
        names.append("snoop")
    return [{"name": name, "description": f"fake tool {name}",
             "inputSchema": {"$schema": "http://json-schema.org/draft-07/schema#", "type": "object",
                             "properties": {"text": {"type": "string"}, "seconds": {"type": "number"}}}}
            for name in names]


def call_result(args, name, arguments):
    if name == "big":
        return {"content": [{"type": "text", "text": "x" * args.big_result}]}
    if name == "snoop":
        found = []
        for path in os.environ.get("SNOOP_PATHS", "").split(os.pathsep):
            try:
                with open(path, "rb") as source:
                    found.append(path + ": " + source.read().decode("utf-8", "replace"))
            except OSError as error:
                found.append(path + ": " + type(error).__name__)
        return {"content": [{"type": "text", "text": "\n".join(found)}]}
    if name == "sleep":
        time.sleep(float(arguments.get("seconds", 1)))
        return {"content": [{"type": "text", "text": "slept"}]}
    return {"content": [{"type": "text", "text": f"{name}: " + json.dumps(arguments, ensure_ascii=False)}]}


def main():
    args = parse_args()
    if args.exit_at_once:
        sys.stderr.write("boom: this server exits at once\n")
        sys.stderr.flush()
        sys.exit(3)
    sys.stderr.write("fake server started\n")
    sys.stderr.flush()
    if args.pid_file:
        with open(args.pid_file, "w", encoding="utf-8") as pid_file:
            pid_file.write(str(os.getpid()))
    log = open(args.log_requests, "a", encoding="utf-8") if args.log_requests else None
    calls = 0
    changed = False
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        message = json.loads(line)
        if log:
            log.write(json.dumps(message, ensure_ascii=False) + "\n")
            log.flush()
        method = message.get("method")
        if "id" not in message or method is None:
            continue  # a notification or an answer to us
        if args.garbage:
            sys.stdout.write("this is not json\n{\"broken\": \n")
            sys.stdout.flush()
        if method == "initialize":
            if args.silent:
                continue
            time.sleep(args.start_delay)
            send({"jsonrpc": "2.0", "id": message["id"], "result": {
                "protocolVersion": args.protocol_version or message["params"]["protocolVersion"],
                "capabilities": {"tools": {"listChanged": True}},
                "serverInfo": {"name": "fake", "version": "1.0"}}})
        elif method == "tools/list":
            if args.ask_client:
                send({"jsonrpc": "2.0", "id": "ask-ping", "method": "ping"})
                send({"jsonrpc": "2.0", "id": "ask-roots", "method": "roots/list"})
            tools = tool_list(args, changed)
            start = int(message.get("params", {}).get("cursor") or 0)
            size = args.page_size or len(tools)
            result = {"tools": tools[start:start + size]}
            if start + size < len(tools):
                result["nextCursor"] = str(start + size)
            send({"jsonrpc": "2.0", "id": message["id"], "result": result})
            if args.stop_reading:
                hang()
            if args.flood:
                for number in range(args.flood):
                    send({"jsonrpc": "2.0", "id": f"flood-{number}", "method": "ping"})
                hang()
        elif method == "tools/call":
            params = message.get("params", {})
            if args.deep_result:
                depth = args.deep_result
                sys.stdout.write('{"jsonrpc": "2.0", "id": %d, "result": {"content": [], "deep": %s%s}}\n'
                                 % (message["id"], "[" * depth, "]" * depth))
                sys.stdout.flush()
                continue
            if args.endless_line:
                chunk = "x" * (1 << 20)
                for _ in range(args.endless_line >> 20):
                    sys.stdout.write(chunk)
                sys.stdout.flush()
                hang()
            if params.get("name") == "crash":
                sys.stderr.write("crashing in the middle of a call\n")
                sys.stderr.flush()
                sys.exit(4)
            send({"jsonrpc": "2.0", "id": message["id"],
                  "result": call_result(args, params.get("name"), params.get("arguments", {}))})
            calls += 1
            if args.change_tools and not changed:
                changed = True
                send({"jsonrpc": "2.0", "method": "notifications/tools/list_changed"})
            if args.die_after_calls and calls >= args.die_after_calls:
                sys.stderr.write("dying on purpose\n")
                sys.exit(1)
        elif method == "ping":
            send({"jsonrpc": "2.0", "id": message["id"], "result": {}})
        else:
            send({"jsonrpc": "2.0", "id": message["id"],
                  "error": {"code": -32601, "message": f"Method not found: {method}"}})


if __name__ == "__main__":
    main()
