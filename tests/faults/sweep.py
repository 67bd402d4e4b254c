#!/usr/bin/env python3
"""Host-fault sweep: fails one host call at a time in a run of brenlow, then
runs it again normally, and checks after both that nothing was lost and no
failure passed for success.

For each kind of run (archive, restore-replace, ...) a normal run is traced
first to learn how often it makes each host call of the chosen set; then for
each call and each n up to that count the run is repeated on a fresh copy of
the tree under `strace -e inject=CALL:error=EIO:when=N` (also ENOSPC for the
calls that write), followed by a normal rerun, and invariants.py checks the
state after each. Calls on the console and on files outside the workspace
(shared libraries, time zone data) are left alone unless --all-calls.

  python3 tests/faults/sweep.py                         # every call, every n
  python3 tests/faults/sweep.py --ci                    # what CI runs (below)
  python3 tests/faults/sweep.py --stride 3 --jobs 8     # every third n
  python3 tests/faults/sweep.py --max-per-call 6 --seed 7   # 6 n drawn per call
  python3 tests/faults/sweep.py --runs archive --calls getdents64,lgetxattr
  python3 tests/faults/sweep.py --runs archive --calls newfstatat --n 78 --keep --workdir /tmp/f

--ci is --max-per-call 6 --seed 1 --skip-known: per run, call and error at
most six n, drawn from seed 1, leaving out the calls of the faults known to
break a rule today (KNOWN below; a full run still runs and fails them).
Other flags: --errors, --offset, --all-calls, --json FILE, --verbose (notes
too), --no-durability, --brenlow, --kestrix.

Prints one line per failing case and a table of the rules broken (notes,
which fail nothing, included), and exits 1 when any case broke a rule (2
when the harness itself could not run).
"""
import argparse
import json
import os
import re
import random
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import invariants  # noqa: E402
import tree  # noqa: E402

CALLS = [
    "openat", "read", "pread64", "write", "pwrite64", "fsync", "fdatasync", "syncfs",
    "rename", "renameat", "renameat2", "unlink", "unlinkat", "getdents64",
    "lgetxattr", "getxattr", "fgetxattr", "llistxattr", "flistxattr",
    "lsetxattr", "setxattr", "fsetxattr", "lremovexattr", "fremovexattr",
    "copy_file_range", "ftruncate", "newfstatat", "statx", "fstat", "utimensat",
    "linkat", "mkdirat", "fchmod", "close",
]
# Calls that can run out of space: ENOSPC as well as EIO.
WRITING = {"write", "pwrite64", "fsync", "fdatasync", "copy_file_range", "lsetxattr", "setxattr",
           "fsetxattr", "ftruncate", "openat", "mkdirat", "linkat", "renameat2", "rename"}

# Calls the stable-storage check follows, traced in the normal run whatever
# calls are to be failed.
AUDITED = {"write", "pwrite64", "ftruncate", "fchmod", "copy_file_range", "lsetxattr",
           "fsetxattr", "lremovexattr", "fremovexattr", "openat", "unlink", "unlinkat", "rename",
           "renameat", "renameat2", "mkdirat", "linkat", "fsync", "fdatasync", "syncfs"}
# Faults that break a rule today, by run, call and what the call works on
# (as target_class() shows it): left out of --ci, still run in full.
BOTH = ("archive", "restore-replace")
KNOWN = [
    # (runs, call, target pattern, what goes wrong): none today.
]
TRACE_LINE = re.compile(r"^(\d+)\s+([a-z0-9_]+)\((.*)$")


@dataclass
class Call:
    syscall: str
    n: int
    line: str
    relevant: bool
    seq: int = 0  # its place among all the calls traced


@dataclass
class Case:
    kind: str
    syscall: str
    n: int
    error: str
    call: str = ""  # the call as the clean run made it
    injected: str = ""  # the call as the faulted run made it (with its fault)
    violations: list = field(default_factory=list)
    faulted_out: str = ""
    rerun_out: str = ""
    reached: bool = True
    seconds: float = 0.0
    target: str = ""

    def label(self):
        return "%s %s#%d %s" % (self.kind, self.syscall, self.n, self.error)

    def failing(self):
        return [v for v in self.violations if v.failing()]


def known_calls(tools, names):
    """The calls strace knows on this machine (rename, for one, is not on
    every architecture)."""
    known = []
    for name in names:
        r = subprocess.run([tools.strace, "-qq", "-o", "/dev/null", "-e", "trace=" + name, "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if r.returncode == 0:
            known.append(name)
    return known


def first_target(args):
    """The first file named by a traced call's arguments: a path in quotes
    or a descriptor shown as N</path>."""
    args = args.replace("AT_FDCWD<", "AT_FDCWD(")
    m = re.search(r'"((?:[^"\\]|\\.)*)"|\b\d+<([^>]*)>', args)
    if not m:
        return None
    return m.group(1) if m.group(1) is not None else m.group(2)


DIRECTORIES = {".", "sys", "c", "sys/PUBLIC", tree.SOURCE_DIR, tree.SOURCE_DIR + "/SUB",
               "sys/ARCHIVE", "c/ARCHIVE", "xdg"}
ATTRIBUTE_NAMES = {"user.org.netatalk.Metadata": "Metadata", "user.DOSATTRIB": "DOSATTRIB",
                   "user.org.kestrix.Server": "Server", "user.DosStream.AFP_AfpInfo:$DATA": "AfpInfo"}


def target_class(line, root):
    """What a call worked on, with the file names taken out so that calls on
    like files group together: "sys/PUBLIC/MAC/._*", "sys/ARCHIVE/*",
    "sys/PUBLIC/MAC/* [DOSATTRIB]", "sys/PUBLIC" (a directory)."""
    m = TRACE_LINE.match(line)
    if not m:
        paths = []
    elif m.group(2) in ("read", "pread64", "write", "pwrite64"):
        paths = [first_target(m.group(3))]
    else:
        paths = call_paths(m.group(3))
    target = paths[0] if paths else None
    if target is None:
        return "-"
    if not target.startswith(root):
        return "outside: " + target[:40]
    rel = os.path.relpath(target, root)
    head, base = os.path.split(rel)
    if rel in DIRECTORIES:
        shown = rel
    elif base == tree.LOG_NAME:
        shown = rel
    elif "kxjournal" in base:
        shown = os.path.join(head, "(journal)")
    elif "kxtmp" in base or "kxnew" in base:
        shown = os.path.join(head, "(temporary)")
    elif base.startswith("._"):
        shown = os.path.join(head, "._*")
    else:
        shown = os.path.join(head, "*")
    for name, short in ATTRIBUTE_NAMES.items():
        if '"%s"' % name in line:
            shown += " [%s]" % short
    return shown


def parse_trace(path, root, all_calls):
    """The calls of a traced run, per call name in order, with whether each
    touches the workspace."""
    calls, pids, order = {}, set(), []
    with open(path, errors="replace") as f:
        for line in f:
            m = TRACE_LINE.match(line.rstrip("\n"))
            if not m or "resumed>" in line:
                continue
            pid, name, args = m.groups()
            pids.add(pid)
            target = first_target(args)
            relevant = all_calls or (target is not None and (
                target.startswith(root) or not target.startswith(("/", "pipe:", "socket:"))))
            lst = calls.setdefault(name, [])
            lst.append(Call(name, len(lst) + 1, line.strip(), relevant, len(order)))
            order.append(name)
    return calls, pids


FD_PATH = re.compile(r"\b(\d+|AT_FDCWD)<([^>]*)>")
TOKEN = re.compile(FD_PATH.pattern + r'|"((?:[^"\\]|\\.)*)"')


def call_paths(args):
    """The files a traced call names, in order: a descriptor as its path
    (one just before a quoted name is that name's directory) and quoted
    names."""
    found, base = [], None
    for m in TOKEN.finditer(args):
        if m.group(2) is not None:
            if m.group(1) == "AT_FDCWD" or args.startswith(', "', m.end()):
                base = m.group(2)
                continue
            found.append(m.group(2))
        else:
            name = m.group(3)
            found.append(name if name.startswith("/") or base is None else
                         os.path.join(base, name))
            base = None
    return found


def durability_problems(trace_path, root, operation):
    """Replays a traced normal run: what it changed on the volumes and had
    not yet put on stable storage (fsync of the file, fsync of the
    directory for a name made, changed or removed, or a syncfs) when it
    printed its summary; for an archive also when it marked a file
    archived while the archive file or the log was not yet there."""
    pending, dirs, found = {}, {}, []
    volumes = tuple(os.path.join(root, v) + "/" for v in ("sys", "c"))
    archive_dirs = tuple(os.path.join(root, d) + "/" for d in ("sys/ARCHIVE", "c/ARCHIVE"))
    marked_early = False

    def mark(path, what):
        if path.startswith(volumes):
            pending.setdefault(path, set()).add(what)

    def mark_dir(path, what):
        if path.startswith(volumes):
            dirs.setdefault(os.path.dirname(path), set()).add(what + " " + os.path.basename(path))

    def outstanding(only=None):
        items = ["%s (%s)" % (os.path.relpath(p, root), ", ".join(sorted(w)))
                 for p, w in sorted(pending.items()) if only is None or p.startswith(only)]
        items += ["directory %s (%s)" % (os.path.relpath(d, root), ", ".join(sorted(w)))
                  for d, w in sorted(dirs.items())
                  if only is None or (d + "/").startswith(only)]
        return items

    with open(trace_path, errors="replace") as f:
        for line in f:
            m = TRACE_LINE.match(line.rstrip("\n"))
            if not m or "resumed>" in line:
                continue
            name, args = m.group(2), m.group(3)
            if re.search(r"= -1 E", args):
                continue
            paths = call_paths(args)
            if name in ("write", "pwrite64") and args.startswith("1<") and \
                    "Brenlow complete" in args:
                left = outstanding()
                if left:
                    found.append(invariants.Violation(
                        "clean", "not-durable", "summary printed while not on stable storage: "
                        + "; ".join(left)))
                continue
            if name in ("write", "pwrite64", "ftruncate", "fallocate", "fchmod") and paths:
                mark(paths[0], "data")
            elif name == "copy_file_range" and len(paths) >= 2:
                mark(paths[1], "data")
            elif name in ("lsetxattr", "setxattr", "fsetxattr", "lremovexattr", "fremovexattr",
                          "removexattr") and paths:
                if operation == "archive" and not marked_early and '"user.DOSATTRIB"' in args \
                        and not paths[0].startswith(archive_dirs):
                    left = outstanding(archive_dirs)
                    if left:
                        marked_early = True
                        found.append(invariants.Violation(
                            "clean", "not-durable", "%s marked while not on stable storage: %s"
                            % (os.path.relpath(paths[0], root), "; ".join(left))))
                mark(paths[0], "attributes")
            elif name == "openat" and "O_CREAT" in args:
                ret = FD_PATH.search(args.rsplit(" = ", 1)[-1])
                if ret:
                    mark(ret.group(2), "data")
                    mark_dir(ret.group(2), "created")
            elif name in ("unlink", "unlinkat") and paths:
                pending.pop(paths[-1], None)
                mark_dir(paths[-1], "removed")
            elif name in ("rename", "renameat", "renameat2") and len(paths) >= 2:
                old, new = paths[0], paths[1]
                moved = pending.pop(old, None)
                pending.pop(new, None)
                if moved:
                    pending[new] = moved
                mark_dir(old, "renamed from")
                mark_dir(new, "renamed to")
            elif name in ("mkdirat", "mkdir", "linkat", "link", "symlinkat") and paths:
                mark_dir(paths[-1], "made")
            elif name == "fsync" and paths:
                pending.pop(paths[0], None)
                dirs.pop(paths[0], None)
            elif name == "fdatasync" and paths:
                pending.get(paths[0], set()).discard("data")
                if not pending.get(paths[0], True):
                    pending.pop(paths[0])
            elif name in ("syncfs", "sync"):
                pending.clear()
                dirs.clear()
    return found


def choose(ns, stride, offset, cap, rng=None):
    """The n to fail: every STRIDE-th, then at most CAP of those, drawn by
    rng or spread evenly over the run."""
    picked = ns[offset % stride::stride] if stride > 1 else list(ns)
    if cap and len(picked) > cap:
        if rng is not None:
            return sorted(rng.sample(picked, cap))
        step = len(picked) / cap
        picked = [picked[int(i * step)] for i in range(cap)]
    return picked


def known_fault(kind, syscall, target):
    """The known fault a case would run into, or None."""
    for runs, call, on, what in KNOWN:
        if kind in runs and syscall == call and re.fullmatch(on, target):
            return what
    return None


def baseline(kind_name, tools, work, names, all_calls):
    """Builds the template of a kind of run, checks a normal run pair on it,
    and traces a normal run to learn its calls."""
    kind = tree.RUN_KINDS[kind_name]
    template = tree.build_template(os.path.join(work, "template-" + kind_name), tools, kind)
    # A run takes other ways through a tree changed within the second it
    # started (dates compared to the second): the traced run and every
    # faulted run see the template as older than that.
    time.sleep(TEMPLATE_AGE)
    template_state = invariants.read_state(template)
    # A normal run pair must keep every rule, or the harness is wrong.
    ws = tree.copy_workspace(template, os.path.join(work, "clean-" + kind_name))
    settle()
    trace_path = os.path.join(work, "clean-%s.trace" % kind_name)
    run = ws.brenlow(["-f", "-qq", "-y", "-s", "64", "-o", trace_path,
                      "-e", "trace=" + ",".join(sorted(set(names) | AUDITED))])
    mid = invariants.read_state(ws)
    problems = invariants.check_run(ws, template_state, run, mid, "rerun", rerun_done=True)
    if run.status != 0 or invariants.reported(run):
        problems.append(invariants.Violation("clean", "clean-run", "%s\n%s%s" % (
            run.describe(), run.out, run.err)))
    calls, pids = parse_trace(trace_path, ws.root, all_calls)
    durability = durability_problems(trace_path, ws.root, kind.operation)
    shutil.rmtree(ws.root)
    return template, template_state, calls, pids, problems, durability


TEMPLATE_AGE = 2.0


def settle():
    """Lets the copied files age past the server's settle time (it reads a
    file's record again while its change time is that recent), so that the
    faulted run makes its calls in the order the traced run made them."""
    time.sleep(0.05)


def run_case(case, template, template_state, work, keep):
    start = time.monotonic()
    root = os.path.join(work, "case-%s-%s-%d-%s" % (case.kind, case.syscall, case.n, case.error))
    ws = tree.copy_workspace(template, root)
    settle()
    trace_path = os.path.join(root, "faulted.trace")
    faulted = ws.brenlow(["-f", "-qq", "-y", "--seccomp-bpf", "-o", trace_path,
                          "-e", "trace=" + case.syscall,
                          "-e", "inject=%s:error=%s:when=%d" % (case.syscall, case.error, case.n)])
    with open(trace_path, errors="replace") as f:
        injected = [line.strip() for line in f if "(INJECTED)" in line]
    case.injected = injected[0] if injected else ""
    case.reached = bool(injected)
    case.target = target_class(case.injected or case.call, root)
    return check_and_rerun(case, ws, template_state, faulted, "faulted", root, keep, start)


def check_and_rerun(case, ws, template_state, first, label, root, keep, start):
    """The invariants after the faulted run (its transcript kept as `label`)
    and after a normal rerun; the case's tree is kept only when it failed and
    --keep asks for it."""
    mid = invariants.read_state(ws)
    case.violations = invariants.check_run(ws, template_state, first, mid, label)
    rerun = ws.brenlow()
    after = invariants.read_state(ws)
    case.violations += invariants.check_run(ws, mid, rerun, after, "rerun", rerun_done=True)
    case.faulted_out = first.out + first.err
    case.rerun_out = rerun.out + rerun.err
    if case.failing() and keep:
        for name, r in ((label, first), ("rerun", rerun)):
            with open(os.path.join(root, name + ".out"), "w") as f:
                f.write("%s\n--- stdout\n%s--- stderr\n%s" % (r.describe(), r.out, r.err))
    else:
        shutil.rmtree(root, ignore_errors=True)
    case.seconds = time.monotonic() - start
    return case


def transcript_lines(text, limit=6):
    keep = [line for line in text.splitlines()
            if invariants.failure_lines(line) or "Brenlow complete" in line]
    return keep[:limit]


def print_report(cases, verbose):
    failing = [c for c in cases if c.failing()]
    notes = [c for c in cases if c.violations and not c.failing()]
    for c in failing + (notes if verbose else []):
        print("FAIL %s" % c.label() if c.failing() else "NOTE %s" % c.label())
        print("  call:     %s" % (c.injected or c.call)[:200])
        for v in c.violations:
            print("  %-7s %s: %s" % (v.phase, v.rule, v.detail[:300]))
        for line in transcript_lines(c.faulted_out):
            print("  faulted> %s" % line)
        for line in transcript_lines(c.rerun_out, 3):
            print("  rerun>   %s" % line)
    # The table: one row per (run, call, rule), with the n that broke it.
    rows = {}
    for c in cases:
        for v in c.violations:
            rows.setdefault((c.kind, c.syscall, c.target, v.phase, v.rule), set()).add(
                (c.n, c.error))
    if rows:
        print()
        print("%-15s %-15s %-36s %-7s %-19s %s" % ("run", "call", "on", "phase", "rule",
                                                    "n (error)"))
        for (kind, syscall, target, phase, rule), ns in sorted(rows.items()):
            ns = sorted(ns)
            shown = ",".join("%d%s" % (n, "" if e == "EIO" else "(%s)" % e) for n, e in ns[:10])
            if len(ns) > 10:
                shown += ",... (%d)" % len(ns)
            print("%-15s %-15s %-36s %-7s %-19s %s" % (kind, syscall, target[:36], phase, rule,
                                                        shown))


def finish(name, done, args, work, started):
    """The report of every case done, the JSON file when asked, the trees
    removed unless kept; the exit status (1 when a case broke a rule)."""
    print_report(done, args.verbose)
    failing = [c for c in done if c.failing()]
    unreached = [c for c in done if not c.reached]
    if args.json:
        with open(args.json, "w") as f:
            json.dump([{"run": c.kind, "call": c.syscall, "n": c.n, "error": c.error,
                        "injected": c.injected or c.call, "reached": c.reached,
                        "violations": [v.__dict__ for v in c.violations],
                        "faulted": c.faulted_out, "rerun": c.rerun_out} for c in done], f, indent=1)
    if unreached:
        print("%d cases never reached their call (the run took another path before it)"
              % len(unreached))
    print("%.1f s in all" % (time.monotonic() - started))
    if not args.keep and not args.workdir:
        shutil.rmtree(work, ignore_errors=True)
    elif failing:
        print("trees of failing cases kept in %s" % work)
    print("%s: %d passed, %d failed" % (name, len(done) - len(failing), len(failing)))
    return 1 if failing else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    tree.add_tool_arguments(parser)
    parser.add_argument("--runs", default="archive,restore-replace",
                        help="kinds of run, of: " + ", ".join(tree.RUN_KINDS))
    parser.add_argument("--calls", default=",".join(CALLS), help="host calls to fail")
    parser.add_argument("--errors", default="EIO,ENOSPC",
                        help="errors to inject (ENOSPC only into calls that write)")
    parser.add_argument("--stride", type=int, default=1, help="fail every STRIDE-th n only")
    parser.add_argument("--offset", type=int, default=0, help="first n of a stride (0-based)")
    parser.add_argument("--max-per-call", type=int, default=0,
                        help="at most this many n per call and error, spread over the run")
    parser.add_argument("--all-calls", action="store_true",
                        help="also fail calls on the console and outside the workspace")
    tree.add_harness_options(parser, "cases")
    parser.add_argument("--no-durability", action="store_true",
                        help="skip the check that a normal run syncs what it wrote before it"
                        " reports")
    parser.add_argument("--n", help="only these n (a comma-separated list): one case again")
    parser.add_argument("--seed", type=int,
                        help="draw the n of --max-per-call at random from this seed")
    parser.add_argument("--skip-known", action="store_true",
                        help="leave out the cases of the known faults (KNOWN)")
    parser.add_argument("--ci", action="store_true",
                        help="the bounded subset CI runs: --max-per-call 6 --seed 1"
                        " --skip-known, unless given otherwise")
    args = parser.parse_args()
    if args.ci:
        args.max_per_call = args.max_per_call or 6
        args.seed = 1 if args.seed is None else args.seed
        args.skip_known = True

    tools = tree.find_tools(args)
    runs = [r for r in args.runs.split(",") if r]
    for r in runs:
        if r not in tree.RUN_KINDS:
            sys.exit("unknown run %s (of: %s)" % (r, ", ".join(tree.RUN_KINDS)))
    names = known_calls(tools, [c for c in args.calls.split(",") if c])
    errors = [e for e in args.errors.split(",") if e]
    work = args.workdir or tempfile.mkdtemp(prefix="brenlow-faults-")
    os.makedirs(work, exist_ok=True)
    started = time.monotonic()

    cases, harness_problems, templates, audits = [], [], {}, []
    for kind_name in runs:
        template, state, calls, pids, problems, durability = baseline(
            kind_name, tools, work, names, args.all_calls)
        if durability and not args.no_durability:
            audits.append(Case(kind_name, "(normal run)", 0, "-", violations=durability,
                               target="stable storage"))
        templates[kind_name] = (template, state)
        if problems:
            harness_problems += [(kind_name, p) for p in problems]
        if len(pids) > 1:
            print("note: %s ran as %d processes; calls are counted per process" % (
                kind_name, len(pids)))
        counts = []
        for name in names:
            lst = calls.get(name, [])
            relevant = [c for c in lst if c.relevant]
            if not lst:
                continue
            counts.append("%s %d/%d" % (name, len(relevant), len(lst)))
            clean_root = os.path.join(work, "clean-" + kind_name)
            if args.skip_known:
                relevant = [c for c in relevant if not known_fault(
                    kind_name, name, target_class(c.line, clean_root))]
            for error in errors:
                if error == "ENOSPC" and name not in WRITING:
                    continue
                rng = None if args.seed is None else random.Random(
                    "%d:%s:%s:%s" % (args.seed, kind_name, name, error))
                ns = [c.n for c in relevant]
                if args.n:
                    ns = [n for n in ns if str(n) in args.n.split(",")]
                for n in choose(ns, args.stride, args.offset, args.max_per_call, rng):
                    cases.append(Case(kind_name, name, n, error, call=lst[n - 1].line))
        print("%s: calls (in the workspace/all): %s" % (kind_name, ", ".join(counts)))
    if harness_problems:
        for kind_name, p in harness_problems:
            print("HARNESS %s: a normal run breaks a rule: %s %s: %s" % (
                kind_name, p.phase, p.rule, p.detail))
        sys.exit(2)
    print("%d cases, %d jobs" % (len(cases), args.jobs))
    sys.stdout.flush()

    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        done = list(pool.map(lambda c: run_case(c, *templates[c.kind], work, args.keep), cases))
    return finish("sweep", audits + done, args, work, started)


if __name__ == "__main__":
    sys.exit(main())
