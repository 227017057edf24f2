#!/usr/bin/env python3
"""Reconciles zorp32.dll with the public headers.

Lists what the DLL exports and imports (through objdump) and compares the exports with the
names the headers declare with their export macros (the macros that expand to
__declspec(dllexport) when the library is built). It fails when
- the DLL exports a name that no header declares (a leak of an internal symbol),
- the DLL imports from anything but Windows system DLLs (libgcc and libstdc++ must be
  linked statically),
- a family named with --complete lacks an export its header declares.
Declared names not exported yet are reported per family, since each arrives with its code.

Usage: check_exports.py --objdump OBJDUMP --dll zorp32.dll [--complete PREFIX...] HEADER...
"""
import argparse
import collections
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "opengl32.dll",
               "msvcrt.dll", "advapi32.dll", "winmm.dll", "dwmapi.dll"}

# Family of a name by its prefix, longest prefix first.
FAMILIES = [("kezopen_", "kezopen_"), ("kezL_", "kezL_"), ("kez_", "kez_"),
            ("__WQUIB_", "__WQUIB_"), ("__QUIB_", "__QUIB_"), ("__wquib", "__wquib"),
            ("__quib", "__quib"), ("wquib", "wquib"), ("quib", "quib"), ("vorn", "vorn")]


def family(name):
    for prefix, fam in FAMILIES:
        if name.startswith(prefix):
            return fam
    return "other"


def read_dll(objdump, dll):
    text = subprocess.run([objdump, "-p", dll], capture_output=True, text=True, check=True).stdout
    imports = [m.group(1) for m in re.finditer(r"DLL Name:\s*(\S+)", text)]
    exports, in_names = set(), False
    for line in text.splitlines():
        if "[Ordinal/Name Pointer] Table" in line:
            in_names = True
            continue
        if in_names:
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
            if m:
                exports.add(m.group(1))
            elif line.strip():
                in_names = False
    return exports, imports


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def declared_names(header):
    text = strip_comments(open(header, errors="replace").read())
    macros = set(re.findall(r"#\s*define\s+(\w+)\s+__declspec\s*\(\s*dllexport\s*\)", text))
    names = set()
    if not macros:
        return names
    body = re.sub(r"^\s*#.*$", " ", text, flags=re.M)
    pattern = re.compile(r"\b(?:%s)\b([^;{]*);" % "|".join(sorted(macros)))
    for m in pattern.finditer(body):
        decl = m.group(1)
        pointer = re.search(r"\(\s*(?:\w+\s+)*\*\s*(\w+)\s*\)\s*\(", decl)  # (APIENTRY *name)(...)
        if pointer:
            names.add(pointer.group(1))
            continue
        head = decl.split("(", 1)[0].split("[", 1)[0]
        idents = re.findall(r"\w+", head)
        if idents:
            names.add(idents[-1])
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--dll", required=True)
    ap.add_argument("--complete", action="append", default=[])
    ap.add_argument("headers", nargs="+")
    args = ap.parse_args()

    exports, imports = read_dll(args.objdump, args.dll)
    declared = set()
    for h in args.headers:
        declared |= declared_names(h)

    failed = False
    bad_imports = [i for i in imports if i.lower() not in SYSTEM_DLLS]
    print("imports: " + ", ".join(imports))
    if bad_imports:
        print("FAIL: imports from non-system DLLs: " + ", ".join(bad_imports))
        failed = True

    undeclared = sorted(exports - declared)
    if undeclared:
        print(f"FAIL: {len(undeclared)} exports are declared by no public header:")
        for n in undeclared[:50]:
            print("  " + n)
        failed = True

    by_family = collections.defaultdict(lambda: [0, 0, []])
    for n in declared:
        row = by_family[family(n)]
        row[0] += 1
        if n in exports:
            row[1] += 1
        else:
            row[2].append(n)
    print(f"{'family':10} {'declared':>8} {'exported':>8}")
    for fam in sorted(by_family):
        total, done, missing = by_family[fam]
        print(f"{fam:10} {total:8} {done:8}")
        if missing and fam in args.complete:
            print(f"FAIL: {fam} is complete but lacks: " + ", ".join(sorted(missing)[:30]))
            failed = True
    print("export check: " + ("FAILED" if failed else "ok"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
