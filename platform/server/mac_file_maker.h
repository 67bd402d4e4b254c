// Making a Macintosh file in a host directory as a Mac client writes it
// through Samba: the host file (data fork), its Finder info in the metadata
// attribute, its resource fork in the "._" file (only when it has one) and
// DOSATTRIB (archive needed, created now); with sidecar_only, or where the
// file system has no user extended attributes, everything in the "._" file.
// For kestrix put, the tests, the samples and the benchmark generator.
#pragma once

#include <cstdint>
#include <string>

namespace kestrix {

// long_name_utf8: the long name as UTF-8 (it must be representable in Mac
// Roman, at most 32 characters; "/" in it is stored as ":"). An existing file
// of that name is replaced. false with *error set on failure.
bool write_mac_file(const std::string& host_dir, const std::string& long_name_utf8,
                    const std::string& data, const std::string& resource,
                    const uint8_t finder_info[32], bool sidecar_only, std::string* error);

}  // namespace kestrix
