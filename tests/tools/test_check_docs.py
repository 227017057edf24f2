#!/usr/bin/env python3
"""Checks the documentation checker on a page with known faults: it must report exactly the
wrong output, the failing example and the broken link, and nothing else.

    test_check_docs.py CHECK_DOCS KEZ
"""
import os
import subprocess
import sys

check_docs, kez = sys.argv[1:3]
page_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_docs")
done = subprocess.run([sys.executable, check_docs, "--docs", page_dir, "--kez", kez],
                      capture_output=True, text=True)
report = done.stdout
with open(os.path.join(page_dir, "page.md"), encoding="utf-8") as f:
    lines = f.read().splitlines()
wrong_output = lines.index('print("actual")') + 1
failing = lines.index('error("raised")') + 1
expected = [f"page.md:{wrong_output}: kez example failed", f"page.md:{failing}: kez example failed",
            "page.md: broken link #no-such-heading", "3 examples run, 3 failures"]
missing = [line for line in expected if line not in report]
unexpected = [word for word in ("shown", "good link", "reads") if word in report]
if done.returncode != 3 or missing or unexpected:
    sys.exit(f"exit status {done.returncode}, missing {missing}, unexpected {unexpected}:\n{report}")
