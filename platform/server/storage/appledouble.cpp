/*
 * Reads, checks and changes AppleDouble sidecars through POSIX file calls. Reading runs from
 * opening the path to checking the entry table, then to decoding the entries the server
 * understands into a MacData. Updates work from that MacData: they overwrite bytes where they lie
 * if the present layout has room, and otherwise lay out a whole sidecar with the resource fork
 * last. Table offsets taken from a MacData hold just for the file it was read from, so a writer
 * must not apply them after that file has been replaced. Replacing an existing file goes through a
 * temporary file and a rename, so a reader sees either the old sidecar or the complete new one.
 */
#include "platform/server/storage/appledouble.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/byte_order.h"

namespace kestrix::server {
namespace {

constexpr char kPlaceholderText[] = "This resource fork intentionally left blank";
constexpr size_t kPlaceholderLength = 286;
// Caps the table at 26 + 12 * 4096 = 49178 bytes, so a damaged count cannot cause a large
// allocation.
constexpr size_t kMaxTableEntries = 4096;
constexpr size_t kFirstRead = 4096;
constexpr uint32_t kMaxSmallEntry = 1u
                                    << 20;  // entries other than the resource fork are read whole

// Loops because pread may return fewer bytes than asked; each pass moves the buffer, count and
// offset on together. An interrupted call is repeated, and a return of 0 (the file ended early)
// counts as failure. The descriptor's own file position is neither used nor moved.
bool read_exact(int fd, void* buffer, size_t count, uint64_t offset) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    ssize_t n = pread(fd, out, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    count -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool write_exact(int fd, const void* buffer, size_t count, uint64_t offset) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    ssize_t n = pwrite(fd, in, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in += n;
    count -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Owns a descriptor and closes it on every return path. Copying is disabled because two owners
// would close the same number twice. A negative value is allowed and closes nothing, which
// update_sidecar relies on when there is no old sidecar.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Returns the table index rather than a pointer because callers also need the position for the
// table slot. The parser refuses duplicate ids, so the first match is the sole one.
int find_entry(const MacData& data, uint32_t id) {
  for (size_t i = 0; i < data.entries.size(); ++i) {
    if (data.entries[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// Gives the directory for a temporary file, so that the later rename stays on one file system.
// "a/b/._x" gives "a/b", "/._x" gives "/", and a bare "._x" gives ".".
std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// macOS keeps extended attributes after the Finder info: "ATTR" at byte 34
// of the entry, with offsets counted from the start of the sidecar. When the
// entry moves, those offsets move with it.
void shift_attr_block(std::vector<uint8_t>* entry, uint32_t old_offset, int64_t delta,
                      uint32_t resource_offset) {
  std::vector<uint8_t>& e = *entry;
  constexpr size_t kAttrAt = 34;
  constexpr size_t kAttrHeader = 36;  // magic .. number of attributes
  // An entry too short for the block, or without the magic, is plain Finder info and has no
  // offsets to move.
  if (e.size() < kAttrAt + kAttrHeader || std::memcmp(&e[kAttrAt], "ATTR", 4) != 0) return;
  uint8_t* h = &e[kAttrAt];
  uint16_t count = load_be16(h + 34);
  // Check every attribute entry lies inside the block before changing anything.
  size_t pos = kAttrAt + kAttrHeader;
  std::vector<size_t> at;
  for (uint16_t i = 0; i < count; ++i) {
    // The 11 fixed bytes must be present before the name length in the last of them is read.
    // Returning here leaves the whole block untouched, since nothing is stored until the walk is
    // done.
    if (pos + 11 > e.size()) return;
    size_t name_length = e[pos + 10];
    at.push_back(pos);
    // Entries are aligned to 4 bytes of the sidecar, not of the entry.
    size_t end = old_offset + pos + 11 + name_length;
    // For an entry at sidecar offset 50, the first attribute is at pos 70. With a 20-byte name it
    // ends at 50 + 70 + 11 + 20 = 151, which rounds up to 152, so the next one is at pos 102 of
    // the entry.
    pos = ((end + 3) & ~size_t{3}) - old_offset;
  }
  auto shifted = [&](uint32_t v) { return static_cast<uint32_t>(static_cast<int64_t>(v) + delta); };
  // This field receives the new start of the resource fork as an absolute value, because entries
  // between the two may have changed size. The fields after it point into the block itself and so
  // move by delta.
  store_be32(h + 8, resource_offset);
  store_be32(h + 12, shifted(load_be32(h + 12)));
  for (size_t p : at) store_be32(&e[p], shifted(load_be32(&e[p])));
}

}  // namespace

bool is_placeholder_resource(const uint8_t* bytes, size_t length) {
  if (length != kPlaceholderLength) return false;
  constexpr size_t kTextAt = 16;
  // The compared length leaves out the terminating zero of the C string. The length test above
  // guarantees that the bytes read here exist.
  return std::memcmp(bytes + kTextAt, kPlaceholderText, sizeof kPlaceholderText - 1) == 0;
}

std::string sidecar_path_for(const std::string& dir, const std::string& host_name) {
  return dir + "/._" + host_name;
}

void encode_private(const PrivateFields& f, uint8_t out[kPrivateEntryLength]) {
  // Clearing first keeps the unused bytes 10 and 11 at zero, so equal fields encode to equal
  // bytes.
  std::memset(out, 0, kPrivateEntryLength);
  out[0] = 1;
  out[1] = f.flags;
  out[2] = f.attributes;
  out[3] = f.extended_attributes;
  store_be32(out + 4, f.owner);
  store_be16(out + 8, f.creation_date);
  store_be32(out + 12, f.archived_at);
  // The time is split as an unsigned 64-bit value, high half first; decode_private joins the
  // halves and casts back, so times before the epoch keep their sign.
  auto ns = static_cast<uint64_t>(f.data_mtime_ns);
  store_be32(out + 16, static_cast<uint32_t>(ns >> 32));
  store_be32(out + 20, static_cast<uint32_t>(ns));
  store_be32(out + 24, f.data_length);
  store_be32(out + 28, f.resource_length);
}

// Does not look at the version in byte 0; the caller must have found a 1 there, as
// read_open_sidecar does.
PrivateFields decode_private(const uint8_t in[kPrivateEntryLength]) {
  PrivateFields f;
  f.flags = in[1];
  f.attributes = in[2];
  f.extended_attributes = in[3];
  f.owner = load_be32(in + 4);
  f.creation_date = load_be16(in + 8);
  f.archived_at = load_be32(in + 12);
  f.data_mtime_ns = static_cast<int64_t>((uint64_t{load_be32(in + 16)} << 32) | load_be32(in + 20));
  f.data_length = load_be32(in + 24);
  f.resource_length = load_be32(in + 28);
  return f;
}

// bytes holds the first size bytes of a file of file_size bytes, and must cover the header and the
// whole table. Fills in filler, entries and file_size but leaves state to the caller. A false
// return can leave data partly filled, so callers parse into a scratch object and drop it on
// failure.
bool parse_sidecar_header(const uint8_t* bytes, size_t size, uint64_t file_size, MacData* data) {
  if (size < kHeaderLength || file_size < kHeaderLength) return false;
  if (load_be32(bytes) != kAppleDoubleMagic || load_be32(bytes + 4) != kAppleDoubleVersion)
    return false;
  size_t count = load_be16(bytes + 24);
  if (count > kMaxTableEntries) return false;
  // Three entries, for example, put the end of the table at 26 + 36 = 62.
  uint64_t table_end = kHeaderLength + 12 * uint64_t{count};
  if (table_end > file_size || table_end > size) return false;
  std::memcpy(data->filler, bytes + 8, 16);
  data->entries.clear();
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = bytes + kHeaderLength + 12 * i;
    SidecarEntry e{load_be32(p), load_be32(p + 4), load_be32(p + 8)};
    if (e.id == 0) return false;
    // The sum is taken in 64 bits: offset FFFFFFF0h with length 20h would wrap to 10h in 32 bits
    // and pass.
    if (uint64_t{e.offset} + e.length > file_size) return false;
    // Empty entries may carry an offset inside the header or table, since they own no bytes there.
    if (e.length > 0 && e.offset < table_end) return false;
    for (const SidecarEntry& other : data->entries) {
      if (other.id == e.id) return false;
    }
    data->entries.push_back(e);
  }
  // No two entries may share bytes: a write to one would change the other.
  std::vector<SidecarEntry> sorted = data->entries;
  std::sort(sorted.begin(), sorted.end(),
            [](const SidecarEntry& a, const SidecarEntry& b) { return a.offset < b.offset; });
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i - 1].length > 0 && sorted[i].length > 0 &&
        uint64_t{sorted[i - 1].offset} + sorted[i - 1].length > sorted[i].offset) {
      return false;
    }
  }
  data->file_size = file_size;
  return true;
}

namespace {
MacData read_open_sidecar(int fd, const struct stat& st);
}  // namespace

MacData read_sidecar(const std::string& path, struct stat* seen) {
  // Cleared first, so a caller can tell "no regular file was read" from a status that was filled
  // in. A file that opens but does not parse still fills seen.
  if (seen) seen->st_mode = 0;
  MacData data;
  int raw = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) {
    // Just ENOENT counts as absent, because absent lets update_sidecar create a file. A symbolic
    // link, refused by O_NOFOLLOW, or a permission error becomes kInvalid.
    data.state = errno == ENOENT ? SidecarState::kAbsent : SidecarState::kInvalid;
    return data;
  }
  Fd fd(raw);
  data.state = SidecarState::kInvalid;
  struct stat st {};
  if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return data;
  if (seen) *seen = st;
  return read_open_sidecar(fd.fd, st);
}

namespace {

// Works on two objects: data stays empty and kInvalid and is returned on every failure, while
// parsed is returned once all known entries have been read. A failure halfway therefore never
// hands out partial fields.
MacData read_open_sidecar(int fd, const struct stat& st) {
  MacData data;
  data.state = SidecarState::kInvalid;
  auto file_size = static_cast<uint64_t>(st.st_size);
  // One read takes the header, the table and the small entries of a usual
  // sidecar; what lies beyond it is read where it is.
  uint8_t first[kFirstRead];
  const auto first_length = static_cast<size_t>(std::min<uint64_t>(file_size, kFirstRead));
  if (file_size < kHeaderLength || !read_exact(fd, first, first_length, 0)) return data;
  const auto fetch = [&](void* out, size_t count, uint64_t offset) {
    // Served from the first read when the whole range lies within it; a range that crosses its end
    // is read from the file in full.
    if (offset + count <= first_length) {
      if (count > 0) std::memcpy(out, first + offset, count);
      return true;
    }
    return read_exact(fd, out, count, offset);
  };
  size_t count = load_be16(first + 24);
  // The count is checked here as well as in the parser because it sizes the table buffer allocated
  // next.
  if (count > kMaxTableEntries || kHeaderLength + 12 * uint64_t{count} > file_size) return data;
  std::vector<uint8_t> table(kHeaderLength + 12 * count);
  if (!fetch(table.data(), table.size(), 0)) return data;
  MacData parsed;
  if (!parse_sidecar_header(table.data(), table.size(), file_size, &parsed)) return data;

  for (size_t i = 0; i < parsed.entries.size(); ++i) {
    const SidecarEntry& e = parsed.entries[i];
    switch (e.id) {
      case kEntryFinderInfo:
        // A Finder info entry shorter than 32 bytes is accepted; the remaining bytes stay zero
        // from the initialiser.
        if (!fetch(parsed.finder_info, std::min<uint32_t>(e.length, 32), e.offset)) {
          return data;
        }
        break;
      case kEntryResourceFork: {
        parsed.resource_index = static_cast<int>(i);
        parsed.resource_offset = e.offset;
        parsed.resource_length = e.length;
        // The length is compared first, so fork bytes are read here just for a 286-byte fork. For
        // a placeholder resource_length becomes 0 while the table entry keeps 286, so code that
        // copies or checks the layout must use the entry.
        if (e.length == kPlaceholderLength) {
          uint8_t fork[kPlaceholderLength];
          if (!fetch(fork, kPlaceholderLength, e.offset)) return data;
          if (is_placeholder_resource(fork, kPlaceholderLength)) {
            parsed.resource_placeholder = true;
            parsed.resource_length = 0;
          }
        }
        break;
      }
      case kEntryRealName:
        // A longer name is ignored rather than making the sidecar invalid; has_real_name then
        // stays false.
        if (e.length <= 255) {
          parsed.real_name.resize(e.length);
          if (e.length && !fetch(parsed.real_name.data(), e.length, e.offset)) {
            return data;
          }
          parsed.has_real_name = true;
        }
        break;
      case kEntryFileDates:
        if (e.length >= 16) {
          uint8_t d[16];
          if (!fetch(d, 16, e.offset)) return data;
          for (int k = 0; k < 4; ++k) parsed.dates[k] = static_cast<int32_t>(load_be32(d + 4 * k));
          parsed.has_dates = true;
        }
        break;
      case kPrivateEntryId:
        if (e.length >= kPrivateEntryLength) {
          uint8_t p[kPrivateEntryLength];
          if (!fetch(p, kPrivateEntryLength, e.offset)) return data;
          // An entry with another version byte is left undecoded, so has_private stays false and
          // mark_fork_written will not touch it.
          if (p[0] == 1) {
            parsed.fields = decode_private(p);
            parsed.has_private = true;
          }
        }
        break;
      default:
        break;
    }
  }
  parsed.state = SidecarState::kValid;
  return parsed;
}

}  // namespace

// Writes just the 4-byte length field of the table slot: for entry_index 3 that is at 26 + 36 + 8
// = 70. The fork's bytes and the file's size are the caller's concern.
int set_resource_length(int fd, int entry_index, uint32_t length) {
  uint8_t b[4];
  store_be32(b, length);
  if (!write_exact(fd, b, 4, kHeaderLength + 12 * static_cast<uint64_t>(entry_index) + 8)) {
    return -1;
  }
  return 0;
}

int mark_fork_written(int fd, const std::string& path) {
  // Through the fork's own descriptor while path still names that file.
  struct stat by_fd {
  }, by_path{};
  // update_sidecar may have renamed a new file over path since fd was opened. Device and inode
  // then differ, and a flag written through fd would land in the replaced file, so the work goes
  // by path.
  if (fstat(fd, &by_fd) != 0 || lstat(path.c_str(), &by_path) != 0 || !S_ISREG(by_fd.st_mode) ||
      by_fd.st_dev != by_path.st_dev || by_fd.st_ino != by_path.st_ino) {
    return mark_fork_written(path);
  }
  MacData data = read_open_sidecar(fd, by_fd);
  // A sidecar without a private entry has nowhere to keep the flag, which counts as success.
  if (data.state != SidecarState::kValid || !data.has_private) return 0;
  // Once the flag is set, later fork writes cost no further write here.
  if (data.fields.flags & PrivateFields::kForkWritten) return 0;
  int index = find_entry(data, kPrivateEntryId);
  uint8_t flags = data.fields.flags | PrivateFields::kForkWritten;
  // Byte 1 of the private entry holds the flags. Writing that one byte leaves the other fields as
  // they are on disk. The index is valid because has_private is set just when the entry was found.
  return write_exact(fd, &flags, 1, data.entries[index].offset + 1) ? 0 : -1;
}

int mark_fork_written(const std::string& path) {
  MacData data = read_sidecar(path);
  if (data.state != SidecarState::kValid || !data.has_private) return 0;
  if (data.fields.flags & PrivateFields::kForkWritten) return 0;
  int index = find_entry(data, kPrivateEntryId);
  int raw = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return -1;
  Fd fd(raw);
  uint8_t flags = data.fields.flags | PrivateFields::kForkWritten;
  return write_exact(fd.fd, &flags, 1, data.entries[index].offset + 1) ? 0 : -1;
}

// First decides whether the change can be made in place; if not, gathers the kept and changed
// entries in memory, computes the new layout, and writes it out with the resource fork copied
// after them. An absent sidecar always takes the second path. A valid one with nothing marked in
// the update is opened and left unchanged.
int update_sidecar(const std::string& path, const SidecarUpdate& u, const MacData* known,
                   bool* directory_changed) {
  if (directory_changed) *directory_changed = false;
  MacData data = known ? *known : read_sidecar(path);
  if (data.state == SidecarState::kInvalid) {
    errno = EINVAL;
    return -1;
  }
  uint8_t private_bytes[kPrivateEntryLength];
  if (u.set_fields) encode_private(u.fields, private_bytes);
  uint8_t date_bytes[16];
  for (int k = 0; k < 4; ++k) store_be32(date_bytes + 4 * k, static_cast<uint32_t>(u.dates[k]));

  const bool valid = data.state == SidecarState::kValid;
  int finder = valid ? find_entry(data, kEntryFinderInfo) : -1;
  int priv = valid ? find_entry(data, kPrivateEntryId) : -1;
  int name = valid ? find_entry(data, kEntryRealName) : -1;
  int dates = valid ? find_entry(data, kEntryFileDates) : -1;
  int rsrc = data.resource_index;
  // True when the fork is last in the table and its bytes reach the end of the file, as with
  // offset 200, length 100 and file size 300. Cutting the file at the fork's start then loses no
  // other entry.
  bool rsrc_last =
      rsrc >= 0 && static_cast<size_t>(rsrc) + 1 == data.entries.size() &&
      uint64_t{data.entries[rsrc].offset} + data.entries[rsrc].length == data.file_size;
  // The name must match exactly because the entry's length is the name's length: 4 bytes in a
  // 5-byte entry would leave an old letter behind. The fixed-size fields may sit in longer
  // entries, whose tails, such as the Finder info's attributes, stay untouched.
  const auto fits = [&](int index, uint32_t need, bool exact) {
    if (index < 0) return false;
    return exact ? data.entries[index].length == need : data.entries[index].length >= need;
  };
  bool in_place = valid;
  if (u.set_finder_info && !fits(finder, 32, false)) in_place = false;
  if (u.set_fields && !fits(priv, kPrivateEntryLength, false)) in_place = false;
  if (u.set_real_name && !fits(name, static_cast<uint32_t>(u.real_name.size()), true)) {
    in_place = false;
  }
  if (u.set_dates && !fits(dates, 16, false)) in_place = false;
  if ((u.empty_resource || u.resource_last) && !rsrc_last) in_place = false;

  if (in_place) {
    int raw = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) return -1;
    Fd fd(raw);
    // The changed entries, those that lie side by side written with one call.
    struct Piece {
      uint64_t offset;
      const uint8_t* bytes;
      size_t length;
    };
    std::vector<Piece> pieces;
    if (u.set_finder_info) pieces.push_back({data.entries[finder].offset, u.finder_info, 32});
    if (u.set_fields) {
      pieces.push_back({data.entries[priv].offset, private_bytes, kPrivateEntryLength});
    }
    if (u.set_real_name && !u.real_name.empty()) {
      pieces.push_back({data.entries[name].offset,
                        reinterpret_cast<const uint8_t*>(u.real_name.data()), u.real_name.size()});
    }
    if (u.set_dates) pieces.push_back({data.entries[dates].offset, date_bytes, 16});
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& x, const Piece& y) { return x.offset < y.offset; });
    bool ok = true;
    std::vector<uint8_t> run;
    uint64_t run_at = 0;
    for (size_t i = 0; ok && i < pieces.size(); ++i) {
      if (run.empty()) run_at = pieces[i].offset;
      run.insert(run.end(), pieces[i].bytes, pieces[i].bytes + pieces[i].length);
      // Flushes the run at the last piece or at a gap. Finder info at 62 (32 bytes) and a 5-byte
      // name at 94 go out as one 37-byte write at 62; a name at 100 would start a second run.
      if (i + 1 == pieces.size() || pieces[i + 1].offset != run_at + run.size()) {
        ok = write_exact(fd.fd, run.data(), run.size(), run_at);
        run.clear();
      }
    }
    if (u.empty_resource) {
      // The length is set to zero before the file is cut. If the cut fails, the entry still lies
      // inside the file; in the other order a failure between the steps would leave an entry
      // running past the end, which the parser refuses.
      ok = ok && set_resource_length(fd.fd, rsrc, 0) == 0 &&
           ftruncate(fd.fd, static_cast<off_t>(data.entries[rsrc].offset)) == 0;
    }
    return ok ? 0 : -1;
  }

  // A new sidecar: every entry kept (in its order, the resource fork moved
  // last), the changed ones replaced, the missing ones added.
  int old_raw = valid ? open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
  // Kept open to the end: the entries, the fork and the file mode are all taken from this one
  // descriptor.
  if (valid && old_raw < 0) return -1;
  Fd old_fd(old_raw);
  struct Part {
    uint32_t id;
    std::vector<uint8_t> bytes;
    uint32_t old_offset;
  };
  std::vector<Part> parts;
  for (size_t i = 0; i < data.entries.size(); ++i) {
    const SidecarEntry& e = data.entries[i];
    if (e.id == kEntryResourceFork) continue;
    // Kept entries are held in memory whole, so a larger one stops the rewrite before anything is
    // written.
    if (e.length > kMaxSmallEntry) {
      errno = EFBIG;
      return -1;
    }
    Part part{e.id, std::vector<uint8_t>(e.length), e.offset};
    if (e.length && !read_exact(old_fd.fd, part.bytes.data(), e.length, e.offset)) return -1;
    parts.push_back(std::move(part));
  }
  // Finds the part or appends an empty one with old_offset 0, which marks it as new. Appending can
  // move the vector's storage, so a returned pointer must not be used after the next call.
  const auto part_of = [&](uint32_t id) -> Part* {
    for (Part& p : parts) {
      if (p.id == id) return &p;
    }
    parts.push_back(Part{id, {}, 0});
    return &parts.back();
  };
  // A rewritten sidecar gets a Finder info entry even when the update does not set one. The part
  // is grown but never shortened, so an attribute block behind the first 32 bytes survives.
  if (u.set_finder_info || finder < 0) {
    Part* p = part_of(kEntryFinderInfo);
    if (p->bytes.size() < 32) p->bytes.resize(32, 0);
    if (u.set_finder_info) std::memcpy(p->bytes.data(), u.finder_info, 32);
  }
  if (u.set_real_name) {
    Part* p = part_of(kEntryRealName);
    p->bytes.assign(u.real_name.begin(), u.real_name.end());
  }
  if (u.set_dates) {
    Part* p = part_of(kEntryFileDates);
    if (p->bytes.size() < 16) p->bytes.resize(16, 0);
    std::memcpy(p->bytes.data(), date_bytes, 16);
  }
  if (u.set_fields) {
    Part* p = part_of(kPrivateEntryId);
    if (p->bytes.size() < kPrivateEntryLength) p->bytes.resize(kPrivateEntryLength, 0);
    std::memcpy(p->bytes.data(), private_bytes, kPrivateEntryLength);
  }
  // Uses the table's length, not resource_length, so a placeholder fork is carried over byte for
  // byte unless the update empties it.
  uint64_t rsrc_copy = 0, rsrc_from = 0;
  if (rsrc >= 0 && !u.empty_resource) {
    rsrc_copy = data.entries[rsrc].length;
    rsrc_from = data.entries[rsrc].offset;
  }

  // The extra entry is the resource fork, written even when empty. A new sidecar with Finder info
  // and private fields has a 26 + 36 = 62 byte head, Finder info at 62, private fields at 94 and
  // the fork at 126.
  size_t count = parts.size() + 1;
  std::vector<uint8_t> head(kHeaderLength + 12 * count, 0);
  store_be32(&head[0], kAppleDoubleMagic);
  store_be32(&head[4], kAppleDoubleVersion);
  if (valid) std::memcpy(&head[8], data.filler, 16);
  store_be16(&head[24], static_cast<uint16_t>(count));
  uint64_t offset = head.size();
  for (size_t i = 0; i < parts.size(); ++i) offset += parts[i].bytes.size();
  const uint64_t resource_at = offset;
  // Table offsets have 32 bits. The check comes before the casts below and before any file is
  // made.
  if (resource_at + rsrc_copy > 0xFFFFFFFFull) {
    errno = EFBIG;
    return -1;
  }
  offset = head.size();
  for (size_t i = 0; i < parts.size(); ++i) {
    Part& p = parts[i];
    // The fork's position had to be known before this loop, because the attribute block stores it.
    // One added table entry alone moves the first part by 12 bytes, and the attribute offsets must
    // follow.
    if (p.id == kEntryFinderInfo && p.old_offset != 0) {
      shift_attr_block(&p.bytes, p.old_offset, static_cast<int64_t>(offset) - p.old_offset,
                       static_cast<uint32_t>(resource_at));
    }
    uint8_t* t = &head[kHeaderLength + 12 * i];
    store_be32(t, p.id);
    store_be32(t + 4, static_cast<uint32_t>(offset));
    store_be32(t + 8, static_cast<uint32_t>(p.bytes.size()));
    offset += p.bytes.size();
  }
  uint8_t* t = &head[kHeaderLength + 12 * parts.size()];
  store_be32(t, kEntryResourceFork);
  store_be32(t + 4, static_cast<uint32_t>(resource_at));
  store_be32(t + 8, static_cast<uint32_t>(rsrc_copy));

  // A sidecar that did not exist protects no older content: it is written
  // where it belongs at once (and reaches stable storage with its file's next
  // commit). One that existed is replaced by a whole new one, on stable
  // storage before the rename.
  const bool fresh = !valid;
  std::string temp = fresh ? path : directory_of(path) + "/._.kxtmp.XXXXXX";
  // O_EXCL makes creation fail if a sidecar has appeared since it was found absent, rather than
  // overwriting it. It also means the unlink on failure below removes a file made here.
  int out_raw = fresh ? open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)
                      : mkstemp(temp.data());
  if (out_raw < 0) return -1;
  Fd out(out_raw);
  // The header, the table and every entry but the resource fork in one write.
  for (const Part& p : parts) head.insert(head.end(), p.bytes.begin(), p.bytes.end());
  bool ok = write_exact(out.fd, head.data(), head.size(), 0);
  std::vector<uint8_t> buffer(1 << 16);
  // The fork is copied in pieces of at most 64 KiB, so its size does not decide the memory needed.
  // With rsrc_copy 0 the loop does not run and old_fd is not read.
  for (uint64_t done = 0; ok && done < rsrc_copy;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), rsrc_copy - done));
    ok = read_exact(old_fd.fd, buffer.data(), n, rsrc_from + done) &&
         write_exact(out.fd, buffer.data(), n, resource_at + done);
    done += n;
  }
  // Set as soon as a file has been created, so it is also true when a later step fails.
  if (directory_changed) *directory_changed = true;
  if (fresh) {
    if (ok) return 0;
    // unlink may change errno, and the caller needs the error of the step that failed.
    int saved = errno;
    unlink(path.c_str());
    errno = saved;
    return -1;
  }
  struct stat st {};
  // mkstemp creates the file with mode 0600, so the old permissions are copied over; the mask
  // drops the file type bits. The fsync must come before the rename, or a crash could leave the
  // name on incomplete contents. The directory itself is not synced here.
  ok = ok && fstat(old_fd.fd, &st) == 0 && fchmod(out.fd, st.st_mode & 07777) == 0 &&
       fsync(out.fd) == 0;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return -1;
  }
  return 0;
}

// Lays the three entries out without gaps, in the same order as their table slots. With a 7-byte
// name the Finder info is at 26 + 36 = 62, the name at 94 and the fork at 101. The inserts at the
// end must keep the order of ids and lengths.
std::vector<uint8_t> build_sidecar(const uint8_t finder_info[32], const std::string& real_name,
                                   const std::string& resource) {
  constexpr size_t kCount = 3;
  std::vector<uint8_t> out(kHeaderLength + 12 * kCount, 0);
  store_be32(&out[0], kAppleDoubleMagic);
  store_be32(&out[4], kAppleDoubleVersion);
  store_be16(&out[24], kCount);
  const uint32_t ids[kCount] = {kEntryFinderInfo, kEntryRealName, kEntryResourceFork};
  const size_t lengths[kCount] = {32, real_name.size(), resource.size()};
  size_t offset = out.size();
  for (size_t i = 0; i < kCount; ++i) {
    uint8_t* t = &out[kHeaderLength + 12 * i];
    store_be32(t, ids[i]);
    store_be32(t + 4, static_cast<uint32_t>(offset));
    store_be32(t + 8, static_cast<uint32_t>(lengths[i]));
    offset += lengths[i];
  }
  out.insert(out.end(), finder_info, finder_info + 32);
  out.insert(out.end(), real_name.begin(), real_name.end());
  out.insert(out.end(), resource.begin(), resource.end());
  return out;
}

// Takes the bytes as they are, without parsing them. Unlike update_sidecar it does not carry over
// the mode of a file it replaces.
int write_file_replacing(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string temp = directory_of(path) + "/._.kxtmp.XXXXXX";
  int raw = mkstemp(temp.data());
  if (raw < 0) return -1;
  Fd fd(raw);
  // The process mask can be read just by setting it, so it is put back at once. It is needed
  // because mkstemp ignores the usual creation mode: a mask of 022 gives the file 0644 below.
  mode_t mask = umask(0);
  umask(mask);
  bool ok = (bytes.empty() || write_exact(fd.fd, bytes.data(), bytes.size(), 0)) &&
            fchmod(fd.fd, 0666 & ~mask) == 0 && fsync(fd.fd) == 0;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return -1;
  }
  return 0;
}

}  // namespace kestrix::server
