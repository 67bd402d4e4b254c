/*
 * Collects the side data of a Macintosh file into one MacRecord and answers questions from it.
 * read_mac_record reads the extended attributes if the storage form has them, then the sidecar if
 * it is listed. Each piece carries its own PieceState, so a damaged piece does not stop the others
 * from being used. The getters do no I/O: they go through the valid pieces in a fixed order of
 * preference and take the first that holds the value asked for.
 */
#include "platform/macstore/mac_record.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/base/packed_time.h"
#include "platform/macstore/afp_info.h"
#include "platform/macstore/exact_io.h"
#include "platform/macstore/resource_stream.h"

namespace kestrix::server {
namespace {

// A sidecar of up to this size is read in one go and kept whole in the record.
constexpr size_t kFirstRead = 4096;
// Bounds both an attribute value that outgrows the first buffer and the list of attribute names.
constexpr size_t kMaxAttribute = 64 * 1024;

// A piece state for an attribute that was read: valid or damaged.
PieceState parsed(bool ok) {
  return ok ? PieceState::kValid : PieceState::kDamaged;
}

// Takes type, size and content from one descriptor, so all three describe the same file even if
// the path is replaced meanwhile. When the sidecar is valid and kept_fd is given, the open
// descriptor passes to the caller, who must close it; otherwise it is closed here and *kept_fd
// stays untouched.
void read_sidecar_file(const std::string& sidecar_path, MacRecord* r, int* kept_fd) {
  // O_NONBLOCK keeps the open from waiting on a FIFO of this name, which the S_ISREG test then
  // turns down; O_NOFOLLOW makes a symbolic link fail with ELOOP.
  int fd = open(sidecar_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // A link where the "._" file belongs is no sidecar of ours: damaged.
    r->sidecar_state = errno == ENOENT  ? PieceState::kAbsent
                       : errno == ELOOP ? PieceState::kDamaged
                                        : PieceState::kUnreadable;
    return;
  }
  if (fstat(fd, &r->sidecar_st) != 0) {
    r->sidecar_state = PieceState::kUnreadable;
  } else if (!S_ISREG(r->sidecar_st.st_mode)) {
    r->sidecar_state = PieceState::kDamaged;
  } else {
    const auto size = static_cast<uint64_t>(r->sidecar_st.st_size);
    uint8_t first[kFirstRead];
    const size_t available = static_cast<size_t>(std::min<uint64_t>(size, kFirstRead));
    if (!pread_exact(fd, first, available, 0)) {
      r->sidecar_state = PieceState::kUnreadable;
    } else {
      // Lets the parser reach bytes beyond the first block; a range past the size seen by fstat
      // fails without a read.
      const SidecarReader reader = [&](void* out, size_t count, uint64_t offset) {
        return offset + count <= size && pread_exact(fd, out, count, offset);
      };
      switch (parse_resource_sidecar(first, available, size, reader, &r->sidecar)) {
        case SidecarParse::kValid:
          r->sidecar_state = PieceState::kValid;
          // The first block already holds the whole file here, so a 3000-byte sidecar is kept in
          // memory, while for one of 5000 bytes sidecar_bytes is not set.
          if (available == size) {
            r->sidecar_bytes = std::make_shared<const std::vector<uint8_t>>(first, first + size);
          }
          break;
        case SidecarParse::kDamaged:
          r->sidecar_state = PieceState::kDamaged;
          break;
        case SidecarParse::kUnreadable:
          r->sidecar_state = PieceState::kUnreadable;
          break;
      }
    }
  }
  if (kept_fd != nullptr && r->sidecar_state == PieceState::kValid) {
    *kept_fd = fd;
  } else {
    close(fd);
  }
}

// The names of a file's extended attributes, each ended by a NUL; false
// when the host will not list them (each is then asked for by name).
bool list_attributes(const std::string& path, std::string* names) {
  names->resize(1024);
  // The list can grow between the size query and the next read, so ERANGE starts another round, up
  // to four in all.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t n = llistxattr(path.c_str(), names->data(), names->size());
    if (n >= 0) {
      names->resize(static_cast<size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
    const ssize_t size = llistxattr(path.c_str(), nullptr, 0);
    if (size < 0 || static_cast<size_t>(size) > kMaxAttribute) return false;
    names->resize(static_cast<size_t>(size) + 64);  // room to see the list grow while read
  }
  return false;
}

// Compares whole names between NULs, so a name that is merely part of a longer one does not match.
bool listed_name(const std::string& names, std::string_view name) {
  for (size_t at = 0; at < names.size();) {
    const size_t end = names.find('\0', at);
    const std::string_view listed(names.data() + at,
                                  (end == std::string::npos ? names.size() : end) - at);
    if (listed == name) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

}  // namespace

StorageForm probe_storage_form(const std::string& host_dir) {
  char byte;
  // Asking for an attribute nobody sets: "no such attribute" means the file
  // system keeps user attributes; "not supported" that it does not.
  if (lgetxattr(host_dir.c_str(), "user.org.kestrix.probe", &byte, sizeof byte) < 0 &&
      errno == ENOTSUP) {
    return StorageForm::kSidecarOnly;
  }
  // Any outcome but ENOTSUP lands here, other errors such as a denied access included.
  return StorageForm::kExtendedAttributes;
}

const char* storage_form_name(StorageForm form) {
  return form == StorageForm::kExtendedAttributes ? "extended attributes (Samba, Netatalk)"
                                                  : "\"._\" files only (no extended attributes)";
}

// Tries 512 bytes first, and after ERANGE asks for the size and goes round again: a 700-byte value
// gets a buffer of 701. kValid means only that the bytes were read, not that they parse, and out
// is meaningful only with that result.
PieceState read_attribute(const std::string& path, const char* name, std::vector<uint8_t>* out) {
  out->resize(512);
  for (;;) {
    ssize_t n = lgetxattr(path.c_str(), name, out->data(), out->size());
    if (n >= 0) {
      out->resize(static_cast<size_t>(n));
      return PieceState::kValid;
    }
    if (errno == ENODATA || errno == ENOTSUP) return PieceState::kAbsent;
    if (errno != ERANGE) return PieceState::kUnreadable;
    ssize_t size = lgetxattr(path.c_str(), name, nullptr, 0);
    // The attribute may have been removed since the call above, which counts as absent and not as
    // an error.
    if (size < 0) return errno == ENODATA ? PieceState::kAbsent : PieceState::kUnreadable;
    if (static_cast<size_t>(size) > kMaxAttribute) return PieceState::kDamaged;
    out->resize(static_cast<size_t>(size) + 1);  // room to see it grow while read
  }
}

// Decodes one attribute's bytes into its piece of the record and sets that piece's state. The
// parsed structs are reset first, so that nothing of an earlier value survives in a record that is
// updated. A name that matches none of the five changes nothing.
void take_attribute(MacRecord* r, const char* name, const std::vector<uint8_t>& blob) {
  const std::string_view n = name;
  if (n == kMetadataAttribute) {
    r->metadata = NetatalkMetadata{};
    r->metadata_state = parsed(parse_netatalk_metadata(blob, &r->metadata));
  } else if (n == kAfpInfoAttribute) {
    r->afp_info = blob;
    r->afp_info_state = parsed(parse_afp_info(r->afp_info, r->afp_finder_info));
  } else if (n == kDosAttribAttribute) {
    r->dos = DosAttrib{};
    r->dos_state = parsed(parse_dos_attrib(blob, &r->dos));
    // Set only if encoding the parsed value gives the same bytes back; a version 4 blob is valid
    // but longer than 24 bytes, so it does not count.
    r->dos_as_encoded = r->dos_state == PieceState::kValid && is_encoded_dos_attrib(blob, r->dos);
  } else if (n == kServerFieldsAttribute) {
    r->fields = ServerFields{};
    r->fields_state = parsed(parse_server_fields(blob.data(), blob.size(), &r->fields));
    r->fields_as_encoded =
        r->fields_state == PieceState::kValid && encode_server_fields(r->fields) == blob;
  } else if (n == kResourceStreamAttribute) {
    // There is no parse to fail for this stream, so bytes that were read are valid as they are.
    r->resource_stream = std::make_shared<const std::vector<uint8_t>>(resource_stream_bytes(blob));
    r->resource_stream_state = PieceState::kValid;
  }
}

MacRecord read_mac_record(const std::string& path, const std::string& sidecar_path,
                          StorageForm form, bool sidecar_listed, int* kept_sidecar_fd) {
  MacRecord r;
  if (form == StorageForm::kExtendedAttributes) {
    struct Piece {
      const char* name;
      PieceState* state;
    } pieces[] = {{kMetadataAttribute, &r.metadata_state},
                  {kAfpInfoAttribute, &r.afp_info_state},
                  {kDosAttribAttribute, &r.dos_state},
                  {kServerFieldsAttribute, &r.fields_state},
                  {kResourceStreamAttribute, &r.resource_stream_state}};
    // Which of them the file has, in one look where the host lists them:
    // only those are read.
    std::string names;
    // If listing fails, names is not consulted and every piece is asked for by name.
    const bool listed = list_attributes(path, &names);
    std::vector<uint8_t> blob;
    for (const Piece& piece : pieces) {
      if (listed && !listed_name(names, piece.name)) {
        *piece.state = PieceState::kAbsent;
        continue;
      }
      *piece.state = read_attribute(path, piece.name, &blob);
      // The state is written twice: kValid from the read admits the blob, then take_attribute
      // replaces it with the verdict of the parse.
      if (*piece.state == PieceState::kValid) take_attribute(&r, piece.name, blob);
    }
  }
  if (sidecar_listed) read_sidecar_file(sidecar_path, &r, kept_sidecar_fd);
  return r;
}

// One default record, built on the first call and shared by all callers; being const, it cannot be
// filled in through this pointer.
const std::shared_ptr<const MacRecord>& no_mac_record() {
  static const std::shared_ptr<const MacRecord> none = std::make_shared<const MacRecord>();
  return none;
}

// One such piece is enough. A record can be both unreadable and damaged, since the two tests may
// be met by different pieces.
bool MacRecord::unreadable() const {
  for (PieceState s : {metadata_state, afp_info_state, dos_state, fields_state, sidecar_state,
                       resource_stream_state}) {
    if (s == PieceState::kUnreadable) return true;
  }
  return false;
}

bool MacRecord::damaged() const {
  for (PieceState s : {metadata_state, afp_info_state, dos_state, fields_state, sidecar_state,
                       resource_stream_state}) {
    if (s == PieceState::kDamaged) return true;
  }
  return false;
}

// Fills all 32 bytes in every case: Netatalk's metadata comes first, then AfpInfo, then the
// sidecar, and zeros if none has them. Valid metadata without Finder info falls through to the
// next source.
void MacRecord::finder_info(uint8_t out[32]) const {
  if (metadata_state == PieceState::kValid && metadata.has_finder_info) {
    std::memcpy(out, metadata.finder_info, 32);
  } else if (afp_info_state == PieceState::kValid) {
    std::memcpy(out, afp_finder_info, 32);
  } else if (sidecar_state == PieceState::kValid && sidecar.has_finder_info) {
    std::memcpy(out, sidecar.finder_info, 32);
  } else {
    std::memset(out, 0, 32);
  }
}

// On false, *attributes is left unwritten, so the caller needs its own default.
bool MacRecord::stored_attributes(uint32_t* attributes) const {
  if (dos_state == PieceState::kValid && dos.has_attributes) {
    *attributes = dos.attributes;
    return true;
  }
  if (sidecar_state == PieceState::kValid && sidecar.has_dos_attrib &&
      sidecar.dos_attrib.has_attributes) {
    *attributes = sidecar.dos_attrib.attributes;
    return true;
  }
  if (const LegacyFields* legacy = legacy_fields()) {
    *attributes = legacy->attributes;
    return true;
  }
  return false;
}

// Prefers the NTTIME values, from the attribute and then from the sidecar, over the Apple dates,
// and falls back to the legacy date last. *created is written only when the result is true.
bool MacRecord::creation_time(time_t* created) const {
  if (dos_state == PieceState::kValid && dos.has_create_time) {
    *created = unix_from_nttime(dos.create_time);
    return true;
  }
  const bool sidecar_ok = sidecar_state == PieceState::kValid;
  if (sidecar_ok && sidecar.has_dos_attrib && sidecar.dos_attrib.has_create_time) {
    *created = unix_from_nttime(sidecar.dos_attrib.create_time);
    return true;
  }
  // Just one set of dates is considered: if the metadata has dates but no creation date among
  // them, the sidecar's dates are not tried and the search goes on to the legacy fields.
  const FileDates* dates = nullptr;
  if (metadata_state == PieceState::kValid && metadata.has_dates) {
    dates = &metadata.dates;
  } else if (sidecar_ok && sidecar.has_dates) {
    dates = &sidecar.dates;
  }
  if (dates != nullptr && dates->created != kNoAppleDate) {
    *created = time_from_apple_seconds(dates->created);
    return true;
  }
  if (const LegacyFields* legacy = legacy_fields();
      legacy != nullptr && (legacy->flags & LegacyFields::kHasCreationDate)) {
    // The legacy field holds only the 16-bit date, which belongs in the upper half of a packed
    // time: 5A21h becomes 5A210000h, with the time bits zero. A result of -1 is treated as no
    // date.
    time_t t = time_from_packed(uint32_t{legacy->creation_date} << 16);
    if (t != -1) {
      *created = t;
      return true;
    }
  }
  return false;
}

// The pointer leads into this record, so it must not outlive it; null means that neither the
// attribute nor the sidecar has the fields.
const ServerFields* MacRecord::server_fields() const {
  if (fields_state == PieceState::kValid) return &fields;
  if (sidecar_state == PieceState::kValid && sidecar.has_server_fields) {
    return &sidecar.server_fields;
  }
  return nullptr;
}

const LegacyFields* MacRecord::legacy_fields() const {
  if (sidecar_state == PieceState::kValid && sidecar.has_legacy_fields) return &sidecar.legacy;
  return nullptr;
}

}  // namespace kestrix::server
