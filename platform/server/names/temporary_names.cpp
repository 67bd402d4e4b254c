#include "platform/server/names/temporary_names.h"

#include <signal.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrix::server {
namespace {

// The kinds of temporary names, and the "._.kxtmp." of earlier versions
// (which carried no process id). Each begins with "._._": no sidecar of a
// file the server shows can have such a name.
constexpr const char* kKinds[] = {"._._kxnew.", "._._._kxnew.", "._._kxtmp.", "._._kxjournal."};
constexpr char kEarlierTemporary[] = "._.kxtmp.";

bool starts_with(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The process id in a temporary name; 0 for none.
pid_t pid_of(const std::string& name) {
  for (const char* kind : kKinds) {
    if (!starts_with(name, kind)) continue;
    const char* p = name.c_str() + std::strlen(kind);
    char* end = nullptr;
    long pid = std::strtol(p, &end, 10);
    return end != p && *end == '.' && pid > 0 ? static_cast<pid_t>(pid) : 0;
  }
  return 0;
}

}  // namespace

std::string temporary_name(const char* kind) {
  static unsigned long counter = 0;
  // Asked once; a child of a fork would still name a process that may run.
  static const pid_t pid = getpid();
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^ (++counter * 2654435761ul) ^
                      (static_cast<unsigned long>(now.tv_sec) << 20);
  char name[96];
  std::snprintf(name, sizeof name, "._._%s.%ld.%08lx", kind, static_cast<long>(pid),
                mix & 0xFFFFFFFFul);
  return name;
}

bool is_temporary_name(const std::string& host_name) {
  if (starts_with(host_name, kEarlierTemporary)) return true;
  return pid_of(host_name) != 0;
}

bool temporary_of_running_process(const std::string& host_name) {
  const pid_t pid = pid_of(host_name);
  if (pid == 0) return false;
  return kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace kestrix::server
