#!/usr/bin/env python3
"""Guards the script family's memory rule: every byte comes from the host's allocator.

Scans the sources under script/ for calls of the C runtime's allocator, new and delete
expressions, and the standard containers and smart pointers (which allocate behind the
allocator's back and have destructors that a raise would skip). A line that must use the
C runtime's allocator (the default allocator of the auxiliary library) carries the marker
comment "runtime-allocator" and is let through.

Usage: check_script_stdlib.py <script directory>; exit status 1 lists the offending lines.
"""
import pathlib
import re
import sys

BANNED = [
    (re.compile(r"\b(malloc|calloc|realloc|free|strdup|_strdup)\s*\("), "C runtime allocation"),
    (re.compile(r"\bnew\b(?!\s*\()|\bdelete\b(?!\s*;)"), "new/delete expression"),
    (re.compile(r"\bstd::(vector|string|basic_string|map|multimap|unordered_\w+|set|multiset|list|"
                r"forward_list|deque|queue|stack|priority_queue|unique_ptr|shared_ptr|function|"
                r"any|regex|ostringstream|stringstream)\b"), "standard container"),
    (re.compile(r"#\s*include\s*<(vector|string|map|unordered_map|unordered_set|set|list|deque|"
                r"memory|functional|sstream|iostream|regex)>"), "standard container header"),
]
MARKER = "runtime-allocator"


def code_only(line, in_block_comment):
    """Removes comments and the contents of string and character literals."""
    out, i = [], 0
    while i < len(line):
        if in_block_comment:
            end = line.find("*/", i)
            if end < 0:
                return "".join(out), True
            i, in_block_comment = end + 2, False
        elif line.startswith("//", i):
            break
        elif line.startswith("/*", i):
            in_block_comment, i = True, i + 2
        elif line[i] in "\"'":
            quote, i = line[i], i + 1
            while i < len(line) and line[i] != quote:
                i += 2 if line[i] == "\\" else 1
            out.append(quote + quote)
            i += 1
        else:
            out.append(line[i])
            i += 1
    return "".join(out), in_block_comment


def scan(path):
    problems, in_comment = [], False
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        code, in_comment = code_only(line, in_comment)
        if MARKER in line:
            continue
        for pattern, what in BANNED:
            if pattern.search(code):
                problems.append(f"{path}:{number}: {what}: {line.strip()}")
    return problems


def main():
    root = pathlib.Path(sys.argv[1])
    files = sorted(p for p in root.rglob("*") if p.suffix in (".cpp", ".h", ".c", ".inc"))
    problems = [p for f in files for p in scan(f)]
    for p in problems:
        print(p)
    print(f"checked {len(files)} files under {root}: {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
