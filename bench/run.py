#!/usr/bin/env python3
"""Times each Kez benchmark against the same algorithm in Python, side by side in one run.

    bench/run.py [--kez PATH] [--python PATH] [--repeat N] [NAME ...]

Every bench/NAME.kez has a twin bench/NAME.py. Both are run N times (wall clock, best run
counts) and must print the same output (compared word by word: the two print functions
separate values differently). The table shows both times and the ratio Kez/python; below 1
Kez is faster. The goal is a ratio of at most 0.67 for every program and a geometric mean
of at most 0.5.
"""
import argparse
import math
import os
import subprocess
import sys
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
DEFAULT_KEZ = os.path.join(BENCH_DIR, os.pardir, "build", "native", "kez")
GOAL_EACH = 0.67
GOAL_MEAN = 0.5


def best_time(command, repeat):
    """The fastest of repeat runs of command, and its output."""
    best, output = math.inf, None
    for _ in range(repeat):
        start = time.perf_counter()
        done = subprocess.run(command, cwd=BENCH_DIR, capture_output=True, text=True)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit(f"{' '.join(command)} failed ({done.returncode}):\n{done.stderr}")
        best, output = min(best, elapsed), done.stdout
    return best, output


def benchmark_names(selected):
    names = sorted(f[:-4] for f in os.listdir(BENCH_DIR) if f.endswith(".kez"))
    for name in names:
        if not os.path.exists(os.path.join(BENCH_DIR, name + ".py")):
            sys.exit(f"{name}.kez has no {name}.py twin")
    if selected:
        unknown = set(selected) - set(names)
        if unknown:
            sys.exit(f"no such benchmark: {', '.join(sorted(unknown))}")
        names = [n for n in names if n in selected]
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kez", default=DEFAULT_KEZ, help="the Kez interpreter (default %(default)s)")
    parser.add_argument("--python", default="python3", help="the Python interpreter (default %(default)s)")
    parser.add_argument("--repeat", type=int, default=3, help="runs per program; the best counts")
    parser.add_argument("names", nargs="*", help="benchmarks to run (default: all)")
    args = parser.parse_args()
    kez = os.path.abspath(args.kez)
    if not os.access(kez, os.X_OK):
        sys.exit(f"no Kez interpreter at {kez} (build it, or pass --kez)")

    print(f"{'program':<12} {'kez (s)':>9} {'python (s)':>11} {'kez/python':>11}")
    ratios, missed = [], []
    for name in benchmark_names(args.names):
        kez_time, kez_out = best_time([kez, name + ".kez"], args.repeat)
        py_time, py_out = best_time([args.python, name + ".py"], args.repeat)
        if kez_out.split() != py_out.split():
            sys.exit(f"{name}: outputs differ\n  kez:    {kez_out!r}\n  python: {py_out!r}")
        ratio = kez_time / py_time
        ratios.append(ratio)
        mark = "" if ratio <= GOAL_EACH else "  (misses the goal)"
        if mark:
            missed.append(name)
        print(f"{name:<12} {kez_time:>9.3f} {py_time:>11.3f} {ratio:>11.2f}{mark}")
    mean = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
    print(f"{'geo. mean':<12} {'':>9} {'':>11} {mean:>11.2f}")
    print(f"goal: each at most {GOAL_EACH}, geometric mean at most {GOAL_MEAN}: "
          + ("met" if not missed and mean <= GOAL_MEAN else "missed"))


if __name__ == "__main__":
    main()
