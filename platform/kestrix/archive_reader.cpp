// Reading the archive log and the names file of an archive directory, for
// kestrix log, verify and export.
#include "platform/kestrix/archive_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kestrix::archive {
namespace {

// Decodes an archive's log and names file from memory into records and entries, and ties the two
// together. Each file is read whole, then walked from its start; content that does not fit is
// noted in the result with its byte offset while the call still returns true, so false means that
// the file could not be read. read_log gives each record its offset and CRC-32, read_names keeps
// entries in rising log offset, and entry_for relies on both to find the host name that belongs to
// a record.
uint16_t get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t get32(const uint8_t* p) {
  // Each byte is widened before its shift: p[3] << 24 as an int would not fit from 80h up.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A text field of width bytes, up to its NUL (the last byte is never text).
std::string text_field(const uint8_t* at, size_t width) {
  // A 13-byte field gives at most 12 characters, and a field without a NUL does not run into the
  // next one.
  const char* text = reinterpret_cast<const char*>(at);
  return std::string(text, strnlen(text, width - 1));
}

void parse_file_fields(const uint8_t* b, FileFields* f) {
  // The fields follow one another without gaps: 01h + 13 is 0Eh, + 33 is 2Fh, + 13 is 3Ch. The
  // bytes from 72h to the record's end are not decoded, but they do count in the record's CRC.
  f->dos_name = text_field(b + 0x01, 13);
  f->long_name = text_field(b + 0x0E, 33);
  f->archive_name = text_field(b + 0x2F, 13);
  f->data_length = get32(b + 0x3C);
  f->rsrc_length = get32(b + 0x40);
  std::memcpy(f->finder_info, b + 0x44, sizeof f->finder_info);
  f->attributes = b[0x64];
  f->extended_attributes = b[0x65];
  f->creation_date = get16(b + 0x66);
  f->last_access_date = get16(b + 0x68);
  f->last_update = get32(b + 0x6A);
  f->archived_at = get32(b + 0x6E);
}

bool known_kind(uint8_t kind) {
  return kind == kDirectoryRecord || kind == kFileRecord || kind == kTextRecord;
}

bool read_whole_file(const std::string& path, std::string* bytes, bool* absent,
                     std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Only a caller that passes absent takes a missing file as success, with bytes left empty;
    // read_log passes nullptr, so for it a missing log is an error.
    if (absent != nullptr && errno == ENOENT) {
      *absent = true;
      return true;
    }
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = path + ": read error";
    return false;
  }
  return true;
}

constexpr uint8_t kNamesHeader[16] = {'B', 'r', 'e', 'n', 'l', 'o',  'w',  ' ',
                                      'n', 'a', 'm', 'e', 's', '\r', '\n', 0x1A};
constexpr size_t kEntryHead = 18;  // length, kind, 0, log offset, record CRC, text length
// The 4 bytes added are the CRC at the entry's end, so an entry with no text is 22 bytes long.
constexpr size_t kEntryMin = kEntryHead + 4;
constexpr size_t kNamesTextMax = 4096;
constexpr size_t kEntryMax = kEntryMin + kNamesTextMax;

}  // namespace

uint32_t crc32_of(const void* bytes, size_t length) {
  // The table is built once, on the first call. This is the common reflected CRC-32: "123456789"
  // gives CBF43926h.
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

bool read_log(const std::string& path, Log* log, std::string* error) {
  *log = Log{};
  std::string bytes;
  if (!read_whole_file(path, &bytes, nullptr, error)) return false;
  log->length = static_cast<uint32_t>(bytes.size());
  if (bytes.empty()) {
    log->damage = LogDamage::kEmpty;
    return true;
  }
  const uint8_t* all = reinterpret_cast<const uint8_t*>(bytes.data());
  bool group_seen = false;
  size_t at = 0;
  // Takes whole records only; at ends on the first byte after them, where the check for a torn
  // record picks up.
  for (; at + kRecordSize <= bytes.size(); at += kRecordSize) {
    const uint8_t* b = all + at;
    const uint8_t kind = b[0];
    if (log->damage != LogDamage::kNone) {
      // Past the damage: only the archive files they name are kept.
      if (kind == kFileRecord) log->later_archive_names.push_back(text_field(b + 0x2F, 13));
      continue;
    }
    // Text records may come before the first directory record, but a file record needs a directory
    // to belong to. The first damage found is the one kept.
    if (!known_kind(kind) || (kind == kFileRecord && !group_seen)) {
      log->damage = known_kind(kind) ? LogDamage::kFileBeforeGroup : LogDamage::kUnknownKind;
      log->damage_at = static_cast<uint32_t>(at);
      log->damage_kind = kind;
      continue;
    }
    group_seen = group_seen || kind == kDirectoryRecord;
    Record r;
    r.offset = static_cast<uint32_t>(at);
    r.kind = kind;
    r.crc = crc32_of(b, kRecordSize);
    if (kind == kFileRecord) {
      parse_file_fields(b, &r.file);
    } else {
      r.text = text_field(b + 1, kRecordSize - 1);
    }
    log->records.push_back(std::move(r));
  }
  // With 300 bytes, records are read at 0 and 128, at stops at 256 and 44 bytes are left. Earlier
  // damage is not overwritten by a torn end.
  if (log->damage == LogDamage::kNone && at < bytes.size()) {
    // A piece of a record: an archive run ended as it wrote it, when it
    // begins as a record does.
    log->damage = known_kind(all[at]) ? LogDamage::kTorn : LogDamage::kUnknownKind;
    log->damage_at = static_cast<uint32_t>(at);
    log->damage_kind = all[at];
  }
  return true;
}

bool read_names(const std::string& path, Names* names, std::string* error) {
  *names = Names{};
  std::string bytes;
  bool absent = false;
  if (!read_whole_file(path, &bytes, &absent, error)) return false;
  if (absent) return true;
  const uint8_t* all = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  // Only the bytes present are compared, so a file cut off inside its header counts as torn, not
  // foreign; an empty file does too.
  const size_t head = std::min(size, sizeof kNamesHeader);
  if (std::memcmp(all, kNamesHeader, head) != 0) {
    names->state = NamesState::kForeign;
    return true;
  }
  if (head < sizeof kNamesHeader) {
    names->state = NamesState::kTornEnd;
    names->problem_at = 0;
    return true;
  }
  names->state = NamesState::kWhole;
  size_t at = sizeof kNamesHeader;
  while (at < size) {
    const uint8_t* p = all + at;
    const size_t left = size - at;
    // Set before the checks, so each early return below already tells where the bad entry begins;
    // it goes back to 0 once all entries are whole.
    names->problem_at = static_cast<uint32_t>(at);
    if (left < 2) {
      names->state = NamesState::kTornEnd;
      return true;
    }
    const size_t length = get16(p);
    // The length is checked before it is used: below 22, length - 4 could wrap around or the text
    // length be read from outside the entry, and a length of 0 would not advance the loop.
    if (length < kEntryMin || length > kEntryMax) {
      names->state = NamesState::kDamaged;
      return true;
    }
    if (left < length) {
      names->state = NamesState::kTornEnd;
      return true;
    }
    const size_t text_length = get16(p + 16);
    // The CRC covers everything in the entry before its last 4 bytes. An entry of 30 bytes has
    // room for 8 bytes of text; a text length of 9 would reach into the CRC and is damage.
    if (kEntryMin + text_length > length || p[3] != 0 ||
        crc32_of(p, length - 4) != get32(p + length - 4)) {
      names->state = NamesState::kDamaged;
      return true;
    }
    NamesEntry e;
    e.at = static_cast<uint32_t>(at);
    e.kind = p[2];
    e.log_offset = get32(p + 4) | (uint64_t{get32(p + 8)} << 32);
    e.record_crc = get32(p + 12);
    e.text.assign(reinterpret_cast<const char*>(p + kEntryHead), text_length);
    // Entries follow the log: an offset that does not rise is damage.
    if (!names->entries.empty() && e.log_offset <= names->entries.back().log_offset) {
      names->state = NamesState::kDamaged;
      return true;
    }
    names->entries.push_back(std::move(e));
    at += length;
  }
  names->problem_at = 0;
  return true;
}

// The result points into names.entries, so it holds only while that vector is unchanged.
const NamesEntry* entry_for(const Names& names, const Record& record) {
  auto it =
      std::lower_bound(names.entries.begin(), names.entries.end(), uint64_t{record.offset},
                       [](const NamesEntry& e, uint64_t offset) { return e.log_offset < offset; });
  if (it == names.entries.end() || it->log_offset != record.offset) return nullptr;
  const uint8_t kind = record.kind == kFileRecord ? kNamesFile : kNamesDirectory;
  // The offset alone is not enough: if the log was replaced or rewritten, another record can stand
  // there, and its CRC keeps it from getting the wrong name.
  if (it->kind != kind || it->record_crc != record.crc) return nullptr;
  return &*it;
}

}  // namespace kestrix::archive
