#!/usr/bin/python3
"""Python's re on the argument texts of arg_recovery_bench: re.sub with the key/value repair pattern
and re.findall with the three pair patterns, the regular-expression work of the recovery cascade.

Arguments name the cases to run (all when none). Prints one line per case and size: "<case>\t<bytes>\t<CPU microseconds per MiB>", or "skipped" in
place of the figure once a smaller size of the same case took longer than the time limit.
"""
import re
import sys
import time

SIZES = [64 << 10, 256 << 10, 1 << 20, 4 << 20]
LIMIT_SECONDS = 20.0
MIN_MEASURED_SECONDS = 0.3

KEY_VALUE = re.compile(r'"([^"]+)":\s*"([^"]*)"')
PAIR_PATTERNS = [KEY_VALUE, re.compile(r'"([^"]+)":\s*(\d+)'), re.compile(r'"([^"]+)":\s*(true|false)')]


def repeated_to(unit, size):
    return (unit * (size // len(unit) + 1))[:size]


def many_pairs(size):
    parts, length, index = [], 0, 0
    while length < size:
        part = f'"k{index}": "v\n", '
        parts.append(part)
        length += len(part)
        index += 1
    return ''.join(parts)[:size]


# Must build exactly the texts that arg_recovery_bench.cpp builds.
CASES = {
    'unclosed_key': lambda n: '{"' + 'a' * (n - 2),
    'backslash_value': lambda n: '{"a": "' + '\\' * (n - 7),
    'deep_array': lambda n: '[' * n,
    'deep_object': lambda n: repeated_to('{"a":', n),
    'many_pairs': many_pairs,
}


def fix_key_value_pair(match):
    value = match.group(2)
    value = re.sub(r'(?<!\\)\n', r'\\n', value)
    value = re.sub(r'(?<!\\)\r', r'\\r', value)
    value = re.sub(r'(?<!\\)\t', r'\\t', value)
    return f'"{match.group(1)}": "{value}"'


def run_patterns(text):
    KEY_VALUE.sub(fix_key_value_pair, text)
    for pattern in PAIR_PATTERNS:
        pattern.findall(text)


def seconds_per_run(text):
    run_patterns(text)  # untimed, as on the C++ side
    runs, started = 0, time.process_time()
    while True:
        run_patterns(text)
        runs += 1
        elapsed = time.process_time() - started
        if elapsed >= MIN_MEASURED_SECONDS or elapsed > LIMIT_SECONDS:
            return elapsed / runs


def main():
    print(f'# python {sys.version.split()[0]}', flush=True)
    chosen = sys.argv[1:]
    for name, make in CASES.items():
        if chosen and name not in chosen:
            continue
        over_limit = False
        for size in SIZES:
            if over_limit:
                print(f'{name}\t{size}\tskipped', flush=True)
                continue
            text = make(size)
            seconds = seconds_per_run(text)
            over_limit = seconds > LIMIT_SECONDS
            print(f'{name}\t{size}\t{seconds * 1e6 / (len(text) / (1 << 20)):.1f}', flush=True)


if __name__ == '__main__':
    main()
