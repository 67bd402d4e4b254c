#!/usr/bin/env python3
"""Crash test: kills brenlow with SIGKILL at chosen moments of a run, then
runs it again normally, and checks after both that nothing was lost.

For each kind of run (archive, restore-replace, ...) a normal run is traced
first; its host calls on the workspace are the moments a run can be killed
at. A case kills a run on a fresh copy of the tree at one of them, as
`strace -e inject=CALL:signal=KILL:when=N` (the run dies as it enters its
N-th call of that name), then reruns it normally. invariants.py checks the
state after the kill (a file being replaced holds its old or its new content
whole, as the next run finds it; the log and archive files agree) and after
the rerun (everything done, no temporary file or journal left).

  python3 tests/faults/crash.py                     # a kill at every moment
  python3 tests/faults/crash.py --kills 40 --seed 7 # 40 moments drawn per run
  python3 tests/faults/crash.py --ci                # what CI runs: --kills 40 --seed 1
  python3 tests/faults/crash.py --runs restore-replace --calls renameat,unlinkat

Options shared with sweep.py: --brenlow, --kestrix, --jobs, --workdir, --keep,
--json, --verbose. Exits 1 when any case broke a rule (2 when the harness
itself could not run).
"""
import argparse
import os
import random
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sweep  # noqa: E402
import tree  # noqa: E402


def run_case(case, template, template_state, work, keep):
    start = time.monotonic()
    root = os.path.join(work, "kill-%s-%s-%d" % (case.kind, case.syscall, case.n))
    ws = tree.copy_workspace(template, root)
    sweep.settle()
    trace_path = os.path.join(root, "killed.trace")
    killed = ws.brenlow(["-qq", "-o", trace_path, "-e", "trace=" + case.syscall,
                         "-e", "inject=%s:signal=KILL:when=%d" % (case.syscall, case.n)])
    with open(trace_path, errors="replace") as f:
        lines = [line.strip() for line in f]
    # The last call traced is the one the run died entering.
    made = [line for line in lines if "+++" not in line and "---" not in line]
    case.injected = made[-1] if made else ""
    case.reached = any("killed by SIGKILL" in line for line in lines)
    case.target = sweep.target_class(case.call, os.path.join(work, "clean-" + case.kind))
    return sweep.check_and_rerun(case, ws, template_state, killed, "killed", root, keep, start)


def moments(calls):
    """Every call of the workspace a normal run made, in the order made."""
    found = [c for lst in calls.values() for c in lst if c.relevant]
    return sorted(found, key=lambda c: c.seq)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    tree.add_tool_arguments(parser)
    parser.add_argument("--runs", default="archive,restore-replace",
                        help="kinds of run, of: " + ", ".join(tree.RUN_KINDS))
    parser.add_argument("--calls", default=",".join(sweep.CALLS),
                        help="the host calls to kill at")
    parser.add_argument("--kills", type=int, default=0,
                        help="moments per run, drawn by --seed (0: every moment)")
    parser.add_argument("--seed", type=int, default=1)
    tree.add_harness_options(parser, "cases")
    parser.add_argument("--ci", action="store_true",
                        help="the bounded subset CI runs: --kills 40, unless given otherwise")
    args = parser.parse_args()
    if args.ci:
        args.kills = args.kills or 40

    tools = tree.find_tools(args)
    runs = [r for r in args.runs.split(",") if r]
    for r in runs:
        if r not in tree.RUN_KINDS:
            sys.exit("unknown run %s (of: %s)" % (r, ", ".join(tree.RUN_KINDS)))
    names = sweep.known_calls(tools, [c for c in args.calls.split(",") if c])
    work = args.workdir or tempfile.mkdtemp(prefix="brenlow-crash-")
    os.makedirs(work, exist_ok=True)
    started = time.monotonic()

    cases, templates, harness_problems = [], {}, []
    for kind_name in runs:
        template, state, calls, _, problems, _ = sweep.baseline(
            kind_name, tools, work, names, False)
        templates[kind_name] = (template, state)
        harness_problems += [(kind_name, p) for p in problems]
        picked = [c for c in moments(calls) if c.syscall in names]
        total = len(picked)
        if args.kills and len(picked) > args.kills:
            rng = random.Random("%d:%s" % (args.seed, kind_name))
            picked = sorted(rng.sample(picked, args.kills), key=lambda c: c.seq)
        print("%s: %d moments, %d killed at" % (kind_name, total, len(picked)))
        cases += [sweep.Case(kind_name, c.syscall, c.n, "KILL", call=c.line) for c in picked]
    if harness_problems:
        for kind_name, p in harness_problems:
            print("HARNESS %s: a normal run breaks a rule: %s %s: %s" % (
                kind_name, p.phase, p.rule, p.detail))
        return 2
    print("%d cases, %d jobs" % (len(cases), args.jobs))
    sys.stdout.flush()

    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        done = list(pool.map(lambda c: run_case(c, *templates[c.kind], work, args.keep), cases))
    return sweep.finish("crash", done, args, work, started)


if __name__ == "__main__":
    sys.exit(main())
