"""Peer for the Markdown benchmark: the same line rules with Python's re, producing the same runs.
Prints the median milliseconds of ROUNDS renderings of FILE:  markdown_runs.py FILE ROUNDS"""

import re
import statistics
import sys
import time

LIST_BULLET = re.compile(r"^\s*[-*+]\s+")
LIST_NUMBER = re.compile(r"^\s*\d+\.\s+")
INLINE_CODE = re.compile(r"(`[^`]+`)")
BOLD_ITALIC = re.compile(r"(\*\*[^*]+\*\*|\*[^*\s]+\*)")
HEADINGS = (("#### ", "h4"), ("### ", "h3"), ("## ", "h2"), ("# ", "h1"))


def bold_italic(runs, text):
    for piece in BOLD_ITALIC.split(text):
        if piece.startswith("**") and piece.endswith("**") and len(piece) > 4:
            runs.append((piece[2:-2], "bold"))
        elif piece.startswith("*") and piece.endswith("*") and len(piece) > 2 and not piece.startswith("**"):
            runs.append((piece[1:-1], "italic"))
        elif piece:
            runs.append((piece, ""))


def inline(runs, line):
    for piece in INLINE_CODE.split(line):
        if piece.startswith("`") and piece.endswith("`") and len(piece) > 2:
            runs.append((piece[1:-1], "code"))
        else:
            bold_italic(runs, piece)


def render(content):
    runs, code, in_code = [], [], False
    for line in content.split("\n"):
        if line.strip().startswith("```"):
            if in_code and code:
                runs.append(("\n".join(code) + "\n", "code"))
                code = []
            in_code = not in_code
            continue
        if in_code:
            code.append(line)
            continue
        for prefix, tag in HEADINGS:
            if line.startswith(prefix):
                runs.append((line[len(prefix):] + "\n", tag))
                break
        else:
            if LIST_BULLET.match(line) or LIST_NUMBER.match(line):
                runs.append((line + "\n", "list"))
            else:
                inline(runs, line)
                runs.append(("\n", ""))
    if in_code and code:
        runs.append(("\n".join(code), "code"))
    return runs


def main():
    with open(sys.argv[1], encoding="utf-8") as file:
        content = file.read()
    times = []
    for _ in range(int(sys.argv[2])):
        start = time.perf_counter()
        render(content)
        times.append((time.perf_counter() - start) * 1000)
    print(f"{statistics.median(times):.3f}")


main()
