#!/usr/bin/env python3
"""Times each Kez benchmark against the same algorithm in Python and JavaScript.

    bench/run.py [--kez PATH] [--python PATH] [--node PATH] [--repeat N] [--json] [--all] [NAME ...]
    bench/run.py --wine [--exe PATH] [--repeat N] [--json] [--all] [NAME ...]

Every bench/NAME.kez has a twin bench/NAME.py and may have bench/NAME.js; the programs with
all three are the whole programs, which run by default (--all adds the others). Each round runs
the versions of one program in turn, so both sides of a ratio see the same machine load;
the ratio shown is the median over the rounds of the per-round ratios. All versions must
print the same output (compared word by word: the print functions separate values
differently). Peak resident memory is the largest over the rounds, from the finished child's resource
usage (GNU time, /usr/bin/time, reads it).

With --wine, the win32 build's kez.exe runs under Wine against the native kez instead, and
the ratio is (Wine time - Wine's start-up) / native time, Wine's start-up being the median
time of kez.exe on an empty script.
"""
import os
import sys

# The benchmarks' own names (json, ...) must not hide the standard modules.
sys.path = [p for p in sys.path if os.path.abspath(p or os.curdir) != os.path.dirname(os.path.abspath(__file__))]

import argparse  # noqa: E402
import json  # noqa: E402
import math  # noqa: E402
import statistics  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH_DIR)
DEFAULT_KEZ = os.path.join(ROOT, "build", "native", "kez")
DEFAULT_EXE = os.path.join(ROOT, "build", "win32", "kez.exe")
EMPTY_SCRIPT = "startup.kez"
GOAL_EACH = 0.6       # every program, Kez/python
GOAL_MEAN = 0.4       # geometric mean of the whole programs, Kez/python
GOAL_MEAN_NODE = 0.55  # geometric mean of the whole programs, Kez/node --jitless
GOAL_MEMORY = {"binary_trees": 2.0}  # peak memory, Kez/python
GOAL_STARTUP_MS = 3.0  # the empty script, started directly
STARTUP_RUNS = 30
GOAL_WINE = 1.3       # geometric mean, kez.exe under Wine / native kez


def timed(command, env=None):
    """Wall time, peak resident memory (KiB) and output of one run of command.

    The memory is the finished child's resource usage as GNU time reads it with wait4: a
    child of this process would count this process's own memory, which it carries until
    its exec, so a small intermediate process starts the program instead."""
    # Files, not pipes: processes that Wine starts inherit the streams and outlive the program.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as usage:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", usage.name] + command,
                              cwd=BENCH_DIR, stdout=out, stderr=err, env=env)
        elapsed = time.perf_counter() - start
        peak = usage.read().split()
        out.seek(0)
        err.seek(0)
        output, errors = out.read(), err.read()
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({done.returncode}):\n{errors.decode(errors='replace')}")
    return elapsed, int(peak[-1]), output.decode(errors="replace")


def has_js_twin(name):
    return os.path.exists(os.path.join(BENCH_DIR, name + ".js"))


def benchmark_names(selected, everything):
    names = sorted(f[:-4] for f in os.listdir(BENCH_DIR) if f.endswith(".kez"))
    for name in names:
        if not os.path.exists(os.path.join(BENCH_DIR, name + ".py")):
            sys.exit(f"{name}.kez has no {name}.py twin")
    if selected:
        unknown = set(selected) - set(names)
        if unknown:
            sys.exit(f"no such benchmark: {', '.join(sorted(unknown))}")
        return [n for n in names if n in selected]
    return names if everything else [n for n in names if has_js_twin(n)]


def geometric_mean(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return math.exp(sum(math.log(v) for v in values) / len(values))


def measure(name, versions, repeat):
    """Runs the versions of one program repeat times in turn: times, peak memory, outputs."""
    times = {label: [] for label in versions}
    memory = {label: 0 for label in versions}
    outputs = {}
    for _ in range(repeat):
        for label, command in versions.items():
            elapsed, rss, out = timed(command[0], command[1])
            times[label].append(elapsed)
            memory[label] = max(memory[label], rss)
            outputs[label] = out
    first = next(iter(outputs))
    for label, out in outputs.items():
        if out.split() != outputs[first].split():
            sys.exit(f"{name}: outputs differ\n  {first}: {outputs[first]!r}\n  {label}: {out!r}")
    return times, memory


def paired_ratio(numerators, denominators, offset=0.0):
    return statistics.median((n - offset) / d for n, d in zip(numerators, denominators))


def format_cell(value, width, digits=2):
    return f"{'-':>{width}}" if value is None else f"{value:>{width}.{digits}f}"


def startup_milliseconds(command):
    """Median wall time of command, started directly (the start-up row of the table also
    counts GNU time's own start)."""
    def once():
        start = time.perf_counter()
        subprocess.run(command, cwd=BENCH_DIR, stdout=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start
    return 1000 * statistics.median(once() for _ in range(STARTUP_RUNS))


def ratio(numerator, denominator):
    return None if numerator is None or denominator is None else numerator / denominator


def compare_interpreters(args, names):
    kez = os.path.abspath(args.kez)
    if not os.access(kez, os.X_OK):
        sys.exit(f"no Kez interpreter at {kez} (build it, or pass --kez)")
    node = [args.node, "--jitless", "--no-warnings"]
    rows = []
    for name in names:
        versions = {"kez": ([kez, name + ".kez"], None), "python": ([args.python, name + ".py"], None)}
        has_js = has_js_twin(name)
        if has_js:
            versions["node"] = (node + [name + ".js"], None)
        times, memory = measure(name, versions, args.repeat)
        row = {
            "program": name,
            "kez_s": statistics.median(times["kez"]),
            "python_s": statistics.median(times["python"]),
            "node_s": statistics.median(times["node"]) if has_js else None,
            "kez_python": paired_ratio(times["kez"], times["python"]),
            "kez_node": paired_ratio(times["kez"], times["node"]) if has_js else None,
            "kez_kib": memory["kez"], "python_kib": memory["python"],
            "node_kib": memory["node"] if has_js else None,
        }
        row["memory_kez_python"] = ratio(row["kez_kib"], row["python_kib"])
        row["memory_kez_node"] = ratio(row["kez_kib"], row["node_kib"])
        rows.append(row)
        if not args.json:
            print_interpreter_row(row, len(rows) == 1)
    # The means that the goals judge are over the whole programs; the empty script, whose
    # ratio is mostly Python's and node's own start-up, is left out of them.
    judged = [r for r in rows if r["kez_node"] is not None and r["program"] != "startup"]
    summary = {
        "geomean_kez_python": geometric_mean(r["kez_python"] for r in judged),
        "geomean_kez_node": geometric_mean(r["kez_node"] for r in judged),
        "geomean_kez_python_all": geometric_mean(r["kez_python"] for r in rows),
        "geomean_kez_node_all": geometric_mean(r["kez_node"] for r in rows),
        "startup_ms": startup_milliseconds([kez, EMPTY_SCRIPT]) if "startup" in names else None,
        # What starting any program costs on this machine, for comparison.
        "process_start_ms": startup_milliseconds(["true"]) if "startup" in names else None,
    }
    goals = judge_interpreter_goals(rows, summary)
    if args.json:
        print(json.dumps({"rows": rows, **summary, "goals": goals}, indent=2))
        return
    print(f"{'geo. mean':<20} {'':>27} {format_cell(summary['geomean_kez_python'], 7)} "
          f"{format_cell(summary['geomean_kez_node'], 7)}   (whole programs without start-up)")
    print(f"{'geo. mean, all rows':<20} {'':>27} {format_cell(summary['geomean_kez_python_all'], 7)} "
          f"{format_cell(summary['geomean_kez_node_all'], 7)}")
    if summary["startup_ms"] is not None:
        print(f"start-up of the empty script, started directly: {summary['startup_ms']:.2f} ms "
              f"(starting 'true': {summary['process_start_ms']:.2f} ms)")
    for goal, met in goals.items():
        print(f"goal: {goal}: " + ("met" if met else "missed"))


def judge_interpreter_goals(rows, summary):
    """Each goal whose figures this run measured, and whether it is met."""
    goals = {f"each at most {GOAL_EACH} of python": all(r["kez_python"] <= GOAL_EACH for r in rows)}
    if summary["geomean_kez_python"] is not None:
        goals[f"geometric mean at most {GOAL_MEAN} of python"] = summary["geomean_kez_python"] <= GOAL_MEAN
        goals[f"geometric mean at most {GOAL_MEAN_NODE} of node --jitless"] = \
            summary["geomean_kez_node"] <= GOAL_MEAN_NODE
    for r in rows:
        if r["program"] in GOAL_MEMORY:
            limit = GOAL_MEMORY[r["program"]]
            goals[f"{r['program']} peak memory at most {limit} times python's"] = \
                r["memory_kez_python"] <= limit
    if summary["startup_ms"] is not None:
        goals[f"empty script under {GOAL_STARTUP_MS} ms"] = summary["startup_ms"] < GOAL_STARTUP_MS
    return goals


def print_interpreter_row(row, first):
    if first:
        print(f"{'program':<20} {'kez s':>7} {'py s':>7} {'node s':>7} {'k/py':>7} {'k/node':>7}"
              f" {'kez MiB':>8} {'py MiB':>8} {'node MiB':>8} {'mem k/py':>9} {'mem k/node':>10}")
    mib = lambda kib: None if kib is None else kib / 1024
    print(f"{row['program']:<20} {row['kez_s']:>7.3f} {row['python_s']:>7.3f} "
          f"{format_cell(row['node_s'], 7, 3)} {row['kez_python']:>7.2f} "
          f"{format_cell(row['kez_node'], 7)} {mib(row['kez_kib']):>8.1f} "
          f"{mib(row['python_kib']):>8.1f} {format_cell(mib(row['node_kib']), 8, 1)} "
          f"{row['memory_kez_python']:>9.2f} {format_cell(row['memory_kez_node'], 10)}"
          + ("" if row["kez_python"] <= GOAL_EACH else "  (over)"))


def wine_environment():
    env = dict(os.environ)
    env.setdefault("WINEPREFIX", os.path.join(ROOT, "build", "wineprefix"))
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "winedbg.exe=d;mscoree=d;mshtml=d"
    return env


def compare_wine(args, names):
    kez, exe = os.path.abspath(args.kez), os.path.abspath(args.exe)
    for path in (kez, exe):
        if not os.path.exists(path):
            sys.exit(f"no interpreter at {path} (build it, or pass --kez / --exe)")
    env = wine_environment()
    if not os.path.exists(os.path.join(env["WINEPREFIX"], ".zorp-ready")):
        # The test runner's script makes the prefix on first use.
        subprocess.run([os.path.join(ROOT, "tools", "wine-run.sh"), exe, EMPTY_SCRIPT],
                       cwd=BENCH_DIR, env=env, check=True)
    # A persistent server for the whole run keeps its start-up out of every measurement.
    server = subprocess.Popen(["wineserver", "-p", "-f"], env=env)
    try:
        wine = lambda script: (["wine", exe, script], env)
        timed(*wine(EMPTY_SCRIPT))  # first start of the prefix
        startup = statistics.median(timed(*wine(EMPTY_SCRIPT))[0] for _ in range(max(5, args.repeat)))
        rows = []
        for name in names:
            if name == "startup":
                continue
            versions = {"native": ([kez, name + ".kez"], None), "wine": wine(name + ".kez")}
            times, _ = measure(name, versions, args.repeat)
            rows.append({"program": name, "native_s": statistics.median(times["native"]),
                         "wine_s": statistics.median(times["wine"]) - startup,
                         "wine_native": paired_ratio(times["wine"], times["native"], startup)})
            if not args.json:
                r = rows[-1]
                if len(rows) == 1:
                    print(f"Wine start-up (empty script): {startup:.3f} s, subtracted")
                    print(f"{'program':<20} {'native s':>9} {'wine s':>9} {'wine/native':>12}")
                print(f"{r['program']:<20} {r['native_s']:>9.3f} {r['wine_s']:>9.3f} {r['wine_native']:>12.2f}")
    finally:
        subprocess.run(["wineserver", "-k"], env=env)
        server.wait()
    mean = geometric_mean(r["wine_native"] for r in rows)
    if args.json:
        print(json.dumps({"wine_startup_s": startup, "rows": rows, "geomean_wine_native": mean,
                          "goal_met": mean <= GOAL_WINE}, indent=2))
        return
    print(f"{'geo. mean':<20} {'':>9} {'':>9} {mean:>12.2f}")
    print(f"goal: geometric mean at most {GOAL_WINE}: " + ("met" if mean <= GOAL_WINE else "missed"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kez", default=DEFAULT_KEZ, help="the native Kez interpreter (default %(default)s)")
    parser.add_argument("--python", default="python3", help="the Python interpreter (default %(default)s)")
    parser.add_argument("--node", default="node", help="node, run with --jitless (default %(default)s)")
    parser.add_argument("--wine", action="store_true", help="compare kez.exe under Wine with the native kez")
    parser.add_argument("--exe", default=DEFAULT_EXE, help="the win32 kez.exe for --wine (default %(default)s)")
    parser.add_argument("--repeat", type=int, default=5, help="rounds per program (default %(default)s)")
    parser.add_argument("--json", action="store_true", help="print the table as JSON")
    parser.add_argument("--all", action="store_true",
                        help="run the programs on single features too (default: the whole programs)")
    parser.add_argument("names", nargs="*", help="benchmarks to run (default: all)")
    args = parser.parse_args()
    names = benchmark_names(args.names, args.all)
    (compare_wine if args.wine else compare_interpreters)(args, names)


if __name__ == "__main__":
    main()
