#!/usr/bin/env python3
"""Runs every example of the documentation, so that the text cannot drift from the code.

    check_docs.py --docs DIR --kez KEZ [--emulator CMD] [--cc CC --cflags ... --libs ...]
                  [--family script|all] [--copy FILE ...] [--demo DEMO] [--module-libs ...]

Fenced blocks of the Markdown files under DIR are examples:
- ```kez runs with the interpreter; when an ```output block follows it (only blank lines
  between), the program's standard output must be exactly that text, otherwise the program
  must just succeed. ```kez fragment is shown but not run (a piece of a larger program).
- ```kez demo is a scene of the demo program, run only with --demo: DEMO renders a few frames
  of it in a hidden window with a fixed step, and the output compared is what the scene
  printed (the demo's own report of the context before it and of the frames after it is
  left out).
- ```c is a whole C program, built with CC and the flags and run; an ```output block after it
  is compared like the Kez ones. ```c script builds against the script family alone (run in
  every build); plain ```c needs the DLL's other families and runs only with --family all.
  ```c fragment is not built.
- ```c module is a module of the script family, with the ```kez block that follows it: with
  --module-libs, the module is built as a shared library (NAME.dll under an emulator, else
  NAME.so, where kezopen_NAME is its opener) beside the Kez program, which then runs and is
  compared with the output block after it.
Each example runs in a fresh directory of its own, into which the --copy files (a DLL the
programs need) are copied first. Any other block is text. A failure prints the file and line
of the block, what ran and what came out. Links between the pages must lead to a file, and to
one of its headings when they name one. The exit status is the number of failures (at most
100). Give option values that start with '-' as --cflags=VALUE.
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\S*)\s*(\S*)\s*$")
TIME_LIMIT = 120  # seconds; only a guard against a hanging example (Wine starts slowly)
DEMO_RUN = ["--frames", "3", "--fixed-step", "0.1", "--size", "320x240"]
DEMO_REPORT = re.compile(r"^(renderer|OpenGL|Quib|frames): ")


def blocks_of(path):
    """(language, option, first line, text) for every fenced block of a Markdown file."""
    blocks, current = [], None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fence = FENCE.match(line.rstrip("\n"))
            if current is None:
                if fence:
                    current = (fence.group(1), fence.group(2), number + 1, [])
            elif line.rstrip("\n") == "```":
                blocks.append((current[0], current[1], current[2], "".join(current[3])))
                current = None
            else:
                current[3].append(line)
    return blocks


def examples_of(path):
    """Each runnable block with the output block that follows it (or None). The text of a
    module example is the pair (module source, Kez program)."""
    blocks = blocks_of(path)
    i = 0
    while i < len(blocks):
        language, option, line, text = blocks[i]
        i += 1
        if language not in ("kez", "c") or option == "fragment":
            continue
        if (language, option) == ("c", "module"):
            if i == len(blocks) or blocks[i][0] != "kez":
                sys.exit(f"{path}:{line}: a module example needs the kez block that uses it")
            text = (text, blocks[i][3])
            i += 1
        expected = None
        if i < len(blocks) and blocks[i][0] == "output":
            expected = blocks[i][3]
        yield language, option, line, text, expected


LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#+ (.*)$", re.M)


def anchor_of(heading):
    """The anchor a Markdown renderer gives a heading: lower case, punctuation dropped."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def broken_links(path):
    """The links of a page (outside its code blocks) to a missing file or heading."""
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"```.*?```", "", f.read(), flags=re.S)
    broken = []
    for target in LINK.findall(text):
        if re.match(r"[a-z]+:", target):
            continue
        name, _, anchor = target.partition("#")
        linked = os.path.join(os.path.dirname(path), name) if name else path
        if not os.path.exists(linked):
            broken.append(target)
        elif anchor and linked.endswith(".md"):
            with open(linked, encoding="utf-8") as f:
                if anchor not in {anchor_of(h) for h in HEADING.findall(f.read())}:
                    broken.append(target)
    return broken


def run(command, cwd):
    try:
        done = subprocess.run(command, cwd=cwd, capture_output=True, stdin=subprocess.DEVNULL,
                              timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        return -1, "", f"no end after {TIME_LIMIT} s: {' '.join(command)}\n"
    out = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    err = done.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
    return done.returncode, out, err


def check_kez(args, text, work):
    script = os.path.join(work, "example.kez")
    with open(script, "w", encoding="utf-8") as f:
        f.write(text)
    return run(args.emulator + [args.kez, "example.kez"], work)


def scene_output(out):
    """What a scene printed: the demo's report lines at the start and at the end removed."""
    lines = out.splitlines(keepends=True)
    while lines and DEMO_REPORT.match(lines[0]):
        lines.pop(0)
    if lines and DEMO_REPORT.match(lines[-1]):
        lines.pop()
    return "".join(lines)


def check_scene(args, text, work):
    with open(os.path.join(work, "example.kez"), "w", encoding="utf-8") as f:
        f.write(text)
    status, out, err = run(args.emulator + [args.demo] + DEMO_RUN + ["example.kez"], work)
    return status, scene_output(out), err


def check_module(args, texts, work):
    module, program = texts
    opener = re.search(r"\bkezopen_(\w+)\s*\(", module)
    if opener is None:
        return 1, "", "the module has no kezopen_ function\n"
    name = opener.group(1)
    source = os.path.join(work, name + ".c")
    with open(source, "w", encoding="utf-8") as f:
        f.write(module)
    library = os.path.join(work, name + (".dll" if args.emulator else ".so"))
    position_independent = [] if args.emulator else ["-fPIC"]
    status, out, err = run([args.cc] + args.cflags + ["-shared"] + position_independent +
                           [source, "-o", library] + args.module_libs, work)
    if status != 0:
        return status, out, "build failed:\n" + err
    return check_kez(args, program, work)


def check_c(args, text, work):
    source = os.path.join(work, "example.c")
    program = os.path.join(work, "example.exe" if args.emulator else "example")
    with open(source, "w", encoding="utf-8") as f:
        f.write(text)
    status, out, err = run([args.cc] + args.cflags + [source, "-o", program] + args.libs, work)
    if status != 0:
        return status, out, "build failed:\n" + err
    return run(args.emulator + [program], work)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--docs", required=True)
    parser.add_argument("--kez", required=True)
    parser.add_argument("--emulator", default="", help="command that runs Windows programs")
    parser.add_argument("--cc")
    parser.add_argument("--cflags", default="")
    parser.add_argument("--libs", default="")
    parser.add_argument("--family", choices=("script", "all"), default="script")
    parser.add_argument("--copy", nargs="*", default=[], help="files every example needs beside it")
    parser.add_argument("--demo", help="the demo program that runs the scene examples")
    parser.add_argument("--module-libs", help="what a module links (modules are built only with it)")
    args = parser.parse_args()
    args.kez = os.path.abspath(args.kez)  # the examples run in directories of their own
    if args.demo:
        args.demo = os.path.abspath(args.demo)
    args.emulator = shlex.split(args.emulator)
    args.cflags = shlex.split(args.cflags)
    args.libs = shlex.split(args.libs)
    if args.module_libs is not None:
        args.module_libs = shlex.split(args.module_libs)

    failed = ran = 0
    for root, _, files in sorted(os.walk(args.docs)):
        for name in sorted(f for f in files if f.endswith(".md")):
            path = os.path.join(root, name)
            for target in broken_links(path):
                failed += 1
                print(f"{path}: broken link {target}")
            for language, option, line, text, expected in examples_of(path):
                if language == "c" and (args.cc is None or
                                        (option == "module" and args.module_libs is None) or
                                        (option not in ("script", "module") and
                                         args.family != "all")):
                    continue
                if language == "kez" and option == "demo" and args.demo is None:
                    continue
                with tempfile.TemporaryDirectory() as work:
                    for needed in args.copy:
                        shutil.copy(needed, work)
                    check = (check_module if option == "module" else
                             check_c if language == "c" else
                             check_scene if option == "demo" else check_kez)
                    status, out, err = check(args, text, work)
                ran += 1
                if status == 0 and (expected is None or out == expected):
                    continue
                failed += 1
                print(f"{path}:{line}: {language} example failed (status {status})")
                if expected is not None and out != expected:
                    print(f"--- expected output\n{expected}--- actual output\n{out}")
                if err:
                    print(f"--- error output\n{err}")
    print(f"{ran} examples run, {failed} failures")
    return min(failed, 100)


if __name__ == "__main__":
    sys.exit(main())
