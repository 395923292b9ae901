#!/usr/bin/env python3
"""Runs clang-tidy 14 with the repository's .clang-tidy over every source of src/ in a build's
compilation database; any finding fails.

    scripts/check-tidy.py [BUILD_DIR] [-j JOBS]      (BUILD_DIR defaults to build/test)

clang-tidy spends several CPU seconds on each source, so a source that came out clean is remembered:
the key is the clang-tidy version, the checks, the flags and the contents of the source and of every
header the last build (Ninja) compiled it from. A source whose object is missing or older than one of
those files is checked afresh. The memory lives outside the tree, like ccache's, so a fresh clone on
the same machine reuses it: QUORVEL_TIDY_CACHE names its folder (default ~/.cache/quorvel-tidy),
"off" checks everything.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import resource
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

TIDY = "clang-tidy-14"
# The build compiles with GCC; clang does not know a few of its warning flags.
TIDY_EXTRA_ARGS = ["--extra-arg=-Wno-unknown-warning-option"]
# CMake's precompiled header, forced into each source of a target that has one.
PCH_NAME = "cmake_pch.hxx"
CACHE_KEEP_DAYS = 30


def compile_arguments(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def without_precompiled_header(arguments):
    """The arguments less the build's precompiled header, and the header it was built from (or
    None). clang cannot read GCC's, and each source is checked as it stands on its own."""
    kept = []
    header = None
    index = 0
    while index < len(arguments):
        argument = arguments[index]
        if argument == "-include" and index + 1 < len(arguments) and arguments[index + 1].endswith(PCH_NAME):
            header = arguments[index + 1]
            index += 2
            continue
        if argument != "-Winvalid-pch":
            kept.append(argument)
        index += 1
    return kept, header


def checked_database(entries, folder):
    """A compilation database of the given entries without precompiled headers, written to folder.
    Returns the entries as written, each with the precompiled header it had ("pch", or None)."""
    written = []
    for entry in entries:
        arguments, header = without_precompiled_header(compile_arguments(entry))
        written.append({"directory": entry["directory"], "file": entry["file"], "arguments": arguments,
                        "pch": header})
    (folder / "compile_commands.json").write_text(
        json.dumps([{key: value for key, value in entry.items() if key != "pch"} for entry in written])
    )
    return written


def recorded_inputs(build):
    """The files each object was compiled from, as Ninja recorded them in the last build."""
    if not (build / "build.ninja").exists():
        return {}
    listing = subprocess.run(
        ["ninja", "-C", str(build), "-t", "deps"], capture_output=True, text=True, check=False
    )
    inputs = {}
    current = None
    for line in listing.stdout.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            target, _, status = line.partition(": ")
            current = [] if "(VALID)" in status else None
            if current is not None:
                inputs[str((build / target).resolve())] = current
        elif current is not None:
            current.append(line.strip())
    return inputs


class FileDigests:
    """Content digests and modification times, each file read once per run."""

    def __init__(self):
        self.lock = threading.Lock()
        self.digests = {}

    def digest(self, path):
        with self.lock:
            known = self.digests.get(path)
        if known is None:
            known = (hashlib.sha256(path.read_bytes()).digest(), path.stat().st_mtime_ns)
            with self.lock:
                self.digests[path] = known
        return known


class CleanRunMemory:
    """One empty file per clean run; unused entries are dropped after CACHE_KEEP_DAYS."""

    def __init__(self, folder):
        self.folder = folder
        if folder:
            try:
                folder.mkdir(parents=True, exist_ok=True)
            except OSError as error:
                print(f"check-tidy: checking everything, no memory in {folder}: {error}", file=sys.stderr)
                self.folder = None

    def knows(self, key):
        if not self.folder:
            return False
        try:
            os.utime(self.folder / key)  # marks the entry as in use
        except OSError:
            return False
        return True

    def remember(self, key):
        if self.folder:
            try:
                (self.folder / key).touch()
            except OSError:
                pass  # a lost entry only costs that source's check next time

    def forget_old(self):
        if not self.folder:
            return
        oldest = time.time() - CACHE_KEEP_DAYS * 86400
        for entry in self.folder.iterdir():
            try:
                if entry.stat().st_mtime < oldest:
                    entry.unlink()
            except OSError:
                pass  # another run dropped it first


def cache_folder():
    setting = os.environ.get("QUORVEL_TIDY_CACHE", "")
    if setting == "off":
        return None
    if setting:
        return Path(setting)
    base = os.environ.get("XDG_CACHE_HOME") or str(Path.home() / ".cache")
    return Path(base) / "quorvel-tidy"


def run_key(root, entry, inputs, common_key, files):
    """The key of one source, or None when the last build did not compile it from the files it
    consists of now (not built, or some input changed since): then its headers may differ."""
    directory = Path(entry["directory"])
    arguments = compile_arguments(entry)
    if "-o" not in arguments[:-1]:
        return None
    output = str((directory / arguments[arguments.index("-o") + 1]).resolve())
    recorded = inputs.get(output)
    if recorded is None:
        return None
    if entry["pch"]:
        # The build read the standard and third-party headers through the precompiled one; the
        # check reads them themselves, and they are what that header was built from.
        built_from = inputs.get(str((directory / (entry["pch"] + ".gch")).resolve()))
        if built_from is None:
            return None
        recorded = recorded + built_from
    try:
        built = Path(output).stat().st_mtime_ns
        digest = hashlib.sha256(common_key)
        # Paths differ between clones of the tree; what they name is in the contents.
        root_text = str(root)
        digest.update(" ".join(arguments).replace(root_text, "").encode())
        for name in recorded:
            path = (directory / name).resolve()
            content, modified = files.digest(path)
            if modified > built:
                return None
            digest.update(str(path).replace(root_text, "").encode() + b"\0" + content)
    except OSError:
        return None
    return digest.hexdigest()


def check_source(root, database, entry, inputs, common_key, files, memory):
    """Returns (source, cached, failure output or None)."""
    source = entry["file"]
    key = run_key(root, entry, inputs, common_key, files)
    if key and memory.knows(key):
        return source, True, None
    tidy = subprocess.run(
        [TIDY, "-p", str(database), "--quiet", *TIDY_EXTRA_ARGS, source],
        capture_output=True,
        text=True,
        check=False,
    )
    if tidy.returncode != 0:
        return source, False, tidy.stdout + tidy.stderr
    if key:
        memory.remember(key)
    return source, False, None


def main():
    root = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default=str(root / "build" / "test"))
    # Every core this process may run on: the step is CPU-bound, and each clang-tidy stays well
    # under a gigabyte.
    parser.add_argument("-j", "--jobs", type=int, default=len(os.sched_getaffinity(0)) or 2)
    options = parser.parse_args()

    if not shutil.which(TIDY):
        print(f"check-tidy: {TIDY} is missing", file=sys.stderr)
        return 2
    build = Path(options.build).resolve()
    database = build / "compile_commands.json"
    if not database.exists():
        print(f"check-tidy: {database} is missing; configure the build first", file=sys.stderr)
        return 2

    # Our own sources only: Qt's generated files live in the build folder, third-party code is not
    # in the tree, and tests are left out because their test frameworks double the cost.
    sources_root = root / "src"
    entries = [
        entry
        for entry in json.loads(database.read_text())
        if Path(entry["file"]).resolve().is_relative_to(sources_root)
    ]
    if not entries:
        print(f"check-tidy: no source of {sources_root} in {database}", file=sys.stderr)
        return 2

    version = subprocess.run([TIDY, "--version"], capture_output=True, check=True).stdout
    common_key = version + (root / ".clang-tidy").read_bytes() + " ".join(TIDY_EXTRA_ARGS).encode()
    memory = CleanRunMemory(cache_folder())
    inputs = recorded_inputs(build) if memory.folder else {}
    files = FileDigests()

    print(f"check-tidy: {len(entries)} sources of src/, {options.jobs} at a time", flush=True)
    started = time.monotonic()
    failures = []
    cached = 0
    with tempfile.TemporaryDirectory(prefix="check-tidy-") as folder, concurrent.futures.ThreadPoolExecutor(
        max_workers=options.jobs
    ) as pool:
        checked = checked_database(entries, Path(folder))
        runs = [
            pool.submit(check_source, root, folder, entry, inputs, common_key, files, memory)
            for entry in checked
        ]
        for run in concurrent.futures.as_completed(runs):
            source, from_cache, failure = run.result()
            cached += from_cache
            if failure is not None:
                failures.append(source)
                print(failure, end="", flush=True)
    memory.forget_old()

    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    figures = (
        f"{len(entries)} sources, {cached} unchanged since a clean run, "
        f"{time.monotonic() - started:.0f} s, {usage.ru_utime + usage.ru_stime:.0f} CPU s"
    )
    if failures:
        print(f"check-tidy: findings in {len(failures)} of {figures}", file=sys.stderr)
        return 1
    print(f"check-tidy: clean: {figures}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
