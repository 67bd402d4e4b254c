// The names of the server's temporary files: hidden like sidecars, and
// beginning with "._._" so that no sidecar of a file the server shows has
// one: "._._kxnew.<pid>.<random>" for a file, "._" and that for its "._"
// file, "._._kxjournal.<pid>.<random>" for a journal, "._._kxtmp.<pid>.<random>"
// for a sidecar being rewritten (and "._.kxtmp." and six characters, which
// earlier versions used). The process id tells a leftover of a run that has
// ended from the files of a run still going on.
#pragma once

#include <string>

namespace kestrix::server {

// A new temporary name of this kind ("kxnew", "kxtmp", "kxjournal") for this
// process, ready to be created with O_EXCL (another is asked for on EEXIST).
std::string temporary_name(const char* kind);
// Is the name a temporary file of this server's (of this or an earlier version)?
bool is_temporary_name(const std::string& host_name);
// Does the run that made it still go on?
bool temporary_of_running_process(const std::string& host_name);

}  // namespace kestrix::server
