// Everything the server keeps of a file beside its data fork, read from the
// host in one go, and what it says about the file.
//
// On a volume with user extended attributes (the form Samba and Netatalk
// use): the Finder info and file dates in user.org.netatalk.Metadata (or
// Samba's AfpInfo stream attribute), the DOS attributes and creation time
// in user.DOSATTRIB, the server's own fields in user.org.kestrix.Server and
// the resource fork in the "._" file, which exists only when there is one.
// Where a volume refuses user extended attributes, the same blobs are
// entries of the "._" file. Files written by macOS or by earlier versions of
// this server are read as they are.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/macstore/dos_attrib.h"
#include "platform/macstore/netatalk_metadata.h"
#include "platform/macstore/resource_sidecar.h"
#include "platform/macstore/server_fields.h"

namespace kestrix::server {

enum class StorageForm {
  kExtendedAttributes,  // blobs in extended attributes, "._" for the resource fork only
  kSidecarOnly,         // every blob an entry of the "._" file
};

// The form a volume's host directory allows: kSidecarOnly where its file
// system refuses user extended attributes.
StorageForm probe_storage_form(const std::string& host_dir);
const char* storage_form_name(StorageForm form);

// What was found of one piece: not there, there and read, there but no
// valid blob (read as absent and never written over), or not readable.
enum class PieceState { kAbsent, kValid, kDamaged, kUnreadable };

struct MacRecord {
  PieceState metadata_state = PieceState::kAbsent;
  NetatalkMetadata metadata;
  PieceState afp_info_state = PieceState::kAbsent;
  std::vector<uint8_t> afp_info;
  uint8_t afp_finder_info[32] = {};
  PieceState dos_state = PieceState::kAbsent;
  DosAttrib dos;
  PieceState fields_state = PieceState::kAbsent;
  ServerFields fields;
  // The DOSATTRIB and server fields attributes hold the very bytes that
  // encoding dos and fields gives (a write of the same values changes
  // nothing on the host).
  bool dos_as_encoded = false;
  bool fields_as_encoded = false;
  PieceState sidecar_state = PieceState::kAbsent;
  ResourceSidecar sidecar;
  struct stat sidecar_st {};  // valid while sidecar_state is kValid or kDamaged
  // The whole "._" file as read (sidecar_st), where it is small; else null.
  std::shared_ptr<const std::vector<uint8_t>> sidecar_bytes;
  // The resource fork in Samba's stream attribute (fruit:resource =
  // stream), read on every volume that has one: its bytes without the NUL.
  PieceState resource_stream_state = PieceState::kAbsent;
  std::shared_ptr<const std::vector<uint8_t>> resource_stream;

  // An I/O error on any piece: nothing about the file may be taken as known.
  bool unreadable() const;
  // A piece that is there but no valid blob (never written over).
  bool damaged() const;
  // The Finder info: from the metadata attribute, the AfpInfo stream, or
  // the "._" file, whichever comes first; all zero when none has it.
  void finder_info(uint8_t out[32]) const;
  // The resource fork of the "._" file (see resource_in_stream for the
  // stream's).
  uint64_t resource_length() const {
    return sidecar_state == PieceState::kValid ? sidecar.resource_length : 0;
  }
  bool has_resource_entry() const {
    return sidecar_state == PieceState::kValid && sidecar.resource_index >= 0;
  }
  // DOS attributes from DOSATTRIB (in an attribute or the "._" file), else
  // from the fields of earlier versions; false when none were ever kept.
  bool stored_attributes(uint32_t* attributes) const;
  // The creation time: DOSATTRIB, else a file dates entry, else the fields
  // of earlier versions (a packed date); false when none is kept.
  bool creation_time(time_t* created) const;
  // The server fields, from the attribute or the "._" file; nullptr when
  // there are none.
  const ServerFields* server_fields() const;
  const LegacyFields* legacy_fields() const;
};

// The record of a file with no Macintosh data, shared (for views of
// directories).
const std::shared_ptr<const MacRecord>& no_mac_record();

// Reads the record of the data fork at path (its "._" file at
// sidecar_path). sidecar_listed: the directory listing shows the "._" file
// (false spares the look for it). kept_sidecar_fd, when given: the "._"
// file read stays open there (the caller's to close) when it was read whole.
MacRecord read_mac_record(const std::string& path, const std::string& sidecar_path,
                          StorageForm form, bool sidecar_listed, int* kept_sidecar_fd = nullptr);

// An attribute's bytes (read, or just written) taken into the record as the
// piece they are, parsed as a read parses them; other names change nothing.
void take_attribute(MacRecord* r, const char* name, const std::vector<uint8_t>& blob);

// Reads an extended attribute whole: kAbsent when it is not there,
// kUnreadable on an I/O error (or a file system that refuses it), kValid
// with the bytes.
PieceState read_attribute(const std::string& path, const char* name, std::vector<uint8_t>* out);

}  // namespace kestrix::server
