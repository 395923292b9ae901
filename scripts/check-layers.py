#!/usr/bin/env python3
"""Fails when an include in src/ runs up the layer order that docs/architecture.md writes down.

    scripts/check-layers.py

The order is the line of docs/architecture.md that begins "Layer order:", lowest layer first, the
layers separated by "→". A layer is a folder under src/ ("gui", "app") or under src/core/ ("core/mcp");
a folder below a layer's folder belongs to that layer. A file may include headers of its own layer
and of the layers before it, never of a later one.
"""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_order():
    text = (ROOT / "docs" / "architecture.md").read_text(encoding="utf-8")
    for line in text.splitlines():
        line = line.strip().strip("`")
        if line.startswith("Layer order:"):
            return [name.strip() for name in line[len("Layer order:"):].split("→")]
    sys.exit("check-layers: docs/architecture.md has no line beginning 'Layer order:'")


def layer_of(path, layers):
    """The layer a path under src/ belongs to: the longest layer name that is a folder prefix."""
    parts = Path(path).parts
    best = None
    for name in layers:
        name_parts = tuple(name.split("/"))
        if parts[: len(name_parts)] == name_parts and (best is None or len(name_parts) > len(best.split("/"))):
            best = name
    return best


def main():
    layers = layer_order()
    rank = {name: index for index, name in enumerate(layers)}
    src = ROOT / "src"
    problems = []
    unknown = set()
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".cpp", ".inc") or not file.is_file():
            continue
        relative = file.relative_to(src).as_posix()
        own = layer_of(relative, layers)
        if own is None:
            unknown.add(str(Path(relative).parent))
            continue
        for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = layer_of(match.group(1), layers)
            if target is not None and rank[target] > rank[own]:
                problems.append(f"src/{relative}:{number}: {own} includes {match.group(1)} of {target}, a later layer")
    for folder in sorted(unknown):
        problems.append(f"src/{folder}: in no layer of docs/architecture.md's layer order")
    if problems:
        print("\n".join(problems), file=sys.stderr)
        print(f"check-layers: {len(problems)} include(s) against the layer order", file=sys.stderr)
        return 1
    print("check-layers: every include of src/ points down the layer order: " + " → ".join(layers))
    return 0


if __name__ == "__main__":
    sys.exit(main())
