#!/usr/bin/env python3
"""Power-cut test: what the disk may hold when the power goes at any moment of
a run, then a normal rerun, and the rules of the crash test after both.

A normal run is traced first; every call it makes that changes a volume (a
write, a rename, a removal, an attribute, a sync...) is a moment the power
can go at. For each moment the run is made again on a fresh copy of the tree
and killed as it enters that call (`strace -e inject=CALL:signal=KILL`),
traced with the data of every write. The kernel's own result of the kill is
the metadata in call order (names, attributes); the trace is then replayed
here, file by file, to learn what each file held when it was last made
durable (fsync or fdatasync of it, syncfs, sync), and the data written since
is rolled back on the killed tree under one of these models:

  lost   every byte not yet made durable is lost
  last   only the file written last kept what was written to it
  torn   each file's unsynced writes reached the disk as a prefix cut at a
         sector (512 bytes) drawn by the seed, the rest as it was
  all    everything reached the disk (the kill itself)

Before anything is rolled back, the replay of every file it follows must
give what the kernel holds after the kill; a difference is a fault of the
harness (exit 2). The state is then checked (invariants.py, as the crash test
checks it: nothing marked archived without its archive file and log record,
a replaced file old or new whole, as the host holds it and as the server
shows it; and, before anything recovers it, each restored file old or new
whole on the host as Samba would serve it, but between the two renames of a
file that a journal on the disk names: "host-window", a note), the run is
made again normally, and checked again (everything done, nothing left
behind). Each kind of run is made on a volume of each form (--forms): the
Netatalk attribute, the AfpInfo stream, "._" files only.

--ci is every moment just before a sync under every model, 30 more states
drawn from --seed per run and form, and --skip-known.

  python3 tests/faults/powercut.py                       # every moment, every model
  python3 tests/faults/powercut.py --ci                  # what CI runs (see --ci)
  python3 tests/faults/powercut.py --runs restore-replace --models last --states 50
  python3 tests/faults/powercut.py --runs restore-replace --batch 4200  # crosses a commit group
  python3 tests/faults/powercut.py --forms sidecar       # one way the volume keeps Mac data

Options shared with crash.py: --brenlow, --kestrix, --jobs, --workdir, --keep,
--json, --verbose (which also shows what was rolled back). Exits 1 when any
state broke a rule, 2 when the harness could not rebuild one.
"""
import argparse
import os
import random
import re
import shutil
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import invariants  # noqa: E402
import sweep  # noqa: E402
import tree  # noqa: E402

MODELS = ["lost", "last", "torn", "all"]
SECTOR = 512

# The calls that change a volume: the moments the power can go at (a sync
# too: just before it is when the most is unsynced).
CHANGING = {"write", "pwrite64", "writev", "pwritev", "ftruncate", "truncate", "fallocate",
            "copy_file_range", "rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir",
            "mkdir", "mkdirat", "link", "linkat", "setxattr", "lsetxattr", "fsetxattr",
            "removexattr", "lremovexattr", "fremovexattr", "fchmod", "fchmodat", "utimensat",
            "fsync", "fdatasync", "syncfs", "sync"}
# What the replay follows: the calls that move data and names, and the ones
# that open, place and close the descriptors they use.
FOLLOWED = CHANGING | {"openat", "open", "creat", "read", "readv", "lseek", "close", "dup",
                       "dup2", "dup3", "fcntl"}
SYNCS = {"fsync", "fdatasync", "syncfs", "sync"}
# Faults that break a rule today, by run and rule: shown as notes with
# --skip-known (and --ci), failures otherwise. None: the archive's records
# used to reach the disk before the archive files they name (both synced
# only at the commit); they now wait for the archive files' commit.
KNOWN = set()
LINE = re.compile(r"^(?:\d+\s+)?([a-z0-9_]+)\((.*)\)\s+=\s+(-?\d+|\?)(?:<(.*?)>)?")


def unhex(text):
    """The bytes of a string strace showed as \\x escapes (-xx), quotes and
    all."""
    start, end = text.find("\\x"), text.rfind('"')
    if start < 0:
        return b""
    body = text[start:end] if end > start else text[start:]
    return bytes.fromhex(body.replace("\\x", ""))


def split_args(text):
    """The top-level arguments of a traced call."""
    args, depth, cur, quoted, i = [], 0, [], False, 0
    while i < len(text):
        ch = text[i]
        if quoted:
            cur.append(ch)
            if ch == "\\":
                cur.append(text[i + 1])
                i += 1
            elif ch == '"':
                quoted = False
        elif ch == '"':
            quoted = True
            cur.append(ch)
        elif ch in "[{<(":
            depth += 1
            cur.append(ch)
        elif ch in "]}>)":
            depth -= 1
            cur.append(ch)
        elif ch == "," and depth == 0:
            args.append("".join(cur).strip())
            cur = []
        else:
            cur.append(ch)
        i += 1
    if cur:
        args.append("".join(cur).strip())
    return args


class Arg:
    """One argument: a descriptor (its number and path), a string, a number."""

    def __init__(self, text):
        self.text = text
        self.fd = None
        self.path = None
        self.bytes = None
        m = re.match(r"^(\d+|AT_FDCWD)<(.*)>$", text)
        if m:
            self.fd = m.group(1)
            self.path = unhex(m.group(2)).decode("utf-8", "surrogateescape")
        elif text.startswith('"'):
            self.bytes = unhex(text)

    def number(self):
        m = re.search(r"-?\d+", self.text)
        return int(m.group(0)) if m else None


def parse_calls(trace_path):
    """The completed calls of a trace, in order: (name, args, result)."""
    calls = []
    with open(trace_path, errors="surrogateescape") as f:
        for line in f:
            m = LINE.match(line.rstrip("\n"))
            if not m:
                continue
            name, args, ret = m.group(1), m.group(2), m.group(3)
            if ret == "?" or int(ret) < 0:
                continue
            calls.append((name, [Arg(a) for a in split_args(args)], int(ret),
                          unhex(m.group(4)).decode("utf-8", "surrogateescape")
                          if m.group(4) else None))
    return calls


class File:
    """A file as the replay has it: its bytes now and as last made durable."""
    serial = 0

    def __init__(self, data):
        self.data = bytearray(data)
        self.durable = bytes(data)
        self.dirty = False
        self.last_write = -1
        File.serial += 1
        self.id = File.serial


class Replay:
    """The data of the files of one run, from its trace, starting from the
    tree it started on (template, the same tree under another root)."""

    def __init__(self, traced_root, template_root):
        self.root = traced_root.rstrip("/") + "/"
        self.template = template_root
        self.names = {}  # path -> File, or None where the path was removed
        self.fds = {}  # descriptor -> [File, position]
        self.step = 0
        self.problems = []

    def inside(self, path):
        return path is not None and path.startswith(self.root) and \
            path[len(self.root):].split("/")[0] in ("sys", "c")

    def file_at(self, path, create=False):
        if path in self.names:
            f = self.names[path]
        else:
            f = None
            host = os.path.join(self.template, path[len(self.root):])
            if os.path.isfile(host) and not os.path.islink(host):
                with open(host, "rb") as h:
                    f = File(h.read())
            self.names[path] = f
        if f is None and create:
            f = self.names[path] = File(b"")
        return f

    def joined(self, base, name):
        return name if name.startswith("/") else os.path.join(base, name)

    def written(self, f):
        f.dirty = True
        f.last_write = self.step

    def put(self, f, at, data):
        if at > len(f.data):
            f.data.extend(b"\0" * (at - len(f.data)))
        f.data[at:at + len(data)] = data
        self.written(f)

    def apply(self, name, args, ret, ret_path):
        self.step += 1
        fd_entry = self.fds.get(args[0].fd) if args and args[0].fd else None
        if name in ("openat", "open", "creat"):
            path_arg = args[1] if name == "openat" else args[0]
            flags = args[2].text if name == "openat" else (args[1].text if len(args) > 1 else "")
            if name == "creat":
                flags = "O_CREAT|O_TRUNC"
            path = ret_path
            if not self.inside(path) or "O_DIRECTORY" in flags or "O_PATH" in flags:
                self.fds.pop(str(ret), None)
                return
            f = self.file_at(path, create="O_CREAT" in flags)
            if f is None:
                self.problems.append("opened a file the replay does not have: %s" % path)
                return
            if "O_TRUNC" in flags and ("O_WRONLY" in flags or "O_RDWR" in flags) and f.data:
                f.data = bytearray()
                self.written(f)
            self.fds[str(ret)] = [f, len(f.data) if "O_APPEND" in flags else 0]
        elif name in ("dup", "dup2", "dup3") or (name == "fcntl" and "F_DUPFD" in args[1].text):
            if fd_entry is not None:
                self.fds[str(ret)] = fd_entry
        elif name == "close":
            self.fds.pop(args[0].fd, None)
        elif fd_entry is None and name in ("read", "readv", "lseek", "write", "writev",
                                           "pwrite64", "ftruncate", "fsync", "fdatasync",
                                           "fallocate"):
            return
        elif name in ("read", "readv"):
            fd_entry[1] += ret
        elif name == "lseek":
            fd_entry[1] = ret
        elif name == "write":
            self.put(fd_entry[0], fd_entry[1], args[1].bytes[:ret])
            fd_entry[1] += ret
        elif name == "writev":
            data = b"".join(unhex(p) for p in re.findall(r'"((?:[^"\\]|\\.)*)"', args[1].text))
            self.put(fd_entry[0], fd_entry[1], data[:ret])
            fd_entry[1] += ret
        elif name == "pwrite64":
            self.put(fd_entry[0], args[3].number(), args[1].bytes[:ret])
        elif name == "ftruncate":
            f = fd_entry[0]
            size = args[1].number()
            del f.data[size:]
            f.data.extend(b"\0" * (size - len(f.data)))
            self.written(f)
        elif name == "copy_file_range":
            src, dst = self.fds.get(args[0].fd), self.fds.get(args[2].fd)
            if dst is None:
                return
            if src is None:
                self.problems.append("copied from a file the replay does not follow: %s"
                                     % args[0].path)
                return
            at_in = args[1].number() if args[1].text != "NULL" else src[1]
            at_out = args[3].number() if args[3].text != "NULL" else dst[1]
            self.put(dst[0], at_out, bytes(src[0].data[at_in:at_in + ret]))
            if args[1].text == "NULL":
                src[1] += ret
            if args[3].text == "NULL":
                dst[1] += ret
        elif name in ("fsync", "fdatasync"):
            f = fd_entry[0]
            f.durable, f.dirty = bytes(f.data), False
        elif name in ("syncfs", "sync"):
            for f in self.every_file():
                f.durable, f.dirty = bytes(f.data), False
        elif name in ("rename", "renameat", "renameat2"):
            if name == "rename":
                old, new = args[0].bytes, args[1].bytes
                old_base = new_base = os.getcwd()
            else:
                old, new = args[1].bytes, args[3].bytes
                old_base, new_base = args[0].path, args[2].path
            old = self.joined(old_base, old.decode("utf-8", "surrogateescape"))
            new = self.joined(new_base, new.decode("utf-8", "surrogateescape"))
            if not self.inside(old):
                return
            if name == "renameat2" and "RENAME_EXCHANGE" in args[4].text:
                a, b = self.file_at(old), self.file_at(new)
                self.names[old], self.names[new] = b, a
                return
            moved = self.file_at(old)
            self.file_at(new)
            self.names[new] = moved
            self.names[old] = None
        elif name in ("unlink", "unlinkat", "rmdir"):
            if name in ("unlink", "rmdir"):
                path = self.joined(os.getcwd(), args[0].bytes.decode("utf-8", "surrogateescape"))
            else:
                path = self.joined(args[0].path, args[1].bytes.decode("utf-8", "surrogateescape"))
            if self.inside(path):
                self.names[path] = None
        elif name in ("link", "linkat"):
            if name == "link":
                old = self.joined(os.getcwd(), args[0].bytes.decode())
                new = self.joined(os.getcwd(), args[1].bytes.decode())
            else:
                old = self.joined(args[0].path, args[1].bytes.decode("utf-8", "surrogateescape"))
                new = self.joined(args[2].path, args[3].bytes.decode("utf-8", "surrogateescape"))
            if self.inside(new):
                self.names[new] = self.file_at(old)

    def every_file(self):
        seen = {}
        for f in self.names.values():
            if f is not None:
                seen[f.id] = f
        for f, _ in self.fds.values():
            seen[f.id] = f
        return list(seen.values())

    def paths_of(self, f):
        return [p for p, g in self.names.items() if g is f]


def replay(trace_path, traced_root, template_root):
    r = Replay(traced_root, template_root)
    for name, args, ret, ret_path in parse_calls(trace_path):
        if name in FOLLOWED:
            r.apply(name, args, ret, ret_path)
    return r


def check_replay(r, root):
    """Where the replay's bytes of a file it followed differ from the
    kernel's (what the killed run left)."""
    problems = list(r.problems)
    for path, f in sorted(r.names.items()):
        if f is None or not f.dirty and f.durable == bytes(f.data):
            continue
        rel = path[len(r.root):]
        try:
            with open(os.path.join(root, rel), "rb") as h:
                held = h.read()
        except OSError as e:
            problems.append("%s: the replay has it, the host does not (%s)" % (rel, e))
            continue
        if held != bytes(f.data):
            problems.append("%s: the replay has %d bytes, the host %d, not the same"
                            % (rel, len(f.data), len(held)))
    return problems


def roll_back(r, root, model, rng):
    """Writes over each file not yet durable what the model says the disk
    holds; its inode and times stay as the killed run left them. Returns
    what was rolled back, for the report."""
    dirty = [f for f in r.every_file() if f.dirty and bytes(f.data) != f.durable]
    if model == "all" or not dirty:
        return []
    last = max(dirty, key=lambda f: f.last_write)
    done = []
    for f in sorted(dirty, key=lambda f: f.id):
        if model == "last" and f is last:
            continue
        if model == "torn":
            cuts = list(range(0, len(f.data), SECTOR))
            cut = rng.choice(cuts) if cuts else 0
            new = bytes(f.data[:cut]) + f.durable[cut:]
        else:
            new = f.durable
        for path in r.paths_of(f):
            host = os.path.join(root, path[len(r.root):])
            st = os.lstat(host)
            with open(host, "r+b") as h:
                h.truncate(0)
                h.write(new)
            os.utime(host, ns=(st.st_atime_ns, st.st_mtime_ns), follow_symlinks=False)
            done.append("%s %d of %d bytes" % (path[len(r.root):], len(new), len(f.data)))
    return done


class State(sweep.Case):
    pass


def journal_names(ws, key):
    """Whether a whole journal in the file's directory names it: the window
    between the renames of one file, which the next look at the directory
    (a run, a listing, `kestrix recover`) closes."""
    host_dir = ws.path(tree.SOURCE_DIR, key[0])
    for name in os.listdir(host_dir):
        if "kxjournal" not in name:
            continue
        with open(os.path.join(host_dir, name), "rb") as f:
            text = f.read()
        if b"\0" + key[1].encode() + b"\0" in text and text.endswith(b"END\0"):
            return True
    return False


def host_view(ws, before, kind):
    """The rule of a replaced file on the host as the power cut left it, read
    in place before any run or listing of the server recovers anything (what
    Samba serves at once): each file of a restore holds its old content whole
    or the new whole, forks and Finder info together; a mix only between the
    two renames of a file that a journal on the disk names (a note,
    "host-window")."""
    if kind.operation != "restore":
        return []
    raw = invariants.State(ws.root)
    invariants.read_host(ws, raw)
    raw.log = invariants.read_file_bytes(os.path.join(ws.archive_dir, tree.LOG_NAME))
    if raw.log is not None:
        raw.records, _ = invariants.parse_log(raw.log)
    found = []
    for key, r in sorted(invariants.last_records(raw).items()):
        new = invariants.as_restored(invariants.archived_content(raw, r))
        old = before.files.get(key)
        cur = raw.files.get(key)
        if new is None or old is None or cur is None:
            continue
        if cur.content() not in (old.content(), new):
            found.append(invariants.Violation(
                "killed", "host-window" if journal_names(ws, key) else "host-mixed", "%s on the host holds %s (old %s, new %s)" % (
                    invariants.where(key), invariants.describe_content(cur.content()),
                    invariants.describe_content(old.content()),
                    invariants.describe_content(new))))
    return found


def shown_line(line, root):
    """A traced call as a reader takes it: names in plain text, the tree's
    root left out, the data of a write cut short."""
    shown = re.sub(r'"((?:\\x[0-9a-f]{2}){24})(?:\\x[0-9a-f]{2})+"', r'"\1..."', line.strip())
    for hexed in set(re.findall(r"(?:\\x[0-9a-f]{2})+", shown)):
        shown = shown.replace(hexed, unhex(hexed).decode("latin-1").replace(root, "<ws>"))
    return shown[:240]


def recovered(ws, before):
    """`kestrix recover` on a copy of the cut tree (its files linked, so that
    they stay the files the journals name): it must end well, leave no
    temporary file or journal, and every restored file old or new whole on
    the host."""
    probe = tree.copy_workspace(ws, ws.root.rstrip("/") + ".recover", link_files=True)
    try:
        r = probe.kestrix(["recover"])
        found = []
        if r.status != 0:
            found.append(invariants.Violation("killed", "recover-failed", "%s: %s%s" % (
                r.describe(), r.out, r.err)))
        for top in ("sys", "c"):
            for dirpath, _, filenames in os.walk(probe.path(top)):
                for name in filenames:
                    if any(mark in name for mark in ("kxnew", "kxjournal", "kxtmp")):
                        found.append(invariants.Violation("killed", "recover-left", "%s left" % (
                            os.path.relpath(os.path.join(dirpath, name), probe.root))))
        for v in host_view(probe, before, probe.kind):
            found.append(invariants.Violation("killed", "recover-mixed", v.detail))
        return found
    finally:
        shutil.rmtree(probe.root, ignore_errors=True)


def trace_options(names, trace_path):
    return ["-qq", "-y", "-xx", "-s", "67108864", "-o", trace_path,
            "-e", "trace=" + ",".join(sorted(names))]


def run_state(case, model, template, template_state, work, keep, names, seed):
    start = time.monotonic()
    tree.FORM = case.form
    root = os.path.join(work, "cut-%s-%s-%d-%s" % (case.kind, case.syscall, case.n, model))
    ws = tree.copy_workspace(template, root)
    sweep.settle()
    trace_path = os.path.join(work, "cut-%s-%s-%d-%s.trace" % (case.kind, case.syscall, case.n,
                                                               model))
    killed = ws.brenlow(trace_options(names, trace_path) + [
        "-e", "inject=%s:signal=KILL:when=%d" % (case.syscall, case.n)])
    with open(trace_path, errors="replace") as f:
        lines = [line.strip() for line in f]
    made = [line for line in lines if "+++" not in line and "---" not in line]
    case.injected = shown_line(made[-1], root) if made else ""
    case.reached = any("killed by SIGKILL" in line for line in lines)
    case.target = sweep.target_class("0 " + case.call.replace("<ws>", "/ws"), "/ws")
    r = replay(trace_path, root, template.root)
    os.unlink(trace_path)
    problems = check_replay(r, root)
    if problems:
        case.harness = problems
        shutil.rmtree(root, ignore_errors=True)
        return case
    rng = random.Random("%d:%s:%s:%d" % (seed, case.kind, case.syscall, case.n))
    case.rolled = roll_back(r, root, model, rng)
    mixed = host_view(ws, template_state, ws.kind) + recovered(ws, template_state)
    sweep.check_and_rerun(case, ws, template_state, killed, "killed", root, keep, start)
    case.violations = mixed + case.violations
    return case


def baseline(kind_name, tools, work, names):
    """The template, its state, and the moments of a normal run (counted as
    the killed runs count them: the main thread's calls of each name)."""
    template, state, _, _, problems, _ = sweep.baseline(kind_name, tools, work, [], False)
    ws = tree.copy_workspace(template, os.path.join(work, "traced-" + kind_name))
    sweep.settle()
    trace_path = os.path.join(work, "traced-%s.trace" % kind_name)
    run = ws.brenlow(trace_options(names, trace_path))
    if run.status != 0:
        problems.append("the traced run: %s" % run.describe())
    # The replay of the whole run must end where the kernel did.
    r = replay(trace_path, ws.root, template.root)
    problems += ["replay: " + p for p in check_replay(r, ws.root)]
    moments, counts = [], {}
    with open(trace_path, errors="surrogateescape") as f:
        for line in f:
            m = re.match(r"^([a-z0-9_]+)\((.*)$", line)
            if not m:
                continue
            name = m.group(1)
            counts[name] = counts.get(name, 0) + 1
            if name not in CHANGING:
                continue
            first = Arg(split_args(m.group(2))[0]) if m.group(2) else None
            paths = [unhex(p).decode("utf-8", "surrogateescape")
                     for p in re.findall(r'<((?:\\x[0-9a-f]{2})*)>|"((?:\\x[0-9a-f]{2})*)"',
                                         m.group(2))
                     for p in p if p]
            on_volume = any(p.startswith(os.path.join(ws.root, v) + "/") or
                            p == os.path.join(ws.root, v) for p in paths for v in ("sys", "c"))
            if name in ("sync", "syncfs") or on_volume or \
                    (first is not None and first.path and r.inside(first.path)):
                moments.append((name, counts[name], shown_line(line, ws.root)))
    shutil.rmtree(ws.root)
    os.unlink(trace_path)
    return template, state, moments, problems


def settings(batch):
    """The tree's settings, in each process that rebuilds states."""
    tree.EXTRA_FILES = batch


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    tree.add_tool_arguments(parser)
    parser.add_argument("--runs", default="archive,archive-touched,restore-replace",
                        help="kinds of run, of: " + ", ".join(tree.RUN_KINDS))
    parser.add_argument("--models", default=",".join(MODELS),
                        help="data models, of: " + ", ".join(MODELS))
    parser.add_argument("--states", type=int, default=0,
                        help="crash states per run, drawn by --seed (0: every moment under"
                        " every model)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--batch", type=int, default=0,
                        help="this many more small files in the tree (more than a commit"
                        " group of the restore: 4097 and up)")
    parser.add_argument("--forms", default=",".join(tree.FORMS),
                        help="how the volume keeps Macintosh data, of: " + ", ".join(tree.FORMS))
    tree.add_harness_options(parser, "states")
    parser.add_argument("--skip-known", action="store_true",
                        help="show the rules KNOWN to break today as notes")
    parser.add_argument("--ci", action="store_true",
                        help="the bounded sample CI runs: every sync under every model, then"
                        " --states 30 more, --skip-known, unless given otherwise")
    args = parser.parse_args()
    if args.ci:
        args.states = args.states or 30
        args.skip_known = True

    tools = tree.find_tools(args)
    runs = [r for r in args.runs.split(",") if r]
    for r in runs:
        if r not in tree.RUN_KINDS:
            sys.exit("unknown run %s (of: %s)" % (r, ", ".join(tree.RUN_KINDS)))
    models = [m for m in args.models.split(",") if m]
    for m in models:
        if m not in MODELS:
            sys.exit("unknown model %s (of: %s)" % (m, ", ".join(MODELS)))
    tree.EXTRA_FILES = args.batch
    forms = [f for f in args.forms.split(",") if f]
    for f in forms:
        if f not in tree.FORMS:
            sys.exit("unknown form %s (of: %s)" % (f, ", ".join(tree.FORMS)))
    names = sweep.known_calls(tools, sorted(FOLLOWED))
    work = args.workdir or tempfile.mkdtemp(prefix="brenlow-powercut-")
    os.makedirs(work, exist_ok=True)
    started = time.monotonic()

    states, templates, harness = [], {}, []
    for form in forms:
        tree.FORM = form
        form_work = os.path.join(work, form)
        os.makedirs(form_work, exist_ok=True)
        for kind_name in runs:
            shown = "%s.%s" % (kind_name, form)
            template, state, moments, problems = baseline(kind_name, tools, form_work, names)
            templates[shown] = (template, state, form_work)
            harness += ["%s: %s" % (shown, p) for p in problems]
            picked = [(m, model) for m in moments for model in models]
            total = len(picked)
            if args.states and len(picked) > args.states:
                # The moments just before a sync hold the most unsynced: all
                # of them, then a sample of the rest.
                pinned = [p for p in picked if p[0][0] in SYNCS]
                rest = [p for p in picked if p[0][0] not in SYNCS]
                rng = random.Random("%d:%s:%s" % (args.seed, kind_name, form))
                picked = pinned + rng.sample(rest, min(len(rest), args.states))
            print("%s: %d moments, %d crash states, %d rebuilt" % (
                shown, len(moments), total, len(picked)))
            for (name, n, line), model in picked:
                st = State(shown, name, n, model, call=line)
                st.harness, st.rolled, st.run, st.form = [], [], kind_name, form
                states.append(st)
    if harness:
        for p in harness:
            print("HARNESS %s" % p)
        return 2
    print("%d states, %d jobs" % (len(states), args.jobs))
    sys.stdout.flush()

    # Processes, not threads: the replay is Python's own work.
    with ProcessPoolExecutor(max_workers=args.jobs, initializer=settings,
                             initargs=(args.batch,)) as pool:
        done = list(pool.map(run_state, states, [s.error for s in states],
                             [templates[s.kind][0] for s in states],
                             [templates[s.kind][1] for s in states],
                             [templates[s.kind][2] for s in states],
                             [args.keep] * len(states), [names] * len(states),
                             [args.seed] * len(states)))
    if args.skip_known:
        for s in done:
            for v in s.violations:
                if (s.run, v.rule) in KNOWN:
                    v.rule = "known " + v.rule
                    invariants.NOTES.add(v.rule)
    broken = [s for s in done if s.harness]
    for s in broken:
        print("HARNESS %s: the replay is not what the kernel holds: %s" % (
            s.label(), "; ".join(s.harness[:3])))
    if args.verbose:
        for s in done:
            if s.failing() and s.rolled:
                print("ROLLED %s: %s" % (s.label(), "; ".join(s.rolled[:6])))
    status = sweep.finish("powercut", [s for s in done if not s.harness], args, work, started)
    return 2 if broken else status


if __name__ == "__main__":
    sys.exit(main())
