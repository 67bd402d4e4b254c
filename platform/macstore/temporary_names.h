// The names of the server's temporary files: hidden like sidecars, and
// beginning with "._._" so that no sidecar of a file the server shows has
// one: "._._kxnew.<pid>.<run>.<random>" for a file, "._" and that for its
// "._" file, "._._kxjournal.<pid>.<run>.<random>" for a journal,
// "._._kxtmp.<pid>.<run>.<random>" for a sidecar being rewritten. <run> marks
// the process among all that ever had its id: twelve hex digits of the boot
// and of the process's start time, so that neither a process that has the id
// later nor one after a reboot is taken for the run that made the file.
// Earlier versions wrote "._._<kind>.<pid>.<random>" (no <run>) and
// "._.kxtmp." and six characters (no pid).
#pragma once

#include <sys/types.h>

#include <string>

namespace kestrix::server {

// A new temporary name of this kind ("kxnew", "kxtmp", "kxjournal") for this
// process, ready to be created with O_EXCL (another is asked for on EEXIST).
std::string temporary_name(const char* kind);
// Is the name a temporary file of this server's (of this or an earlier version)?
bool is_temporary_name(const std::string& host_name);
// Does the run that made it still go on? A name of the form with <run> is
// the run's while the process of its id has its boot and start time; one of
// the earlier form while any process has its id.
bool temporary_of_running_process(const std::string& host_name);

// The <run> of the process of this id now ("" when there is none).
std::string run_mark_of(pid_t pid);

}  // namespace kestrix::server
