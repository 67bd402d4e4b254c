// Where an archive directory is on the host, for the helper's archive
// commands: given as a host directory, or as a workstation path (a server
// path such as sys:archive, or a local drive path such as c:/backup).
#pragma once

#include <map>
#include <string>

#include "platform/workstation/workstation.h"

namespace kestrix::archive {

struct ArchivePlace {
  std::string host_dir;
  // The regular files there by upper-case name (DOS programs wrote them,
  // so letter case tells nothing), each with its host name.
  std::map<std::string, std::string> files;
  std::string log_path;    // "" when there is no log
  std::string names_path;  // "" when there is no names file
};

// "[server/]volume:path" and "X:path" are workstation paths; anything else
// (a path that begins with "/" or ".", or has no ":") a host directory. False with *error when the
// directory is not there.
bool find_archive(const std::string& text, ArchivePlace* place, std::string* error);

// A server path (VOLUME:path, f:path, fs1/sys:path, a relative path) as the
// directory spec a log record holds ("SYS:PUBLIC/MAC", "SYS:" for a root).
bool directory_spec_of(const WorkstationConfig& config, const std::string& path, std::string* spec,
                       std::string* error);

}  // namespace kestrix::archive
