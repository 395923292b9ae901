"""The peer of system_processes_bench: psutil's process_iter collecting what get_processes reports.

Prints one JSON object: the first listing and the median of the following ones, in milliseconds.
"""
import json
import statistics
import sys
import time

import psutil


def listing(limit):
    processes = [p.info for p in psutil.process_iter(["pid", "name", "cpu_percent", "memory_percent"])]
    processes.sort(key=lambda p: p["cpu_percent"] or 0, reverse=True)
    lines = ["进程列表 (按CPU使用率排序):"]
    for p in processes[:limit]:
        lines.append(
            f"PID: {p['pid']}, 名称: {p['name']}, CPU: {p['cpu_percent']:.1f}%, 内存: {p['memory_percent']:.1f}%"
        )
    return "\n".join(lines), len(processes)


def timed(limit):
    start = time.perf_counter()
    text, count = listing(limit)
    return (time.perf_counter() - start) * 1000.0, text, count


def main():
    rounds = int(sys.argv[1])
    first_ms, text, count = timed(20)
    steady = [timed(20) for _ in range(rounds)]
    print(json.dumps({
        "first_ms": first_ms,
        "median_ms": statistics.median(ms for ms, _, _ in steady),
        "processes": count,
        "lines": len(steady[-1][1].split("\n")),
    }))


main()
