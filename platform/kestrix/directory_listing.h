// kestrix dir: a server directory as the file server shows it.
#pragma once

#include <cstdio>
#include <string>

#include "platform/workstation/workstation.h"

namespace kestrix {

// Resolves a path as users type it to brenlow (fs1/sys:public/mac,
// sys:public/mac, f:mac, public/mac) over the workstation: the server's
// index in config.servers and "VOLUME:path" on it.
bool resolve_listing_path(const WorkstationConfig& config, const std::string& path,
                          size_t* server_index, std::string* volume_path, std::string* error);

// Prints the directory: a header line, one aligned line per entry, a count;
// with json one JSON object a line per entry instead (dos_name, long_name,
// type, creator, finder_info, data_length, rsrc_length, attributes,
// extended_attributes, owner, created, modified, accessed, archived as local
// "YYYY-MM-DD HH:MM:SS" or null, directory). Returns false with *error set
// when the directory cannot be shown.
bool print_directory(const WorkstationConfig& config, size_t server_index,
                     const std::string& volume_path, bool json, std::FILE* out, std::string* error);

}  // namespace kestrix
