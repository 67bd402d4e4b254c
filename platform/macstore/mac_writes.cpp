/*
 * Stores a file's Macintosh and DOS data on the host, either as extended attributes of the data
 * fork or as entries of its "._" file, as p.form says. The store functions take a record read
 * earlier, refuse a damaged or unreadable piece they would change, and then write through
 * put_attribute or rewrite_sidecar. Changes to the "._" file are made in place where the layout
 * allows, otherwise through write_file_replacing, which renames a finished copy over the old file.
 * open_resource_for_writing first converts or rewrites a "._" file that cannot take the fork in
 * place, then reads the record again, because the old offsets no longer hold. Functions that
 * return int give 0, or -1 with errno set.
 */
#include "platform/macstore/mac_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/host_fd.h"
#include "platform/macstore/afp_info.h"
#include "platform/macstore/exact_io.h"
#include "platform/macstore/temporary_names.h"

namespace kestrix::server {
namespace {

// The limit itself is allowed: an entry of 1048576 bytes is read, one byte more fails with EFBIG
// before any buffer is allocated for it.
constexpr uint32_t kMaxKeptEntry = 1u << 20;  // entries other than the resource fork, read whole

// Lets a caller set errno and return in one statement. Callers that clean up first pass in an
// errno saved before the cleanup.
int fail(int error) {
  errno = error;
  return -1;
}

// The error for a piece that cannot be written over: damaged or unreadable.
int refuse(PieceState state) {
  // Only kUnreadable gives EIO, so callers must have dealt with kAbsent and kValid before they
  // come here.
  return fail(state == PieceState::kUnreadable ? EIO : EINVAL);
}

// The directory a temporary file goes into, so that the later rename stays within one directory:
// "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// ---- the "._" file with this server's entries (volumes without extended attributes) ----

// A change to a "._" file: the entries to set (id and bytes), and what to do
// with the resource fork.
struct SidecarChange {
  // Entries of the old file that are not named here are carried over as they are.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> entries;
  // Drops the fork's bytes. When false, the fork is kept, except that a placeholder fork counts as
  // empty when the file is written anew.
  bool empty_resource = false;
};

// Writes the change in place where every entry exists with room enough and
// the resource fork ends the file; otherwise writes a whole new "._" file
// (every entry kept in its order, the resource fork moved last) and renames
// it over the old one.
int rewrite_sidecar(const MacPaths& p, const MacRecord& r, const SidecarChange& change,
                    bool* directory_changed) {
  if (r.sidecar_state == PieceState::kDamaged || r.sidecar_state == PieceState::kUnreadable) {
    return refuse(r.sidecar_state);
  }
  // From here on the state is kValid or kAbsent, and the offsets in s mean something only when
  // exists is true.
  const bool exists = r.sidecar_state == PieceState::kValid;
  const ResourceSidecar& s = r.sidecar;
  // A fork that does not end the file forces a new file, which puts it last. Without a file there
  // is nothing to change in place.
  bool in_place = exists && (s.resource_index < 0 || s.resource_at_end());
  for (const auto& [id, bytes] : change.entries) {
    const AdEntry* e = exists ? s.layout.find(id) : nullptr;
    // One missing or too short entry sends the whole change to the new file, so the two ways are
    // never mixed. An entry of 32 bytes takes 32 in place, one of 16 does not.
    if (e == nullptr || e->length < bytes.size()) in_place = false;
  }
  if (in_place) {
    UniqueFd fd(open(p.sidecar_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return -1;
    for (const auto& [id, bytes] : change.entries) {
      // The loop above cleared in_place for any id that is missing, so find cannot return null
      // here. The entry table is not touched: a longer entry keeps its recorded length and its
      // tail.
      if (!pwrite_exact(fd.get(), bytes.data(), bytes.size(), s.layout.find(id)->offset)) return -1;
    }
    if (change.empty_resource && s.resource_index >= 0) {
      // The recorded length goes to 0 before the file is cut, so a stop between the two steps
      // leaves spare bytes at the end and not a length that reaches past the file.
      if (set_resource_length(fd.get(), s.resource_index, 0) != 0 ||
          ftruncate(fd.get(), static_cast<off_t>(s.resource_offset)) != 0) {
        return -1;
      }
    }
    return 0;
  }

  // This descriptor stays open until the end, as the fork's bytes are copied from it. It is -1
  // when there is no old file.
  UniqueFd old(exists ? open(p.sidecar_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
  if (exists && old.get() < 0) return -1;
  struct Part {
    uint32_t id;
    std::vector<uint8_t> bytes;
  };
  std::vector<Part> parts;
  if (exists) {
    for (const AdEntry& e : s.layout.entries) {
      // The fork can be large, so it is not held in memory: write_file_replacing copies it from
      // the old file in pieces.
      if (e.id == entry_id::kResourceFork) continue;
      if (e.length > kMaxKeptEntry) return fail(EFBIG);
      Part part{e.id, std::vector<uint8_t>(e.length)};
      if (e.length > 0 && !pread_exact(old.get(), part.bytes.data(), e.length, e.offset)) return -1;
      parts.push_back(std::move(part));
    }
  }
  for (const auto& [id, bytes] : change.entries) {
    auto it = std::find_if(parts.begin(), parts.end(), [&](const Part& x) { return x.id == id; });
    if (it == parts.end()) {
      parts.push_back(Part{id, bytes});
    } else {
      // Longer entries keep their tail (macOS's "ATTR" block after the Finder info).
      if (it->bytes.size() < bytes.size()) it->bytes.resize(bytes.size());
      // The entry is only ever grown: 32 new bytes over a 100-byte entry replace bytes 0 to 31 and
      // leave 32 to 99 alone.
      std::copy(bytes.begin(), bytes.end(), it->bytes.begin());
    }
  }
  const uint64_t resource_length =
      exists && !change.empty_resource && !s.placeholder ? s.resource_length : 0;
  std::vector<AdEntry> table;
  // The first entry's bytes follow the header and the table, which has one slot more than parts
  // for the resource fork. With AppleDouble's 26-byte header and 12-byte slots, four parts start
  // at 26 + 12 * 5 = 86.
  uint64_t offset = kAppleDoubleHeaderLength + kAppleDoubleEntryLength * (parts.size() + 1);
  for (const Part& part : parts) {
    table.push_back(
        {part.id, static_cast<uint32_t>(offset), static_cast<uint32_t>(part.bytes.size())});
    offset += part.bytes.size();
  }
  // The table holds 32-bit offsets and lengths. The offset only grows, so this one test covers the
  // narrowing casts above as well, and nothing has been written yet.
  if (offset + resource_length > 0xFFFFFFFFull) return fail(EFBIG);
  // The fork comes last so that it can later grow without moving another entry. The slot is there
  // even for an empty fork.
  table.push_back({entry_id::kResourceFork, static_cast<uint32_t>(offset),
                   static_cast<uint32_t>(resource_length)});
  const uint8_t zero_filler[16] = {};
  std::vector<uint8_t> head = appledouble_head(exists ? s.layout.filler : zero_filler, table);
  for (const Part& part : parts) head.insert(head.end(), part.bytes.begin(), part.bytes.end());
  // Only this path replaces the directory entry; a change in place leaves the flag as the caller
  // set it.
  if (directory_changed) *directory_changed = true;
  return write_file_replacing(p.sidecar_path, head, old.get(), s.resource_offset, resource_length);
}

std::vector<uint8_t> finder_bytes(const uint8_t finder_info[32]) {
  return std::vector<uint8_t>(finder_info, finder_info + 32);
}

// Sixteen bytes are the four 32-bit dates of an AppleDouble file dates entry.
std::vector<uint8_t> dates_bytes(const FileDates& dates) {
  std::vector<uint8_t> b(16);
  encode_file_dates(dates, b.data());
  return b;
}

// ---- conversion of foreign "._" files to Samba's layout ----

// Moves what a foreign "._" file holds besides the resource fork into the
// extended attributes, where they are not there yet.
int move_sidecar_fields_to_attributes(const MacPaths& p, const MacRecord& r) {
  // Runs before the old "._" file is replaced, so a failure here leaves that file whole. What is
  // already in an attribute wins over the "._" file's copy, so a second run after a failure does
  // not undo the first.
  const ResourceSidecar& s = r.sidecar;
  const bool has_finder = (r.metadata_state == PieceState::kValid && r.metadata.has_finder_info) ||
                          r.afp_info_state == PieceState::kValid;
  if (!has_finder && s.has_finder_info) {
    FileDates dates = s.has_dates ? s.dates : FileDates{};
    // When neither attribute is valid but one is damaged, this call refuses, and the conversion
    // stops before the "._" file is touched.
    if (store_finder_info(p, r, s.finder_info, dates) != 0) return -1;
  }
  if (s.has_attr_block) {
    UniqueFd fd(open(p.sidecar_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return -1;
    const AdEntry& e = *s.layout.find(entry_id::kFinderInfo);
    if (e.length > kMaxKeptEntry) return fail(EFBIG);
    std::vector<uint8_t> entry(e.length);
    if (!pread_exact(fd.get(), entry.data(), entry.size(), e.offset)) return -1;
    // Takes offsets in the file, not in the entry, since the block may point to values elsewhere
    // in it; a range past the layout's size is turned down.
    const SidecarReader reader = [&](void* out, size_t count, uint64_t offset) {
      return offset + count <= s.layout.size && pread_exact(fd.get(), out, count, offset);
    };
    std::vector<std::pair<std::string, std::vector<uint8_t>>> attributes;
    // A block that cannot be read is left where it is: the conversion keeps
    // the old "._" file's bytes only for the resource fork.
    if (parse_attr_block(entry, e.offset, reader, &attributes)) {
      for (const auto& [name, value] : attributes) {
        const std::string attribute = stream_attribute_name(name);
        std::vector<uint8_t> existing;
        // An attribute that the data fork already has is not replaced by the one in the block.
        if (read_attribute(p.path, attribute.c_str(), &existing) == PieceState::kAbsent &&
            write_attribute(p, attribute.c_str(), stream_attribute_value(value)) != 0) {
          return -1;
        }
      }
    }
  }
  if (const LegacyFields* legacy = r.legacy_fields()) {
    if (r.dos_state == PieceState::kAbsent || r.fields_state == PieceState::kAbsent) {
      // A valid half is passed on as it is, so only the absent half is filled from the earlier
      // version's fields.
      DosAttrib dos = r.dos_state == PieceState::kValid ? r.dos : DosAttrib{};
      if (r.dos_state == PieceState::kAbsent) {
        dos.has_attributes = true;
        dos.attributes = legacy->attributes;
        time_t created = 0;
        if (r.creation_time(&created)) {
          dos.has_create_time = true;
          dos.create_time = nttime_from_unix(created);
        }
      }
      ServerFields fields = r.fields_state == PieceState::kValid ? r.fields : ServerFields{};
      if (r.fields_state == PieceState::kAbsent) {
        // The flags are translated one by one, since the two formats define their own bits; other
        // bits of the old flags are not carried over.
        fields.flags = static_cast<uint8_t>(
            ((legacy->flags & LegacyFields::kAttributesSet) ? ServerFields::kAttributesSet : 0) |
            ((legacy->flags & LegacyFields::kForkWritten) ? ServerFields::kForkWritten : 0));
        fields.extended_attributes = legacy->extended_attributes;
        fields.owner = legacy->owner;
        fields.archived_at = legacy->archived_at;
        fields.data_mtime_ns = legacy->data_mtime_ns;
        fields.data_length = legacy->data_length;
        fields.resource_length = legacy->resource_length;
      }
      // The creation time is only carried over, not changed, hence false: the file dates in the
      // metadata attribute stay untouched.
      if (store_server_state(p, r, dos, fields, false) != 0) return -1;
    }
  }
  return 0;
}

int convert_to_samba_sidecar(const MacPaths& p, const MacRecord& r, bool empty) {
  // Must come first: the file written below holds only Samba's head and the fork, so whatever was
  // not moved by then is gone with the old file.
  if (move_sidecar_fields_to_attributes(p, r) != 0) return -1;
  const ResourceSidecar& s = r.sidecar;
  const uint64_t length = empty || s.placeholder ? 0 : s.resource_length;
  // The fork begins right after the head, and its end must still fit in 32 bits.
  if (length > 0xFFFFFFFFull - kSambaSidecarHeadLength) return fail(EFBIG);
  UniqueFd old(open(p.sidecar_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (old.get() < 0) return -1;
  return write_file_replacing(p.sidecar_path, samba_sidecar_head(static_cast<uint32_t>(length)),
                              old.get(), s.resource_offset, length);
}

// An attribute of the data fork written, and taken into p's copy of the record.
int put_attribute(const MacPaths& p, const char* name, const std::vector<uint8_t>& value) {
  if (write_attribute(p, name, value) != 0) {
    // After a failed write the copy can no longer be taken to match the host.
    if (p.through != nullptr) p.through->exact = false;
    return -1;
  }
  if (p.through != nullptr) take_attribute(&p.through->record, name, value);
  return 0;
}

// A write of the "._" file: p's copy of the record is to be read again.
void sidecar_written(const MacPaths& p) {
  // Callers do this before the rewrite, so the copy counts as out of date even when the rewrite
  // fails part of the way.
  if (p.through != nullptr) p.through->exact = false;
}

}  // namespace

int write_attribute(const std::string& path, const char* name, const std::vector<uint8_t>& value) {
  // Flags of 0 create the attribute or replace it, and a symbolic link at path is not followed.
  return lsetxattr(path.c_str(), name, value.data(), value.size(), 0);
}

int write_attribute(const MacPaths& p, const char* name, const std::vector<uint8_t>& value) {
  if (p.fd != nullptr) return fsetxattr(p.fd->get(), name, value.data(), value.size(), 0);
  return write_attribute(p.path, name, value);
}

// A stream named "notes" gives "user.DosStream.notes:$DATA".
std::string stream_attribute_name(const std::string& stream) {
  return "user.DosStream." + stream + ":$DATA";
}

// The bytes 1, 2 are stored as 1, 2, 0, and an empty stream as a single 0, so the stored value is
// never empty.
std::vector<uint8_t> stream_attribute_value(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> value = bytes;
  value.push_back(0);  // Samba's stream attributes end with a NUL
  return value;
}

int store_finder_info(const MacPaths& p, const MacRecord& r, const uint8_t finder_info[32],
                      const FileDates& dates_for_new) {
  if (p.form == StorageForm::kSidecarOnly) {
    SidecarChange change;
    change.entries.emplace_back(entry_id::kFinderInfo, finder_bytes(finder_info));
    // Dates the file already has are kept; dates_for_new only fills in for a missing entry.
    if (r.sidecar_state != PieceState::kValid || !r.sidecar.has_dates) {
      change.entries.emplace_back(entry_id::kFileDates, dates_bytes(dates_for_new));
    }
    sidecar_written(p);
    return rewrite_sidecar(p, r, change, nullptr);
  }
  // Both attributes are checked before either is written, so a damaged one does not leave the file
  // with two different versions of the Finder info.
  for (PieceState s : {r.metadata_state, r.afp_info_state}) {
    if (s == PieceState::kDamaged || s == PieceState::kUnreadable) return refuse(s);
  }
  bool written = false;
  if (r.metadata_state == PieceState::kValid) {
    if (put_attribute(p, kMetadataAttribute, metadata_with(r.metadata, finder_info, nullptr)) !=
        0) {
      return -1;
    }
    written = true;
  }
  if (r.afp_info_state == PieceState::kValid) {
    if (put_attribute(p, kAfpInfoAttribute, afp_info_with(r.afp_info, finder_info)) != 0) {
      return -1;
    }
    written = true;
  }
  if (written) return 0;
  // Reached only when both attributes are absent, so this creates one and replaces none.
  if (p.afp_info_for_new) return put_attribute(p, kAfpInfoAttribute, new_afp_info(finder_info));
  return put_attribute(p, kMetadataAttribute, new_netatalk_metadata(finder_info, dates_for_new));
}

int store_server_state(const MacPaths& p, const MacRecord& r, const DosAttrib& dos,
                       const ServerFields& fields, bool creation_changed) {
  const std::vector<uint8_t> dos_blob = encode_dos_attrib(dos);
  const std::vector<uint8_t> fields_blob = encode_server_fields(fields);
  // The file dates entry keeps the creation time too.
  const bool new_creation = creation_changed && dos.has_create_time;
  // The dates entry holds whole seconds in 32 bits, so a fraction of a second survives in
  // DOSATTRIB only.
  const int32_t created = new_creation ? apple_seconds(unix_from_nttime(dos.create_time)) : 0;
  if (p.form == StorageForm::kSidecarOnly) {
    SidecarChange change;
    // Both blobs, and the dates if they change, go into a single rewrite, so a new "._" file shows
    // all of them or none.
    change.entries.emplace_back(kDosAttribEntryId, dos_blob);
    change.entries.emplace_back(kServerFieldsEntryId, fields_blob);
    if (new_creation) {
      // Only the creation date is replaced below; the entry's other dates are written back as they
      // were read.
      FileDates dates = r.sidecar_state == PieceState::kValid && r.sidecar.has_dates
                            ? r.sidecar.dates
                            : FileDates{};
      dates.created = created;
      change.entries.emplace_back(entry_id::kFileDates, dates_bytes(dates));
    }
    sidecar_written(p);
    return rewrite_sidecar(p, r, change, nullptr);
  }
  // As in store_finder_info, both pieces are checked before the first write.
  for (PieceState s : {r.dos_state, r.fields_state}) {
    if (s == PieceState::kDamaged || s == PieceState::kUnreadable) return refuse(s);
  }
  // An attribute that already holds these bytes is left alone: a file
  // archived again unchanged keeps its DOSATTRIB as it was. (A file made
  // anew keeps its blobs in its record alone until this write.)
  const bool on_host = !p.made_anew;
  // Equal values are not enough to skip the write: dos_as_encoded must also say that the stored
  // bytes are what encoding them gives, as another program may have stored the same values in
  // another form.
  const bool dos_same = on_host && r.dos_as_encoded && is_encoded_dos_attrib(dos_blob, r.dos);
  const bool fields_same =
      on_host && r.fields_as_encoded && encode_server_fields(r.fields) == fields_blob;
  if (!dos_same && put_attribute(p, kDosAttribAttribute, dos_blob) != 0) return -1;
  if (!fields_same && put_attribute(p, kServerFieldsAttribute, fields_blob) != 0) return -1;
  // A metadata attribute without dates does not gain any here.
  if (new_creation && r.metadata_state == PieceState::kValid && r.metadata.has_dates) {
    FileDates dates = r.metadata.dates;
    dates.created = created;
    if (put_attribute(p, kMetadataAttribute, metadata_with(r.metadata, nullptr, &dates)) != 0) {
      return -1;
    }
  }
  return 0;
}

// Takes no record and reads the current state from the host, so bits set since the caller's last
// read are kept.
int mark_fork_written(const MacPaths& p) {
  constexpr uint32_t kArchiveNeeded = 0x20;
  if (p.made_anew) return 0;
  if (p.form == StorageForm::kExtendedAttributes) {
    std::vector<uint8_t> blob;
    PieceState state = read_attribute(p.path, kDosAttribAttribute, &blob);
    if (state == PieceState::kAbsent) return 0;
    if (state != PieceState::kValid) return refuse(state);
    DosAttrib dos;
    if (!parse_dos_attrib(blob, &dos)) return fail(EINVAL);
    // The bit is already set after the first write to a fork, so later writes cost a read and no
    // write.
    if (dos.has_attributes && (dos.attributes & kArchiveNeeded)) return 0;
    dos.has_attributes = true;
    dos.attributes |= kArchiveNeeded;
    return write_attribute(p, kDosAttribAttribute, encode_dos_attrib(dos));
  }
  // Passing true for sidecar_listed makes the read look for the "._" file, as no listing was
  // consulted here.
  MacRecord r = read_mac_record(p.path, p.sidecar_path, p.form, true);
  if (r.sidecar_state == PieceState::kAbsent) return 0;
  if (r.sidecar_state != PieceState::kValid) return refuse(r.sidecar_state);
  if (!r.sidecar.has_server_fields) return 0;
  ServerFields fields = r.sidecar.server_fields;
  if (fields.flags & ServerFields::kForkWritten) return 0;
  fields.flags |= ServerFields::kForkWritten;
  SidecarChange change;
  change.entries.emplace_back(kServerFieldsEntryId, encode_server_fields(fields));
  return rewrite_sidecar(p, r, change, nullptr);
}

// A table slot is id, offset and length, four bytes each, so the length lies 8 bytes into it: for
// index 1 that is 26 + 12 + 8 = 46.
uint64_t resource_length_field(int entry_index) {
  return kAppleDoubleHeaderLength + kAppleDoubleEntryLength * static_cast<uint64_t>(entry_index) +
         8;
}

int set_resource_length(int fd, int entry_index, uint32_t length) {
  uint8_t b[4];
  // AppleDouble numbers are big-endian: a length of 258 is stored as 0, 0, 1, 2.
  store_be32(b, length);
  return pwrite_exact(fd, b, 4, resource_length_field(entry_index)) ? 0 : -1;
}

// A file that is ready is opened directly; one that is not is created, or converted and opened by
// a second call with the fresh record. On success out->fd belongs to the caller.
int open_resource_for_writing(const MacPaths& p, const MacRecord& r, bool empty,
                              ResourceTarget* out, bool* directory_changed) {
  if (directory_changed) *directory_changed = false;
  if (r.sidecar_state == PieceState::kDamaged || r.sidecar_state == PieceState::kUnreadable) {
    return refuse(r.sidecar_state);
  }
  const ResourceSidecar& s = r.sidecar;
  const bool exists = r.sidecar_state == PieceState::kValid;
  if (p.form == StorageForm::kExtendedAttributes) {
    // O_EXCL makes the open fail with EEXIST if a "._" file has appeared since the record was
    // read, instead of writing over it.
    if (!exists) {
      // A new "._" file in Samba's layout, the fork empty.
      UniqueFd fd(
          open(p.sidecar_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (fd.get() < 0) return -1;
      const std::vector<uint8_t> head = samba_sidecar_head(0);
      if (!pwrite_exact(fd.get(), head.data(), head.size(), 0)) {
        // unlink may change errno, so the write's error is kept first. The partly written file is
        // removed because it would later read as damaged.
        int saved = errno;
        unlink(p.sidecar_path.c_str());
        return fail(saved);
      }
      if (directory_changed) *directory_changed = true;
      *out = ResourceTarget{fd.release(), static_cast<int>(kSambaSidecarResourceEntryIndex),
                            kSambaSidecarHeadLength, 0};
      return 0;
    }
    if (!s.samba_layout() || s.written_by_macos() || !s.resource_at_end() || s.placeholder) {
      if (convert_to_samba_sidecar(p, r, empty) != 0) return -1;
      if (directory_changed) *directory_changed = true;
      // The conversion moved the fork, so the offsets and index in r describe the file that was
      // replaced.
      MacRecord converted = read_mac_record(p.path, p.sidecar_path, p.form, true);
      if (converted.sidecar_state != PieceState::kValid || !converted.sidecar.samba_layout() ||
          !converted.sidecar.resource_at_end()) {
        return fail(EIO);
      }
      // The conversion has already emptied the fork if asked, hence false. The null pointer
      // matters too: a call given directory_changed would set it back to false at its start.
      return open_resource_for_writing(p, converted, false, out, nullptr);
    }
  } else if (!exists || s.resource_index < 0 || !s.resource_at_end() || s.placeholder) {
    // This server's own layout, every fixed-size entry there from the start
    // so that setting the attributes later writes in place.
    SidecarChange change;
    // A placeholder fork is not real content, so it is dropped here even when the caller wants the
    // fork kept.
    change.empty_resource = empty || s.placeholder;
    if (!exists || s.layout.find(entry_id::kFinderInfo) == nullptr) {
      change.entries.emplace_back(entry_id::kFinderInfo, std::vector<uint8_t>(32, 0));
    }
    if (!exists || !s.has_dates) change.entries.emplace_back(entry_id::kFileDates, dates_bytes({}));
    if (!exists || !s.has_dos_attrib) {
      change.entries.emplace_back(kDosAttribEntryId, encode_dos_attrib(DosAttrib{}));
    }
    if (!exists || !s.has_server_fields) {
      change.entries.emplace_back(kServerFieldsEntryId, encode_server_fields(ServerFields{}));
    }
    bool changed = false;
    // Only missing entries are in the change, so existing values stay as they are, while the fork
    // ends up last.
    if (rewrite_sidecar(p, r, change, &changed) != 0) return -1;
    if (directory_changed) *directory_changed = changed;
    MacRecord rewritten = read_mac_record(p.path, p.sidecar_path, p.form, true);
    if (rewritten.sidecar_state != PieceState::kValid || !rewritten.sidecar.resource_at_end()) {
      return fail(EIO);
    }
    return open_resource_for_writing(p, rewritten, false, out, nullptr);
  }
  UniqueFd fd(open(p.sidecar_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return -1;
  uint64_t length = s.resource_length;
  if (empty && length > 0) {
    // Same order as in rewrite_sidecar: first the recorded length, then the cut.
    if (set_resource_length(fd.get(), s.resource_index, 0) != 0 ||
        ftruncate(fd.get(), static_cast<off_t>(s.resource_offset)) != 0) {
      return -1;
    }
    length = 0;
  }
  *out = ResourceTarget{fd.release(), s.resource_index, s.resource_offset, length};
  return 0;
}

// The old file at path stays untouched until the rename, so any failure before it loses nothing.
// The head must end exactly where its table says the fork begins, since the copied bytes follow it
// directly. With copy_length 0, copy_fd serves only for the mode and may be -1.
int write_file_replacing(const std::string& path, const std::vector<uint8_t>& head, int copy_fd,
                         uint64_t copy_offset, uint64_t copy_length) {
  std::string temp;
  int raw = -1;
  // Only a name already taken is tried again; any other error ends at once. After eight taken
  // names the test below returns -1.
  for (int attempt = 0; attempt < 8 && raw < 0; ++attempt) {
    temp = directory_of(path) + "/" + temporary_name("kxtmp");
    // Only the owner can open the file while it is incomplete; the final mode is set once all the
    // bytes are there.
    raw = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0 && errno != EEXIST) return -1;
  }
  UniqueFd fd(raw);
  if (fd.get() < 0) return -1;
  bool ok = pwrite_exact(fd.get(), head.data(), head.size(), 0);
  std::vector<uint8_t> buffer(copy_length > 0 ? 1 << 16 : 0);
  for (uint64_t done = 0; ok && done < copy_length;) {
    // Copies at most 65536 bytes a turn: a fork of 150000 bytes takes 65536, 65536 and 18928.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), copy_length - done));
    ok = pread_exact(copy_fd, buffer.data(), n, copy_offset + done) &&
         pwrite_exact(fd.get(), buffer.data(), n, head.size() + done);
    done += n;
  }
  struct stat st {};
  mode_t mode = 0;
  if (copy_fd >= 0 && fstat(copy_fd, &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    // The umask can be read only by setting it, so it is put back at once. A mask of 022 gives
    // mode 0644.
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // The old file may hold the only copy of a resource fork: the new one is
  // on stable storage before it takes the old one's place.
  ok = ok && fchmod(fd.get(), mode) == 0 && fsync(fd.get()) == 0;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    // The temporary file is removed on every failure from here back to its creation, and the error
    // reported is the first one, not that of unlink.
    int saved = errno;
    unlink(temp.c_str());
    return fail(saved);
  }
  return 0;
}

}  // namespace kestrix::server
