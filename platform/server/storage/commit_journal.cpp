#include "platform/server/storage/commit_journal.h"

#include "platform/server/names/temporary_names.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrix::server {
namespace {

constexpr char kJournalMagic[] = "KXJOURNAL1";
constexpr char kJournalEnd[] = "END";
constexpr size_t kMaxJournal = 16u << 20;

bool starts_with(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Whether the name stands in the directory; a look that fails for another
// reason than its absence counts as there, so that nothing is done on a guess.
bool exists_at(int dir_fd, const std::string& name) {
  struct stat st {};
  return fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// A rename that has nothing left to do when its source is gone.
int rename_if_there(int dir_fd, const std::string& from, const std::string& to) {
  if (renameat(dir_fd, from.c_str(), dir_fd, to.c_str()) == 0 || errno == ENOENT) return 0;
  return -1;
}

// Removes a "._" file when it is still the one recorded.
int remove_sidecar_if(int dir_fd, const std::string& name, ino_t inode) {
  struct stat st {};
  if (inode == 0) return 0;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
  if (st.st_ino != inode) return 0;
  if (unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
  return -1;
}

bool is_journal(const std::string& name) {
  return starts_with(name, "._._kxjournal.");
}

constexpr char kEarlierTemporary[] = "._.kxtmp.";

void append_field(std::string* out, const std::string& field) {
  out->append(field);
  out->push_back('\0');
}

}  // namespace

int carry_out(int dir_fd, std::span<const CommitStep> steps) {
  int result = 0;
  for (const CommitStep& s : steps) {
    // The "._" file first, then the file: a reader finds the new fork once
    // the file is new. The renames replace what stands under the names.
    if (s.has_sidecar && rename_if_there(dir_fd, "._" + s.temp_name, "._" + s.final_name) != 0) {
      result = -1;
      continue;
    }
    const std::string& first = s.replaced_name.empty() ? s.final_name : s.replaced_name;
    if (rename_if_there(dir_fd, s.temp_name, first) != 0) {
      result = -1;
      continue;
    }
    // Under the name of the file it replaced: then under its own.
    if (first != s.final_name && rename_if_there(dir_fd, first, s.final_name) != 0) {
      result = -1;
      continue;
    }
    // The replaced file's "._" file where the new file has none, or where it
    // stood under the other name.
    if (remove_sidecar_if(dir_fd, "._" + s.final_name, s.has_sidecar ? 0 : s.old_sidecar_inode) !=
            0 ||
        (!s.replaced_name.empty() && s.replaced_name != s.final_name &&
         remove_sidecar_if(dir_fd, "._" + s.replaced_name, s.old_sidecar_inode) != 0)) {
      result = -1;
    }
  }
  return result;
}

int write_journal(int dir_fd, const std::vector<CommitStep>& steps, std::string* name) {
  std::string text = kJournalMagic;
  text.push_back('\0');
  for (const CommitStep& s : steps) {
    append_field(&text, s.temp_name);
    append_field(&text, s.final_name);
    append_field(&text, s.replaced_name);
    append_field(&text, s.has_sidecar ? "1" : "0");
    append_field(&text, std::to_string(static_cast<unsigned long long>(s.old_sidecar_inode)));
  }
  append_field(&text, kJournalEnd);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string candidate = temporary_name("kxjournal");
    int fd = openat(dir_fd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    int saved = errno;
    if (close(fd) != 0 || done != text.size()) {
      unlinkat(dir_fd, candidate.c_str(), 0);
      errno = done != text.size() ? saved : errno;
      return -1;
    }
    *name = candidate;
    return 0;
  }
  errno = EEXIST;
  return -1;
}

bool read_journal(int dir_fd, const std::string& name, std::vector<CommitStep>* steps) {
  int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() + static_cast<size_t>(n) > kMaxJournal) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  std::vector<std::string> fields;
  size_t at = 0;
  while (at < text.size()) {
    size_t nul = text.find('\0', at);
    if (nul == std::string::npos) return false;  // torn
    fields.push_back(text.substr(at, nul - at));
    at = nul + 1;
  }
  if (fields.size() < 2 || fields.front() != kJournalMagic || fields.back() != kJournalEnd ||
      (fields.size() - 2) % 5 != 0) {
    return false;
  }
  steps->clear();
  for (size_t i = 1; i + 5 < fields.size(); i += 5) {
    CommitStep s;
    s.temp_name = fields[i];
    s.final_name = fields[i + 1];
    s.replaced_name = fields[i + 2];
    s.has_sidecar = fields[i + 3] == "1";
    s.old_sidecar_inode = static_cast<ino_t>(std::strtoull(fields[i + 4].c_str(), nullptr, 10));
    // Names of one directory only: a journal cannot reach out of it.
    for (const std::string* n : {&s.temp_name, &s.final_name, &s.replaced_name}) {
      if (n->find('/') != std::string::npos || *n == "." || *n == "..") return false;
    }
    if (s.temp_name.empty() || s.final_name.empty() || !is_temporary_name(s.temp_name))
      return false;
    steps->push_back(s);
  }
  return true;
}

int recover_directory(int dir_fd, const std::vector<std::string>& names) {
  int result = 0;
  for (const std::string& name : names) {
    if (!is_journal(name) || temporary_of_running_process(name)) continue;
    std::vector<CommitStep> steps;
    if (read_journal(dir_fd, name, &steps) && carry_out(dir_fd, steps) != 0) {
      result = -1;  // kept, to be carried out again next time
      continue;
    }
    if (unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) result = -1;
  }
  for (const std::string& name : names) {
    if (is_journal(name) || temporary_of_running_process(name)) continue;
    // A name of the earlier form could still be the sidecar of a file of
    // that name: left alone while there is one.
    if (starts_with(name, kEarlierTemporary) && exists_at(dir_fd, name.substr(2))) continue;
    if (unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) result = -1;
  }
  return result;
}

}  // namespace kestrix::server
