"""What a run leaves, read from the host on its own terms, and the rules it
must keep whatever host call failed or wherever it was killed.

read_state() reads a workspace: every file of the source tree (data fork from
the host file, resource fork and Finder info from the "._" file and the
extended attributes, by this module's own reading of the formats), the server's
view of it (`kestrix dir --json`), the archive log and archive files, and every
name on the volumes. check_run() compares the state before and after one run
with what the run printed and returns the rules it broke.
"""
import ctypes
import os
import re
import shutil
import struct
import zlib
from dataclasses import dataclass, field

import tree

ARCHIVE_NEEDED = 0x20
METADATA_ATTR = "user.org.netatalk.Metadata"
AFP_INFO_ATTR = "user.DosStream.AFP_AfpInfo:$DATA"
APPLEDOUBLE_MAGIC = 0x00051607
APPLEDOUBLE_VERSION = 0x00020000
RESOURCE_ENTRY = 2
FINDER_ENTRY = 9
ARCHIVE_LISTING = {"server": "sys:archive", "local": "c:/archive"}

# The system's messages that say something failed.
FAILURE_MESSAGES = [
    "Can't open file", "Can't create file", "File write error", "File read error",
    "File skipped due to lack of space", "Server file copy to file", "were not processed",
    "Abnormal termination", "There is no disk space left", "Insuffucient rights",
    " not found", "Not attached to server", "Can't create directory", "Brenlow.log is damaged",
    "Brenlow.log ends in a record cut short", "Brenlow.log is empty", "Brenlow.nam is",
    "lies in the directory being archived",
]
SUMMARY_LINES = ("Brenlow completed,", "Brenlow complete,", "files were not processed",
                 "Abnormal termination")
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "ERROR: UndefinedBehaviorSanitizer")
TEMPORARY_MARKS = ("kxtmp", "kxnew", "kxjournal", ".tmp")
# Rules that are shown but do not fail a sweep (wasted space, nothing lost).
NOTES = {"orphan-archive-file", "not-durable", "host-window"}


@dataclass
class Violation:
    phase: str  # "faulted", "killed", "rerun"
    rule: str
    detail: str

    def failing(self):
        return self.rule not in NOTES


@dataclass
class HostFile:
    key: tuple
    data: bytes
    rsrc: bytes
    finder: bytes
    view: dict = None  # the server's entry (kestrix dir --json), when listed

    def content(self):
        return (self.data, self.rsrc, self.finder)


@dataclass
class LogRecord:
    offset: int
    kind: int
    text: str = ""
    group: str = None  # the directory record a file record belongs to
    dos_name: str = ""
    long_name: str = ""
    archive_name: str = ""
    data_length: int = 0
    rsrc_length: int = 0
    finder: bytes = b""

    @property
    def key(self):
        return (tree.SUBDIR_OF_SPEC.get(self.group, self.group), self.long_name)


@dataclass
class State:
    root: str = ""
    files: dict = field(default_factory=dict)  # key -> HostFile
    problems: list = field(default_factory=list)  # (rule, detail) found while reading
    log: bytes = None
    records: list = field(default_factory=list)
    archive_files: dict = field(default_factory=dict)  # name -> bytes
    names: list = field(default_factory=list)  # every entry below the volumes, relative paths
    sums: dict = field(default_factory=dict)  # log offset -> (record CRC, digest)


# ---- reading the formats ----

def appledouble_entries(blob):
    """The entries (id, offset, length) of an AppleDouble version 2 blob, or
    None and what is wrong with it."""
    if len(blob) < 26:
        return None, "%d bytes, shorter than a header" % len(blob)
    magic, version = struct.unpack_from(">II", blob, 0)
    if magic != APPLEDOUBLE_MAGIC or version != APPLEDOUBLE_VERSION:
        return None, "no AppleDouble version 2 header"
    count = struct.unpack_from(">H", blob, 24)[0]
    if 26 + 12 * count > len(blob):
        return None, "%d entries do not fit in %d bytes" % (count, len(blob))
    entries = [struct.unpack_from(">III", blob, 26 + 12 * i) for i in range(count)]
    table_end = 26 + 12 * count
    spans = []
    for entry_id, offset, length in entries:
        if offset + length > len(blob):
            return None, "entry %d (%d+%d) runs past the end (%d)" % (
                entry_id, offset, length, len(blob))
        if length and offset < table_end:
            return None, "entry %d at %d overlaps the entry table" % (entry_id, offset)
        if length:
            spans.append((offset, length, entry_id))
    spans.sort()
    for (o1, l1, e1), (o2, _, e2) in zip(spans, spans[1:]):
        if o1 + l1 > o2:
            return None, "entries %d and %d overlap (%d+%d > %d)" % (e1, e2, o1, l1, o2)
    return entries, ""


def entry_bytes(blob, entries, wanted):
    for entry_id, offset, length in entries:
        if entry_id == wanted:
            return blob[offset:offset + length]
    return None


def read_file_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def get_attribute(path, name):
    try:
        return os.getxattr(path, name, follow_symlinks=False)
    except OSError:
        return None


def read_host_file(host_dir, name, key, problems):
    """A file's forks and Finder info as Samba and Netatalk keep them."""
    path = os.path.join(host_dir, name)
    data = read_file_bytes(path)
    if data is None:
        return None
    rsrc, finder = b"", None
    where = os.path.join(*[p for p in key if p]) if key[0] else key[1]
    metadata = get_attribute(path, METADATA_ATTR)
    if metadata is not None:
        entries, why = appledouble_entries(metadata)
        if entries is None:
            problems.append(("sidecar-layout", "%s: metadata attribute: %s" % (where, why)))
        else:
            info = entry_bytes(metadata, entries, FINDER_ENTRY)
            if info is not None and len(info) >= 32:
                finder = info[:32]
    if finder is None:
        afp = get_attribute(path, AFP_INFO_ATTR)
        if afp is not None and len(afp) >= 48 and afp[:4] == b"AFP\0":
            finder = afp[16:48]
    sidecar = read_file_bytes(os.path.join(host_dir, "._" + name))
    if sidecar is not None:
        entries, why = appledouble_entries(sidecar)
        if entries is None:
            problems.append(("sidecar-layout", "%s: ._ file: %s" % (where, why)))
        else:
            fork = entry_bytes(sidecar, entries, RESOURCE_ENTRY)
            rsrc = fork if fork is not None else b""
            # A "._" file of another layout than Samba's two entries may hold
            # the Finder info.
            info = entry_bytes(sidecar, entries, FINDER_ENTRY)
            if finder is None and len(entries) != 2 and info is not None and len(info) >= 32:
                finder = info[:32]
    return HostFile(key, data, rsrc, finder if finder is not None else bytes(32))


NAMES_HEADER = b"Brenlow names\r\n\x1a"


def names_entries(names):
    """The whole entries of a names file: (log offset, record CRC, kind, text)."""
    found = []
    if names is None or names[:16] != NAMES_HEADER:
        return found
    at = 16
    while at + 22 <= len(names):
        length = struct.unpack_from("<H", names, at)[0]
        if length < 22 or at + length > len(names):
            break
        entry = names[at:at + length]
        if zlib.crc32(entry[:-4]) != struct.unpack_from("<I", entry, length - 4)[0]:
            break
        kind = entry[2]
        offset, record_crc, n = struct.unpack_from("<QIH", entry, 4)
        found.append((offset, record_crc, kind, entry[18:18 + n].decode("utf-8", "replace")))
        at += length
    return found


SUM_HEADER = b"Brenlow sums\r\n\x1a\x01"


class _Hash128(ctypes.Structure):
    _fields_ = [("low64", ctypes.c_uint64), ("high64", ctypes.c_uint64)]


_xxhash = ctypes.CDLL("libxxhash.so.0")
_xxhash.XXH3_128bits.restype = _Hash128
_xxhash.XXH3_128bits.argtypes = [ctypes.c_char_p, ctypes.c_size_t]


def xxh3_128(data):
    """The XXH3-128 digest of bytes, big-endian as the sums file keeps it."""
    h = _xxhash.XXH3_128bits(data, len(data))
    return struct.pack(">QQ", h.high64, h.low64)


def sum_entries(sums):
    """The whole entries of a sums file: log offset -> (record CRC, digest)."""
    found = {}
    if sums is None or sums[:16] != SUM_HEADER:
        return found
    for at in range(16, len(sums) - 31, 32):
        entry = sums[at:at + 32]
        if zlib.crc32(entry[:28]) != struct.unpack_from("<I", entry, 28)[0]:
            break
        offset, record_crc = struct.unpack_from("<QI", entry, 0)
        found[offset] = (record_crc, entry[12:28])
    return found


def apply_names(records, names, log, problems):
    """A file record's long name is the host name its names entry keeps, for
    an entry whose CRC is that of the record; a directory record's group is
    left as the log has it (the source tree's directories have names the log
    holds)."""
    by_offset = {}
    for offset, record_crc, kind, text in names_entries(names):
        by_offset[offset] = (record_crc, kind, text)
    for r in records:
        entry = by_offset.get(r.offset)
        if r.kind != 0x01 or entry is None:
            continue
        record_crc, kind, text = entry
        if kind == 0x01 and record_crc == zlib.crc32(log[r.offset:r.offset + 128]):
            r.long_name = text


def parse_log(data):
    """The records of an archive log and what is wrong with it."""
    records, problems = [], []
    if len(data) % 128:
        problems.append("%d bytes, not a multiple of 128" % len(data))
    group = None
    for at in range(0, len(data) - len(data) % 128, 128):
        raw = data[at:at + 128]
        r = LogRecord(at, raw[0])
        if r.kind == 0x01:
            fields = [(1, 13), (14, 33), (47, 13)]
            texts = []
            for start, width in fields:
                text = raw[start:start + width]
                if b"\0" not in text:
                    problems.append("record at %d: a name field without its NUL" % at)
                texts.append(text.split(b"\0")[0].decode("mac_roman"))
            r.dos_name, r.long_name, r.archive_name = texts
            r.data_length, r.rsrc_length = struct.unpack_from("<II", raw, 60)
            r.finder = raw[68:100]
            if raw[114:] != bytes(14):
                problems.append("record at %d: reserved bytes not zero" % at)
            if group is None:
                problems.append("file record at %d outside any directory group" % at)
            r.group = group
        elif r.kind in (0x00, 0xFF):
            text = raw[1:]
            if b"\0" not in text:
                problems.append("record at %d: text without its NUL" % at)
            r.text = text.split(b"\0")[0].decode("latin-1")
            group = r.text if r.kind == 0x00 else None
        else:
            problems.append("record at %d: unknown kind %02Xh" % (at, r.kind))
            group = None
        records.append(r)
    return records, problems


def read_state(ws):
    """The state of a workspace as the next run finds it. Every name on the
    volumes is taken in place (what an ended run left there); everything
    else is read on a copy, after the server has listed each directory
    (which carries out or removes what an ended run left in it: the copy
    keeps that for the next run to do on the workspace itself)."""
    state = State(ws.root)
    for top in ("sys", "c"):
        for dirpath, dirnames, filenames in os.walk(ws.path(top)):
            rel = os.path.relpath(dirpath, ws.root)
            state.names += [os.path.join(rel, n) for n in dirnames + filenames]
    probe = tree.copy_workspace(ws, ws.root.rstrip("/") + ".probe", link_files=True)
    try:
        views = {}
        for _, sub, listing_path in tree.SOURCE_DIRS:
            # A directory the restore is to make again is not there before it.
            if os.path.isdir(probe.path(tree.SOURCE_DIR, sub)):
                views[sub] = probe.listing(listing_path)
        probe.listing(ARCHIVE_LISTING[ws.kind.archive_on])
        read_host(probe, state)
        for sub, (entries, error) in views.items():
            if entries is None:
                state.problems.append(("listing", error))
            else:
                check_view(state, sub, entries)
    finally:
        shutil.rmtree(probe.root, ignore_errors=True)
    return state


def read_host(ws, state):
    """Every file of the source tree, the log and the archive files."""
    for _, sub, _ in tree.SOURCE_DIRS:
        full = ws.path(tree.SOURCE_DIR, sub)
        try:
            names = sorted(os.listdir(full))
        except FileNotFoundError:
            continue
        except OSError as e:
            state.problems.append(("listing", "%s: %s" % (full, e)))
            continue
        for name in names:
            if name.startswith("._") or not os.path.isfile(os.path.join(full, name)):
                continue
            f = read_host_file(full, name, (sub, name), state.problems)
            if f is not None:
                state.files[f.key] = f
    archive_dir = ws.archive_dir
    state.log = read_file_bytes(os.path.join(archive_dir, tree.LOG_NAME))
    if state.log is not None:
        state.records, problems = parse_log(state.log)
        state.problems += [("log-format", p) for p in problems]
        names = read_file_bytes(os.path.join(archive_dir, tree.NAMES_NAME))
        apply_names(state.records, names, state.log, state.problems)
        state.sums = sum_entries(read_file_bytes(os.path.join(archive_dir, tree.SUM_NAME)))
    for name in sorted(os.listdir(archive_dir)):
        if name not in (tree.LOG_NAME, tree.NAMES_NAME, tree.SUM_NAME) and not name.startswith("._") and \
                os.path.isfile(os.path.join(archive_dir, name)):
            state.archive_files[name] = read_file_bytes(os.path.join(archive_dir, name))


def check_view(state, sub, entries):
    """The server's entry of every file of a source directory (kestrix dir
    --json), checked against what the host holds."""
    listing_path = [p for _, s, p in tree.SOURCE_DIRS if s == sub][0]
    for e in entries:
        if e["directory"]:
            continue
        name = e.get("host_name", e["long_name"])
        f = state.files.get((sub, name))
        if f is None:
            state.problems.append(("view-mismatch", "%s/%s listed by the server, not on the host"
                                   % (listing_path, name)))
            continue
        f.view = e
        if e.get("unreadable"):
            state.problems.append(("listing", "%s/%s unreadable" % (listing_path, e["dos_name"])))
        elif (e["data_length"], e["rsrc_length"], e["finder_info"]) != (
                len(f.data), len(f.rsrc), f.finder.hex()):
            state.problems.append(("view-mismatch", "%s/%s: server shows data %d rsrc %d finder"
                                   " %s, host holds %d, %d, %s" % (
                                       listing_path, e["dos_name"], e["data_length"],
                                       e["rsrc_length"], e["finder_info"][:16], len(f.data),
                                       len(f.rsrc), f.finder.hex()[:16])))


# ---- the transcript ----

def failure_lines(text):
    return [line for line in text.splitlines() if any(m in line for m in FAILURE_MESSAGES)]


def reported(run):
    """The run said that something failed (a message of the system, or a
    refusal on standard error)."""
    return bool(failure_lines(run.out)) or bool(run.err.strip())


def segments(run, operation):
    """Per file shown: (directory spec, DOS name, the lines after it up to the
    next file or the summary)."""
    lines = run.out.splitlines()
    found, current, spec = [], None, None
    restore_line = re.compile(r"^(\S+)/([^/ ]+) archived on ")
    for i, line in enumerate(lines):
        if line.startswith(SUMMARY_LINES) or (current and operation == "archive" and not line):
            current = None
            continue
        if operation == "archive":
            if i + 1 < len(lines) and line and lines[i + 1] == "-" * len(line):
                spec, current = line, None
                continue
            if spec and len(line) == 13 and line.rstrip() and " " not in line.rstrip():
                current = (spec, line.rstrip(), [])
                found.append(current)
                continue
        else:
            m = restore_line.match(line)
            if m:
                current = (m.group(1), m.group(2), [line[m.end():]])
                found.append(current)
                continue
        if current:
            current[2].append(line)
    return found


def summary_count(run, operation):
    word = "completed, (\\d+) files archived" if operation == "archive" else \
        "complete, (\\d+) files restored"
    m = re.search("Brenlow " + word, run.out)
    return int(m.group(1)) if m else None


def run_faults(run, phase):
    """Crashes, hangs and sanitizer reports of one run."""
    found = []
    if run.timed_out:
        found.append(Violation(phase, "hang", "no end after %d s" % tree.RUN_TIMEOUT))
    elif run.status < 0 and not (phase == "killed" and run.status == -9):
        found.append(Violation(phase, "crash", "ended by signal %d" % -run.status))
    elif run.status not in (0, 1, 2) and phase != "killed":
        found.append(Violation(phase, "crash", "exit status %d" % run.status))
    for line in run.err.splitlines():
        if any(s in line for s in SANITIZER_REPORTS):
            found.append(Violation(phase, "sanitizer", line.strip()[:200]))
            break
    return found


def where(key):
    """A file of the tree as a path below PUBLIC/MAC."""
    return key[1] if not key[0] else "%s/%s" % key


def short(text, limit=160):
    text = " | ".join(line.strip() for line in text.strip().splitlines() if line.strip())
    return text if len(text) <= limit else text[:limit - 3] + "..."


# ---- the rules ----

def describe_content(content):
    data, rsrc, finder = content
    return "data %d rsrc %d type %r" % (len(data), len(rsrc), finder[:8])


def last_records(state):
    """The last file record of each file in the log, by key."""
    last = {}
    for r in state.records:
        if r.kind == 0x01:
            last[r.key] = r
    return last


def archived_content(state, record):
    """The forks and Finder info a file record and its archive file hold, or
    None when the archive file is not there or its length is wrong."""
    stored = state.archive_files.get(record.archive_name)
    if stored is None or len(stored) != record.data_length + record.rsrc_length:
        return None
    return (stored[:record.data_length], stored[record.data_length:], record.finder)


def as_restored(content):
    """What a restore makes of archived content: bit 0 of Finder flags byte
    8 (the Finder's "inited" mark) cleared, so the Finder places the file
    anew."""
    if content is None:
        return None
    data, rsrc, finder = content
    return (data, rsrc, finder[:8] + bytes([finder[8] & 0xFE]) + finder[9:])


def check_common(before, after, phase, operation, rerun_done):
    found = [Violation(phase, rule, detail) for rule, detail in after.problems]
    for r in after.records:
        if r.kind == 0x01 and archived_content(after, r) is None:
            stored = after.archive_files.get(r.archive_name)
            found.append(Violation(phase, "log-archive-file", "record of %s/%s names %s: %s" % (
                r.group, r.dos_name, r.archive_name,
                "missing" if stored is None else "%d bytes, record says %d + %d" % (
                    len(stored), r.data_length, r.rsrc_length))))
        elif r.kind == 0x01:
            # A record on the disk has its sum entry, whose digest is that of
            # the archive file it names.
            entry = after.sums.get(r.offset)
            record_crc = zlib.crc32(after.log[r.offset:r.offset + 128])
            stored = after.archive_files[r.archive_name]
            if entry is None or entry[0] != record_crc:
                found.append(Violation(phase, "sum-entry", "record of %s/%s at log byte %d has no "
                                       "sum entry" % (r.group, r.dos_name, r.offset)))
            elif entry[1] != xxh3_128(stored):
                found.append(Violation(phase, "sum-entry", "%s: its digest is not that of its sum "
                                       "entry (record at log byte %d)" % (r.archive_name, r.offset)))
    if operation == "restore":
        if after.log != before.log:
            found.append(Violation(phase, "log-changed", "a restore changed the archive log"))
        for name, data in before.archive_files.items():
            if after.archive_files.get(name) != data:
                found.append(Violation(phase, "archive-changed", "a restore changed %s" % name))
    elif before.log is not None and (after.log is None or not after.log.startswith(before.log)):
        found.append(Violation(phase, "log-format", "records written before the run were changed"))
    if rerun_done:
        named = {r.archive_name for r in after.records if r.kind == 0x01}
        for name in after.names:
            base = os.path.basename(name)
            parent = os.path.dirname(name)
            if base.startswith("._") and (base[2:] == "" or not os.path.isfile(
                    os.path.join(after.root, parent, base[2:]))):
                found.append(Violation(phase, "debris", "%s: a \"._\" file without its file" % name))
            elif any(mark in base for mark in TEMPORARY_MARKS):
                found.append(Violation(phase, "debris", "%s: a temporary file" % name))
        for name in after.archive_files:
            if name not in named:
                found.append(Violation(phase, "orphan-archive-file",
                                       "%s is named by no log record" % name))
    return found


def check_archive(ws, before, run, after, phase):
    found = []
    appended = [r for r in after.records
                if r.kind == 0x01 and r.offset >= len(before.log or b"")]
    good_new = {}
    for r in appended:
        content = archived_content(after, r)
        if content is not None:
            good_new[r.key] = content
    last = last_records(after)
    # The archive walk reads the source and marks files: their forks and
    # Finder info stay as they were.
    for key, old in before.files.items():
        cur = after.files.get(key)
        if cur is None:
            found.append(Violation(phase, "source-lost", "%s is gone" % where(key)))
        elif cur.content() != old.content():
            found.append(Violation(phase, "source-changed", "%s: %s, was %s" % (
                where(key), describe_content(cur.content()), describe_content(old.content()))))
    for key, cur in after.files.items():
        if cur.view is None or cur.view["attributes"] & ARCHIVE_NEEDED:
            continue
        r = last.get(key)
        content = archived_content(after, r) if r else None
        if r is None:
            why = "no log record"
        elif content is None:
            why = "its archive file %s is missing or short" % r.archive_name
        elif content != cur.content():
            why = "its last record (%s) holds %s, the file %s" % (
                r.archive_name, describe_content(content), describe_content(cur.content()))
        else:
            continue
        found.append(Violation(phase, "marked-archived", "%s (%s) marked archived: %s" % (
            where(key), cur.view["dos_name"], why)))
    wanted = [s.key for s in ws.before.values() if s.archived]
    shown = {(spec, f.view["dos_name"]): key for key, f in before.files.items() if f.view
             for spec, sub, _ in tree.SOURCE_DIRS if sub == key[0]}
    count = summary_count(run, "archive")
    if count is not None and count != len(appended):
        found.append(Violation(phase, "hidden-failure", "summary says %d files archived, the log"
                               " got %d file records" % (count, len(appended))))
    # A killed run may have shown a file it had not finished; a run whose log
    # names or sums file failed lost the records it kept with it (said once,
    # for all the files since the last commit).
    log_failed = any(m in run.out for m in (
        "File write error on file Brenlow.log", "File write error on file Brenlow.nam",
        "Can't create file SYS:ARCHIVE/Brenlow.nam", "Can't create file C:/ARCHIVE/Brenlow.nam",
        "File write error on file Brenlow.sum", "Can't create file SYS:ARCHIVE/Brenlow.sum",
        "Can't create file C:/ARCHIVE/Brenlow.sum"))
    shown_files = segments(run, "archive") if phase != "killed" and not log_failed else []
    for spec, dos_name, lines in shown_files:
        if failure_lines("\n".join(lines)):
            continue
        key = shown.get((spec, dos_name))
        if key is not None and key not in good_new:
            found.append(Violation(phase, "hidden-failure", "%s/%s shown without a message but"
                                   " not archived in this run" % (spec, dos_name)))
    if phase != "killed" and run.status == 0 and not reported(run):
        for key in wanted:
            before_file = before.files.get(key)
            needed = before_file is None or before_file.view is None or \
                before_file.view["attributes"] & ARCHIVE_NEEDED
            if needed and key not in good_new:
                found.append(Violation(phase, "hidden-failure", "plain success, but %s was not"
                                       " archived" % where(key)))
    return found


def check_restore(ws, before, run, after, phase):
    found = []
    last = last_records(after)
    declined = set()
    for spec, dos_name, lines in segments(run, "restore"):
        if any("Y/N?N" in line for line in lines):
            declined.add((spec, dos_name))
    by_shown = {(r.group, r.dos_name): r for r in last.values()}
    for key in sorted(set(before.files) | set(after.files) | set(last)):
        r = last.get(key)
        new = as_restored(archived_content(after, r)) if r else None
        old = before.files.get(key)
        cur = after.files.get(key)
        shown = where(key)
        if r is None:
            if old is not None and (cur is None or cur.content() != old.content()):
                found.append(Violation(phase, "untouched-changed", "%s is not in the archive but"
                                       " changed" % shown))
            elif old is None and cur is not None:
                found.append(Violation(phase, "debris", "%s appeared" % shown))
            continue
        if new is None:
            continue  # reported as log-archive-file
        if old is not None:
            if cur is None:
                found.append(Violation(phase, "replace-lost", "%s existed and is gone" % shown))
            elif cur.content() not in (old.content(), new):
                found.append(Violation(phase, "replace-not-whole", "%s holds %s (old %s, new %s)" % (
                    shown, describe_content(cur.content()), describe_content(old.content()),
                    describe_content(new))))
        elif cur is not None and cur.content() != new:
            found.append(Violation(phase, "new-file-partial", "%s holds %s, archived %s" % (
                shown, describe_content(cur.content()), describe_content(new))))
    done = {k for k, r in last.items() if after.files.get(k) is not None
            and as_restored(archived_content(after, r)) == after.files[k].content()}
    # A killed run may have shown files whose group it had not yet put in place.
    # A file is reported by a message after it, or by one that names it
    # later (the commit of a group names each file it could not put in place).
    named_later = "\n".join(failure_lines(run.out))
    for spec, dos_name, lines in segments(run, "restore") if phase != "killed" else []:
        r = by_shown.get((spec, dos_name))
        if r is None or (spec, dos_name) in declined or failure_lines("\n".join(lines)):
            continue
        if "%s/%s\n" % (spec, dos_name) in named_later + "\n":
            continue
        if r.key not in done:
            found.append(Violation(phase, "hidden-failure", "%s/%s shown without a message but"
                                   " not restored" % (spec, dos_name)))
    count = summary_count(run, "restore")
    if count is not None and count > len(done):
        found.append(Violation(phase, "hidden-failure", "summary says %d files restored, %d are"
                               % (count, len(done))))
    if phase != "killed" and run.status == 0 and not reported(run):
        for key, r in last.items():
            if key not in done and (r.group, r.dos_name) not in declined:
                found.append(Violation(phase, "hidden-failure", "plain success, but %s was not"
                                       " restored" % where(key)))
    return found


def check_run(ws, before, run, after, phase, rerun_done=False):
    """The rules one run broke. phase: "faulted" (a host call failed),
    "killed" (the run was killed) or "rerun" (a normal run after either)."""
    operation = ws.kind.operation
    found = run_faults(run, phase)
    found += check_common(before, after, phase, operation, rerun_done)
    if operation == "archive":
        found += check_archive(ws, before, run, after, phase)
    else:
        found += check_restore(ws, before, run, after, phase)
    if phase != "killed" and run.status in (1, 2) and not reported(run):
        found.append(Violation(phase, "hidden-failure",
                               "exit status %d without a message" % run.status))
    if phase == "rerun" and (run.status != 0 or reported(run)):
        found.append(Violation(phase, "rerun-failed", "%s: %s" % (
            run.describe(), short("\n".join(failure_lines(run.out)) + "\n" + run.err))))
    if phase == "rerun":
        found += check_complete(ws, after, phase)
    return found


def check_complete(ws, after, phase):
    """After a normal rerun everything is done: an archive has every
    Macintosh file archived; a restore has every file as archived."""
    found = []
    last = last_records(after)
    if ws.kind.operation == "archive":
        for spec in ws.before.values():
            cur = after.files.get(spec.key)
            if not spec.archived or cur is None or cur.view is None:
                continue
            if cur.view["attributes"] & ARCHIVE_NEEDED:
                found.append(Violation(phase, "rerun-failed", "%s still needs archiving" % where(spec.key)))
    else:
        for key, r in last.items():
            cur = after.files.get(key)
            if cur is None or as_restored(archived_content(after, r)) != cur.content():
                found.append(Violation(phase, "rerun-failed", "%s not restored" % where(key)))
    return found
