"""A small tree of Macintosh files on a temporary workstation, and runs of the
built programs on it.

A workspace is one directory: the workstation file, volume SYS (host
directory sys/) with the source tree in PUBLIC/MAC and the archive directory
ARCHIVE, and local drive C (host directory c/) with an ARCHIVE directory of its
own for runs that archive to a local drive. Templates are built once per kind
of run and copied (extended attributes included) for every faulted run.
"""
import json
import os
import shutil
import subprocess
import sys
from dataclasses import dataclass, field

SOURCE_SPEC = "sys:public/mac"
SOURCE_DIR = "sys/PUBLIC/MAC"
# The source directories: the directory path the log records, the host
# directory below SOURCE_DIR and the path to list it by.
SOURCE_DIRS = [
    ("SYS:PUBLIC/MAC", "", "sys:public/mac"),
    ("SYS:PUBLIC/MAC/SUB", "SUB", "sys:public/mac/sub"),
    # Gone by the time of a restore, which makes it again.
    ("SYS:PUBLIC/MAC/SUB/GONE", "SUB/GONE", "sys:public/mac/sub/gone"),
]
SUBDIR_OF_SPEC = {spec: sub for spec, sub, _ in SOURCE_DIRS}
ARCHIVE_SPECS = {"server": ("sys:archive", "sys/ARCHIVE"), "local": ("c:/archive", "c/ARCHIVE")}
LOG_NAME = "BRENLOW.LOG"
NAMES_NAME = "BRENLOW.NAM"
SUM_NAME = "BRENLOW.SUM"
START_KEY = "x"
# The start key, then "Y" for every "Replace existing file" question.
REPLACE_KEYS = START_KEY + "y" * 64
RUN_TIMEOUT = 60


def pattern(n, seed):
    """n bytes that differ from seed to seed, so forks compare by content."""
    return bytes((seed * 31 + i * 7 + (i >> 8)) & 0xFF for i in range(n))


@dataclass
class TreeFile:
    """One file of the tree: a Macintosh file made with `kestrix put`, or a
    plain host file (no Macintosh data at all)."""
    subdir: str
    long_name: str
    data: bytes = b""
    rsrc: bytes = b""
    type: str = ""
    creator: str = ""
    flags: int = 0
    plain: bool = False
    archived: bool = True  # the archive walk takes it (a Macintosh file)
    # Made under this name and renamed on the host to long_name: a host name
    # the log's long-name field cannot hold (the names file keeps it).
    made_as: str = ""

    @property
    def key(self):
        return (self.subdir, self.long_name)

    def finder(self):
        info = bytearray(32)
        info[0:4] = self.type.encode("mac_roman").ljust(4, b"\0")[:4]
        info[4:8] = self.creator.encode("mac_roman").ljust(4, b"\0")[:4]
        info[8:10] = self.flags.to_bytes(2, "big")
        return bytes(info)


LONG_NAME = "A long name that the archive log cannot hold whole.txt"
LONG_NAME_GONE = "R\u00e9sum\u00e9 \u65e5\u672c of another long name"

# The source tree: with and without resource fork, an empty data fork, forks
# longer than one copy chunk, long names, a subdirectory, a plain file whose
# long name differs from its DOS name only in case (a Macintosh file by that
# rule) and a plain upper-case 8.3 file (no Macintosh file: never archived).
SOURCE = [
    TreeFile("", "Long Name Document", pattern(1500, 1), pattern(300, 2), "TEXT", "ttxt"),
    TreeFile("", "A.TXT", b"first line\r", b"", "TEXT", "ttxt"),
    TreeFile("", "Icon Only", b"", pattern(500, 3), "rsrc", "RSED", 0x0400),
    TreeFile("", "Big File.dat", pattern(100000, 4), pattern(70000, 5), "BINA", "????", 0x0100),
    TreeFile("", "notes.txt", b"plain notes\n", plain=True),
    TreeFile("", "README.TXT", b"not a Macintosh file\n", plain=True, archived=False),
    TreeFile("SUB", "Inner File", pattern(2000, 6), pattern(40, 7), "APPL", "abcd"),
    TreeFile("SUB", "INNER.TXT", b"inner", b"", "TEXT", "ttxt"),
    TreeFile("", LONG_NAME, pattern(800, 8), pattern(90, 9), "TEXT", "ttxt", made_as="Long 1"),
    TreeFile("SUB", LONG_NAME_GONE, pattern(60, 10), b"", "TEXT", "ttxt", made_as="Long 2"),
    TreeFile("SUB/GONE", "Lost File", pattern(300, 19), pattern(30, 20), "TEXT", "ttxt"),
]

# What the user has by the time of a restore with replace: most files changed
# since they were archived (a resource fork gained, one lost, new Finder
# info), two removed (the restore makes them new), one never archived.
CHANGED = [
    TreeFile("", "Long Name Document", pattern(1200, 11), pattern(250, 12), "TEXT", "R*ch"),
    TreeFile("", "A.TXT", b"changed\r", pattern(100, 13), "TEXT", "ttxt"),
    TreeFile("", "Big File.dat", pattern(5000, 14), b"", "BINA", "????"),
    TreeFile("", "notes.txt", b"changed notes\n", plain=True),
    TreeFile("", "README.TXT", b"not a Macintosh file\n", plain=True, archived=False),
    TreeFile("SUB", "Inner File", pattern(2100, 15), pattern(40, 16), "APPL", "wxyz"),
    TreeFile("", LONG_NAME, pattern(900, 17), pattern(80, 18), "TEXT", "ttxt", made_as="Long 1"),
]


# How the volumes keep Macintosh data (powercut.py --form): "netatalk" (the
# Netatalk metadata attribute, as Samba's fruit:metadata = netatalk),
# "stream" (new files' Finder info in the AfpInfo stream attribute, as
# fruit:metadata = stream), "sidecar" (every blob in the "._" file, as on a
# file system without user extended attributes, and as macOS writes them).
FORM = "netatalk"
FORMS = ("netatalk", "stream", "sidecar")
FORM_SETTING = {"netatalk": "", "stream": 'metadata_stream = ["SYS"]\n',
                "sidecar": 'sidecar_only = ["SYS"]\n'}

# More small files in SUB (powercut.py --batch): plain files with lower-case
# names, taken by the archive walk; changed by the user before a restore.
EXTRA_FILES = 0


def extra_files(changed):
    return [TreeFile("SUB", "many%04d.dat" % i,
                     (b"changed %d\n" if changed else b"file %d\n") % i, plain=True)
            for i in range(EXTRA_FILES)]


@dataclass
class Tools:
    brenlow: str
    kestrix: str
    strace: str = "strace"


@dataclass
class RunResult:
    args: list
    status: int  # exit status; -N when ended by signal N
    out: str
    err: str
    timed_out: bool = False
    # The call that was faulted or killed at (strace's line), when known.
    injected: str = ""

    def describe(self):
        if self.timed_out:
            return "timed out"
        if self.status < 0:
            return "killed by signal %d" % -self.status
        return "exit %d" % self.status


@dataclass
class RunKind:
    """A run of brenlow on a workspace: its arguments and keys."""
    name: str
    operation: str  # "archive" or "restore"
    archive_on: str  # "server" or "local"
    replace: bool = False
    touched: bool = False  # an archive of a tree archived before and changed since

    def args(self):
        spec = ARCHIVE_SPECS[self.archive_on][0]
        if self.operation == "archive":
            return [SOURCE_SPEC, "to", spec, "subdirectory", "touched"]
        return [SOURCE_SPEC, "from", spec, "subdirectory"]

    def keys(self):
        return REPLACE_KEYS + "y" * EXTRA_FILES if self.replace else START_KEY


RUN_KINDS = {
    "archive": RunKind("archive", "archive", "server"),
    "restore-replace": RunKind("restore-replace", "restore", "server", replace=True),
    "archive-local": RunKind("archive-local", "archive", "local"),
    "restore-local": RunKind("restore-local", "restore", "local", replace=True),
    "archive-touched": RunKind("archive-touched", "archive", "server", touched=True),
}


@dataclass
class Workspace:
    root: str
    tools: Tools
    kind: RunKind = None
    # What the tree holds before the run pair, by key: the file last written.
    before: dict = field(default_factory=dict)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    @property
    def archive_dir(self):
        return self.path(ARCHIVE_SPECS[self.kind.archive_on][1])

    def write_config(self):
        with open(self.path("workstation.toml"), "w") as f:
            f.write('shell_version = "3.0"\nuser = "SUPERVISOR"\ncurrent_drive = "F"\n'
                    'printer = "%s"\n\n[[servers]]\nname = "FS1"\nvolumes = { SYS = "%s" }\n%s\n'
                    '[drives]\nF = "FS1/SYS:"\nC = "%s"\n'
                    % (self.path("printer.prn"), self.path("sys"), FORM_SETTING[FORM],
                       self.path("c")))

    def environment(self, extra_asan=""):
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "TZ": "UTC",
            "HOME": self.root,
            "XDG_CONFIG_HOME": self.path("xdg"),
            "KESTRIX_WORKSTATION": self.path("workstation.toml"),
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        if extra_asan:
            env["ASAN_OPTIONS"] = ":".join(x for x in (env.get("ASAN_OPTIONS"), extra_asan) if x)
        return env

    def run(self, argv, keys="", traced=False):
        """Runs a command here; traced: under strace (LeakSanitizer does not
        work under ptrace, so leak checks are off for that run)."""
        env = self.environment("detect_leaks=0" if traced else "")
        try:
            p = subprocess.run(argv, input=keys.encode("latin-1"), cwd=self.root, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired as e:
            return RunResult(argv, -9, (e.stdout or b"").decode("latin-1"),
                             (e.stderr or b"").decode("latin-1"), timed_out=True)
        status = p.returncode
        # strace passes on a signal death as 128 + the signal when it cannot
        # die of it itself.
        if traced and status > 128:
            status = 128 - status
        return RunResult(argv, status, p.stdout.decode("latin-1"), p.stderr.decode("latin-1"))

    def brenlow(self, strace_options=None):
        argv = [self.tools.brenlow] + self.kind.args()
        if strace_options is not None:
            argv = [self.tools.strace] + strace_options + ["--"] + argv
        return self.run(argv, self.kind.keys(), traced=strace_options is not None)

    def kestrix(self, args):
        return self.run([self.tools.kestrix] + args)

    def listing(self, listing_path):
        """`kestrix dir --json`: the entries, or None and the error text."""
        r = self.kestrix(["dir", "--json", listing_path])
        if r.status != 0:
            return None, "kestrix dir %s: %s %s" % (listing_path, r.describe(), r.err.strip())
        # The output is UTF-8 (taken as Latin-1 by run): host names as the host has them.
        text = r.out.encode("latin-1").decode("utf-8", "surrogateescape")
        return [json.loads(line) for line in text.splitlines() if line.strip()], ""

    # ---- building ----

    def put(self, spec):
        host_dir = self.path(SOURCE_DIR, spec.subdir)
        os.makedirs(host_dir, exist_ok=True)
        self.remove(spec.key)
        if spec.plain:
            with open(os.path.join(host_dir, spec.long_name), "wb") as f:
                f.write(spec.data)
        else:
            made = spec.made_as or spec.long_name
            argv = ["put", host_dir, made, "--data", self.stage("data", spec.data)]
            if spec.rsrc:
                argv += ["--rsrc", self.stage("rsrc", spec.rsrc)]
            argv += ["--type", spec.type, "--creator", spec.creator, "--flags", "%x" % spec.flags]
            if FORM == "sidecar":
                argv.append("--sidecar-only")
            r = self.kestrix(argv)
            if r.status != 0:
                sys.exit("kestrix put %s failed: %s" % (spec.long_name, r.err))
            if spec.made_as:
                for prefix in ("", "._"):
                    if os.path.exists(os.path.join(host_dir, prefix + made)):
                        os.rename(os.path.join(host_dir, prefix + made),
                                  os.path.join(host_dir, prefix + spec.long_name))
        self.before[spec.key] = spec

    def remove(self, key):
        host_dir = self.path(SOURCE_DIR, key[0])
        for name in (key[1], "._" + key[1]):
            try:
                os.unlink(os.path.join(host_dir, name))
            except FileNotFoundError:
                pass
        self.before.pop(key, None)

    def stage(self, fork, data):
        path = self.path("staged." + fork)
        with open(path, "wb") as f:
            f.write(data)
        return path


def add_harness_options(parser, what):
    """The options every fault harness has: jobs, where the trees go, what is
    kept and shown of the failing ones (what: "cases" or "states")."""
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--workdir", help="where the trees go (default: a new temporary directory)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the trees and transcripts of failing %s" % what)
    parser.add_argument("--json", help="write every %s and its violations to this file"
                        % what.rstrip("s"))
    parser.add_argument("--verbose", action="store_true", help="show notes as well")


def new_workspace(root, tools, kind):
    os.makedirs(root)
    ws = Workspace(root, tools, kind)
    for d in ("sys/PUBLIC/MAC/SUB", "sys/ARCHIVE", "c/ARCHIVE", "xdg"):
        os.makedirs(ws.path(d), exist_ok=True)
    ws.write_config()
    return ws


def build_template(root, tools, kind):
    """The workspace a run of this kind starts from: the source tree; for a
    restore also its archive (made by a normal archive run) and the tree as
    the user has changed it since."""
    ws = new_workspace(root, tools, kind)
    for spec in SOURCE + extra_files(False):
        ws.put(spec)
    if kind.operation == "restore" or kind.touched:
        archive = RunKind("setup", "archive", kind.archive_on)
        ws.kind = archive
        r = ws.brenlow()
        if r.status != 0:
            sys.exit("archive run of the restore template failed: %s\n%s%s"
                     % (r.describe(), r.out, r.err))
        ws.kind = kind
        changed = CHANGED + extra_files(True)
        kept = {s.key for s in changed}
        for spec in SOURCE:
            if spec.key not in kept:
                ws.remove(spec.key)
        for spec in changed:
            ws.put(spec)
        os.rmdir(ws.path(SOURCE_DIR, "SUB/GONE"))
    for fork in ("data", "rsrc"):
        if os.path.exists(ws.path("staged." + fork)):
            os.unlink(ws.path("staged." + fork))
    return ws


def copy_workspace(template, root, link_files=False):
    """A copy of a template workspace (extended attributes and times kept),
    its workstation file pointing into the copy. link_files: the files of
    the volumes are linked, not copied, so that they stay the files they are
    (a commit journal names its files by device and inode); for a copy whose
    files are only renamed or removed, never written."""
    volumes = tuple(os.path.join(template.root, v) + "/" for v in ("sys", "c"))

    def copy(src, dst):
        if link_files and src.startswith(volumes):
            os.link(src, dst)
        else:
            shutil.copy2(src, dst)
    shutil.copytree(template.root, root, symlinks=True, copy_function=copy,
                    ignore=shutil.ignore_patterns("*.trace", "*.out"))
    ws = Workspace(root, template.tools, template.kind, dict(template.before))
    ws.write_config()
    return ws


def find_tools(args):
    tools = Tools(os.path.abspath(args.brenlow), os.path.abspath(args.kestrix))
    for path in (tools.brenlow, tools.kestrix):
        if not os.access(path, os.X_OK):
            sys.exit("no program at %s (build first: cmake --preset ci && cmake --build --preset ci)"
                     % path)
    found = shutil.which(tools.strace)
    if found is None:
        sys.exit("strace is needed (apt-get install strace)")
    tools.strace = found
    return tools


def add_tool_arguments(parser):
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.join(here, "..", "..", "build", "ci")
    parser.add_argument("--brenlow", default=os.path.join(build, "brenlow"),
                        help="the brenlow program (default: build/ci/brenlow)")
    parser.add_argument("--kestrix", default=os.path.join(build, "platform", "kestrix", "kestrix"),
                        help="the kestrix helper (default: build/ci/platform/kestrix/kestrix)")
