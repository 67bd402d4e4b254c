#include "platform/macstore/temporary_names.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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
constexpr size_t kRunMarkLength = 12;

bool starts_with(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The whole of a small file of /proc, or "" when it cannot be read.
std::string read_small(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buffer[1024];
  std::string text;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// The process's start time (clock ticks since the boot), field 22 of its
// stat: counted after the name in parentheses, which may hold anything.
std::string start_time_of(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
  const std::string stat = read_small(path);
  const size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return "";
  size_t at = close_paren + 2;  // field 3
  for (int field = 3; field < 22; ++field) {
    at = stat.find(' ', at);
    if (at == std::string::npos) return "";
    ++at;
  }
  const size_t end = stat.find(' ', at);
  return stat.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The part of a temporary name after its kind ("<pid>.<run>.<random>" or
// "<pid>.<random>"), or nullptr.
const char* after_kind(const std::string& name) {
  for (const char* kind : kKinds) {
    if (starts_with(name, kind)) return name.c_str() + std::strlen(kind);
  }
  return nullptr;
}

// The process id in a temporary name (0 for none); *mark its <run> ("" for
// a name of the earlier form).
pid_t pid_of(const std::string& name, std::string* mark) {
  const char* p = after_kind(name);
  if (p == nullptr) return 0;
  char* end = nullptr;
  const long pid = std::strtol(p, &end, 10);
  if (end == p || *end != '.' || pid <= 0) return 0;
  const char* rest = end + 1;
  const char* dot = std::strchr(rest, '.');
  mark->clear();
  if (dot != nullptr && static_cast<size_t>(dot - rest) == kRunMarkLength) {
    mark->assign(rest, kRunMarkLength);
  }
  return static_cast<pid_t>(pid);
}

}  // namespace

std::string run_mark_of(pid_t pid) {
  const std::string start = start_time_of(pid);
  if (start.empty()) return "";
  static const std::string boot = read_small("/proc/sys/kernel/random/boot_id");
  // FNV-1a over the boot and the start time: 48 bits of it.
  uint64_t hash = 14695981039346656037ull;
  for (const std::string* part : {&boot, &start}) {
    for (unsigned char c : *part) hash = (hash ^ c) * 1099511628211ull;
    hash = (hash ^ '/') * 1099511628211ull;
  }
  char mark[kRunMarkLength + 1];
  std::snprintf(mark, sizeof mark, "%012llx",
                static_cast<unsigned long long>(hash & 0xFFFFFFFFFFFFull));
  return mark;
}

std::string temporary_name(const char* kind) {
  static unsigned long counter = 0;
  // Asked once; a child of a fork would still name a process that may run.
  static const pid_t pid = getpid();
  static const std::string mark = [] {
    const std::string m = run_mark_of(pid);
    return m.empty() ? std::string(kRunMarkLength, '0') : m;
  }();
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^ (++counter * 2654435761ul) ^
                      (static_cast<unsigned long>(now.tv_sec) << 20);
  // "._._<kind>.<pid>.<run>.<random>", the random part in eight hex digits.
  static const std::string pid_and_mark = "." + std::to_string(pid) + "." + mark + ".";
  std::string name = "._._";
  name += kind;
  name += pid_and_mark;
  const uint32_t random = static_cast<uint32_t>(mix & 0xFFFFFFFFul);
  for (int shift = 28; shift >= 0; shift -= 4) name += "0123456789abcdef"[(random >> shift) & 0xF];
  return name;
}

bool is_temporary_name(const std::string& host_name) {
  if (starts_with(host_name, kEarlierTemporary)) return true;
  std::string mark;
  return pid_of(host_name, &mark) != 0;
}

bool temporary_of_running_process(const std::string& host_name) {
  std::string mark;
  const pid_t pid = pid_of(host_name, &mark);
  if (pid == 0) return false;
  const bool has_pid = kill(pid, 0) == 0 || errno == EPERM;
  if (!has_pid || mark.empty()) return has_pid;
  // Where /proc tells nothing, the process of that id is taken for the run.
  const std::string now = run_mark_of(pid);
  return now.empty() || now == mark || mark == std::string(kRunMarkLength, '0');
}

}  // namespace kestrix::server
