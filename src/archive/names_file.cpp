// The names file: entries written beside the log records they name, read
// back in step with the log.
#include "archive/names_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "archive/crc32.h"
#include "frontend/console.h"
#include "frontend/notices.h"
#include "frontend/run_state.h"
#include "local/local.h"
#include "shell/fields.h"

namespace {

constexpr uint8_t kHeader[16] = {'B', 'r', 'e', 'n', 'l', 'o',  'w',  ' ',
                                 'n', 'a', 'm', 'e', 's', '\r', '\n', 0x1A};
constexpr size_t kEntryHead = 18;  // length, kind, 0, offset, record CRC, text length
constexpr size_t kEntryMin = kEntryHead + 4;
constexpr size_t kEntryMax = kEntryMin + kNamesTextMax;
constexpr size_t kPathRoom = 192;

struct Entry {
  uint8_t kind;
  uint64_t log_offset;
  uint32_t record_crc;
  char text[kNamesTextMax + 1];
};

// Reads entries one after the other through a window of the file.
struct Cursor {
  int handle = -1;
  uint8_t window[4 * kEntryMax];
  size_t at = 0;
  size_t end = 0;
  uint32_t position = 0;  // of window[at] in the file
  bool eof = false;
};

enum Next { kGotEntry, kEndOfFile, kTornEnd, kDamaged };

// At least `need` bytes from at, unless the file ends first; false on a
// failed read.
bool fill(Cursor* c, size_t need) {
  if (c->end - c->at >= need || c->eof) return true;
  std::memmove(c->window, c->window + c->at, c->end - c->at);
  c->end -= c->at;
  c->at = 0;
  while (c->end < need && !c->eof) {
    const int got =
        local_read(c->handle, c->window + c->end, static_cast<uint16_t>(sizeof c->window - c->end));
    if (got < 0) return false;
    if (got == 0) c->eof = true;
    c->end += static_cast<size_t>(got);
  }
  return true;
}

Next next_entry(Cursor* c, Entry* e) {
  if (!fill(c, kEntryMin)) return kDamaged;
  const size_t left = c->end - c->at;
  if (left == 0) return kEndOfFile;
  if (left < 2) return kTornEnd;
  const uint8_t* p = c->window + c->at;
  const size_t length = get16le(p);
  if (length < kEntryMin || length > kEntryMax) return kDamaged;
  if (!fill(c, length)) return kDamaged;
  if (c->end - c->at < length) return kTornEnd;
  p = c->window + c->at;
  const size_t text_length = get16le(p + 16);
  if (kEntryMin + text_length > length || p[3] != 0) return kDamaged;
  if (crc32_of(p, length - 4) != get32le(p + length - 4)) return kDamaged;
  e->kind = p[2];
  e->log_offset = get32le(p + 4) | (uint64_t{get32le(p + 8)} << 32);
  e->record_crc = get32le(p + 12);
  std::memcpy(e->text, p + kEntryHead, text_length);
  e->text[text_length] = '\0';
  c->at += length;
  c->position += static_cast<uint32_t>(length);
  return kGotEntry;
}

enum Header { kOurs, kTornHeader, kForeign };

// A names file begins with its header; one that holds a piece of it only
// was made by a run that ended before the header was written whole.
Header read_header(Cursor* c) {
  if (!fill(c, sizeof kHeader)) return kForeign;
  const size_t have = std::min(c->end - c->at, sizeof kHeader);
  if (std::memcmp(c->window + c->at, kHeader, have) != 0) return kForeign;
  if (have < sizeof kHeader) return kTornHeader;
  c->at += sizeof kHeader;
  c->position += sizeof kHeader;
  return kOurs;
}

void names_path(RunState& run, char* out) {
  std::snprintf(out, kPathRoom, "%s:%s/%s", run.archive.volume, run.archive.directory,
                kNamesFileName);
}

void forget_kept(RunState& run);

// A names file that cannot be written ends the run; nothing it was to name
// goes to the log (its records are forgotten with the entries), and it is
// not written again on the way out.
void tell_write_failed(RunState& run) {
  forget_kept(run);
  put_message(run, kMsgWriteError, kNamesFileName);
}

RunStep write_failed(RunState& run) {
  tell_write_failed(run);
  return RunStep::kEndsRunTold;
}

// ---- Archive ----

struct Writer {
  bool tried = false;
  int handle = -1;
};
Writer writer;
Cursor cursor;  // one file is read at a time: the writer's look, or the restore's

// How far an existing names file holds whole entries that name records of
// the log as it stands (offsets rising, below the log's end): past its
// header; 0 when its header is not whole; -1 when it is no names file.
int64_t whole_prefix(int handle, uint32_t log_end) {
  cursor = Cursor{};
  cursor.handle = handle;
  const Header header = read_header(&cursor);
  if (header != kOurs) return header == kTornHeader ? 0 : -1;
  uint32_t whole = cursor.position;
  uint64_t last = 0;
  bool any = false;
  static Entry e;
  while (next_entry(&cursor, &e) == kGotEntry) {
    if (e.log_offset >= log_end || (any && e.log_offset <= last)) break;
    last = e.log_offset;
    any = true;
    whole = cursor.position;
  }
  return whole;
}

// What the names file's opening for appending came to.
enum class NamesOpening : uint8_t {
  kOpen,         // opened or made, ready for entries
  kForeign,      // a file of that name is no names file: no names are kept
  kEndsRunTold,  // it cannot be written: told, and the run ends
};

// Opens the names file for appending, or makes it.
NamesOpening failed_opening(RunState& run) {
  tell_write_failed(run);
  return NamesOpening::kEndsRunTold;
}

NamesOpening open_for_append(RunState& run) {
  char path[kPathRoom];
  names_path(run, path);
  ConnectionScope scope(run.archive.connection);
  int handle = local_open(path, kOpenRead);
  if (handle >= 0) {
    const int64_t prefix = whole_prefix(handle, log_end_written(run));
    local_close(handle);
    if (prefix < 0) {
      put_notice(run, kNoticeNamesForeign);
      run.passed_over = 1;
      return NamesOpening::kForeign;
    }
    const uint32_t whole = static_cast<uint32_t>(prefix);
    handle = local_open(path, kOpenWrite);
    if (handle < 0) return failed_opening(run);
    writer.handle = handle;
    // What an ended run left past the whole entries is cut (a write of 0
    // bytes truncates at the position); a header left in pieces is written
    // again.
    uint8_t none = 0;
    if (local_seek(handle, whole, kSeekStart) != whole || local_write(handle, &none, 0) != 0 ||
        local_seek(handle, 0, kSeekEnd) != whole) {
      return failed_opening(run);
    }
    if (whole == 0 &&
        local_write(handle, kHeader, sizeof kHeader) != static_cast<int>(sizeof kHeader)) {
      return failed_opening(run);
    }
  } else {
    handle = local_create(path, 0);
    if (handle < 0) {
      put_message(run, kMsgCantCreate, path);
      return NamesOpening::kEndsRunTold;
    }
    writer.handle = handle;
    if (local_write(handle, kHeader, sizeof kHeader) != static_cast<int>(sizeof kHeader)) {
      return failed_opening(run);
    }
  }
  return NamesOpening::kOpen;
}

// ---- Restore ----

struct Reader {
  bool open = false;
  bool ahead = false;  // entry holds the next entry not yet asked for
  bool any = false;    // an entry was read before it
  Entry entry;
};
Reader reader;

// A damaged names file is told once; the run then ends with status 2, for
// the names after the damage may not come back whole.
void stop_reading(RunState& run, bool damaged) {
  if (damaged) {
    put_notice(run, kNoticeNamesDamaged, static_cast<unsigned long>(cursor.position));
    run.passed_over = 1;
  }
  local_close(cursor.handle);
  cursor.handle = -1;
  reader.open = false;
  reader.ahead = false;
}

// The next entry into reader.entry; false at the end of what can be used.
bool read_ahead(RunState& run) {
  const uint64_t previous = reader.entry.log_offset;
  const uint32_t at = cursor.position;
  const Next next = next_entry(&cursor, &reader.entry);
  // A torn last entry is one whose record a run ended before writing.
  if (next != kGotEntry) {
    stop_reading(run, next == kDamaged);
    return false;
  }
  // Entries follow the log: an offset that does not rise is damage.
  if (reader.any && reader.entry.log_offset <= previous) {
    cursor.position = at;
    stop_reading(run, true);
    return false;
  }
  reader.any = true;
  reader.ahead = true;
  return true;
}

// Entries kept until their records go to the log (write_kept_names_entries).
constexpr size_t kKeptBytes = 256 * 1024;
uint8_t kept[kKeptBytes];
size_t kept_bytes = 0;

void forget_kept(RunState& run) {
  if (writer.handle >= 0) local_close(writer.handle);
  writer.handle = -1;
  writer.tried = true;
  kept_bytes = 0;
  drop_kept_log_records(run);
}

}  // namespace

RunStep write_names_entry(RunState& run, uint8_t kind, uint32_t log_offset, const LogRecord* record,
                          const char* text) {
  const size_t text_length = strnlen(text, kNamesTextMax + 1);
  if (text_length > kNamesTextMax) return RunStep::kGoesOn;  // the host gives no longer name
  const size_t length = kEntryMin + text_length;
  if (kept_bytes + length > kKeptBytes && ends_run(empty_full_keep(run))) {
    return RunStep::kEndsRunTold;
  }
  uint8_t* entry = kept + kept_bytes;
  put16le(entry, static_cast<uint16_t>(length));
  entry[2] = kind;
  entry[3] = 0;
  put32le(entry + 4, log_offset);
  put32le(entry + 8, 0);
  put32le(entry + 12, crc32_of(record->bytes, kLogRecordSize));
  put16le(entry + 16, static_cast<uint16_t>(text_length));
  std::memcpy(entry + kEntryHead, text, text_length);
  put32le(entry + length - 4, crc32_of(entry, length - 4));
  kept_bytes += length;
  return RunStep::kGoesOn;
}

RunStep write_kept_names_entries(RunState& run) {
  if (kept_bytes == 0) return RunStep::kGoesOn;
  if (!writer.tried) {
    writer.tried = true;
    const NamesOpening opening = open_for_append(run);
    if (opening == NamesOpening::kEndsRunTold) return RunStep::kEndsRunTold;
    if (opening == NamesOpening::kForeign) writer.handle = -1;
  }
  const size_t bytes = kept_bytes;
  kept_bytes = 0;
  if (writer.handle < 0) return RunStep::kGoesOn;
  constexpr size_t kPiece = 32768;
  for (size_t at = 0; at < bytes; at += kPiece) {
    const size_t n = std::min(bytes - at, kPiece);
    if (local_write(writer.handle, kept + at, static_cast<uint16_t>(n)) != static_cast<int>(n)) {
      return write_failed(run);
    }
  }
  // On stable storage before the records they name are written.
  if (local_commit(writer.handle) != 0) return write_failed(run);
  return RunStep::kGoesOn;
}

void drop_kept_names_entries() {
  kept_bytes = 0;
}

void close_names_file() {
  if (writer.handle >= 0) local_close(writer.handle);
  writer = Writer{};
}

void open_names_for_restore(RunState& run) {
  reader = Reader{};
  char path[kPathRoom];
  names_path(run, path);
  int handle = -1;
  {
    ConnectionScope scope(run.archive.connection);
    handle = local_open(path, kOpenRead);
  }
  if (handle < 0) return;  // an archive whose names all fit the log has none
  cursor = Cursor{};
  cursor.handle = handle;
  reader.open = true;
  const Header header = read_header(&cursor);
  // A header in pieces holds no entry yet: nothing is damaged.
  if (header != kOurs) {
    stop_reading(run, header == kForeign);
    return;
  }
  read_ahead(run);
}

void close_names_for_restore(RunState& run) {
  if (reader.open) stop_reading(run, false);
}

const char* names_entry_for(RunState& run, uint8_t kind, uint32_t log_offset,
                            const LogRecord* record) {
  while (reader.open && reader.ahead && reader.entry.log_offset < log_offset) {
    reader.ahead = false;
    read_ahead(run);
  }
  if (!reader.ahead || reader.entry.log_offset != log_offset) return nullptr;
  if (reader.entry.kind != kind ||
      reader.entry.record_crc != crc32_of(record->bytes, kLogRecordSize)) {
    return nullptr;
  }
  return reader.entry.text;
}
