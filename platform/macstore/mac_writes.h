// Writing a file's Macintosh data on the host: each write changes only what
// it names and keeps every other blob, entry and byte as it found them. A
// blob that is damaged is never written over (EINVAL).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/host_fd.h"
#include "platform/macstore/mac_record.h"

namespace kestrix::server {

// Where a file's blobs go.
struct MacPaths {
  std::string path;          // the data fork
  std::string sidecar_path;  // its "._" file
  StorageForm form = StorageForm::kExtendedAttributes;
  // A file that keeps no Finder info yet gets Samba's AfpInfo stream
  // attribute (fruit:metadata = stream) instead of the metadata attribute.
  bool afp_info_for_new = false;
  // The resource fork goes into Samba's stream attribute (fruit:resource =
  // stream) instead of the "._" file.
  bool resource_stream = false;
  // A file made anew and not in place yet: a fork written needs no mark,
  // since setting its information (which makes it complete) writes them.
  bool made_anew = false;
  // Where the server holds the data fork open (a file made anew): its
  // attributes are written through the descriptor, not the path.
  SharedFdRef fd = nullptr;
  // When set, the writes keep a copy of the record true: every extended
  // attribute written is taken into through->record; any other write (of
  // the "._" file) clears through->exact, and the record must be read again.
  struct Through {
    MacRecord record;
    bool exact = true;
  };
  Through* through = nullptr;
};

// Writes an extended attribute whole: 0, or -1 with errno.
int write_attribute(const std::string& path, const char* name, const std::vector<uint8_t>& value);
// The same on the data fork of p.
int write_attribute(const MacPaths& p, const char* name, const std::vector<uint8_t>& value);

// New Finder info: into each form the file keeps it in (the metadata
// attribute, the AfpInfo stream), or a new metadata attribute in Samba's
// layout (with these dates) where it has none (or the AfpInfo stream, as
// p says); into the "._" file on a volume without extended attributes.
int store_finder_info(const MacPaths& p, const MacRecord& r, const uint8_t finder_info[32],
                      const FileDates& dates_for_new);

// What setting a file's information changes: the DOS attributes and
// creation time, and the server's fields; a creation time that changed
// (creation_changed) goes into the file dates entry too, where there is one.
int store_server_state(const MacPaths& p, const MacRecord& r, const DosAttrib& dos,
                       const ServerFields& fields, bool creation_changed);

// The "._" file made ready to take the resource fork in place (Samba's
// layout, or this server's own on a volume without extended attributes),
// and opened for reading and writing. A sidecar of another layout (macOS,
// earlier versions of this server) is converted first, as Samba converts
// it: its Finder info to the metadata attribute, the extended attributes of
// its "ATTR" block to stream attributes, its server fields to DOSATTRIB and
// the server's attribute; its resource fork is kept unless `empty`.
struct ResourceTarget {
  int fd = -1;  // the caller's to close
  int entry_index = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
};
int open_resource_for_writing(const MacPaths& p, const MacRecord& r, bool empty,
                              ResourceTarget* out, bool* directory_changed);

// After the server wrote a fork: the archive-needed bit set in DOSATTRIB (as
// Samba sets it), or on a volume without extended attributes the server
// fields' mark that a fork was written. A file whose attributes were never
// kept needs nothing: it reads as needing archiving anyway.
int mark_fork_written(const MacPaths& p);

// Grows or sets the recorded length of the resource fork in place; where
// that length is in the file.
int set_resource_length(int fd, int entry_index, uint32_t length);
uint64_t resource_length_field(int entry_index);

// The stream attribute in which Samba keeps a named stream (an extended
// attribute of macOS) and its value as stored.
std::string stream_attribute_name(const std::string& stream);
std::vector<uint8_t> stream_attribute_value(const std::vector<uint8_t>& bytes);

// Writes bytes as a new file at path through a temporary file beside it, on
// stable storage before the rename; mode as the old file's (or 0666 less the
// umask).
int write_file_replacing(const std::string& path, const std::vector<uint8_t>& head, int copy_fd,
                         uint64_t copy_offset, uint64_t copy_length);

}  // namespace kestrix::server
