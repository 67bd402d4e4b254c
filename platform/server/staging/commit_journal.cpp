#include "platform/server/staging/commit_journal.h"

#include "platform/macstore/temporary_names.h"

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

// The journal's mark: of the form that records what each file is.
constexpr char kJournalMagic[] = "KXJOURNAL2";
// The fields of a step: five of names and flags, four of each identity.
constexpr size_t kStepFields = 17;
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

void append_identity(std::string* out, const FileIdentity& id) {
  append_field(out, std::to_string(static_cast<unsigned long long>(id.dev)));
  append_field(out, std::to_string(static_cast<unsigned long long>(id.ino)));
  append_field(out, std::to_string(static_cast<unsigned long long>(id.size)));
  append_field(out, std::to_string(static_cast<long long>(id.mtime_ns)));
}

bool parse_unsigned(const std::string& text, uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == '-') return false;
  *out = v;
  return true;
}

bool parse_identity(const std::vector<std::string>& fields, size_t at, FileIdentity* id) {
  uint64_t mtime = 0;
  const bool negative = !fields[at + 3].empty() && fields[at + 3][0] == '-';
  if (!parse_unsigned(fields[at], &id->dev) || !parse_unsigned(fields[at + 1], &id->ino) ||
      !parse_unsigned(fields[at + 2], &id->size) ||
      !parse_unsigned(negative ? fields[at + 3].substr(1) : fields[at + 3], &mtime)) {
    return false;
  }
  id->mtime_ns = negative ? -static_cast<int64_t>(mtime) : static_cast<int64_t>(mtime);
  return true;
}

// What stands under the name: true and its identity (ino 0 for nothing
// there); false when the host will not say.
bool identity_at(int dir_fd, const std::string& name, FileIdentity* id) {
  struct stat st {};
  *id = {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  id->dev = static_cast<uint64_t>(st.st_dev);
  id->ino = static_cast<uint64_t>(st.st_ino);
  id->size = static_cast<uint64_t>(st.st_size);
  id->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.ino != 0 && a.dev == b.dev && a.ino == b.ino;
}

// Whether one file of a step is there as recorded: under its temporary name
// whole (as long as it was), or already under the name it takes. "" when
// so; else what is wrong.
std::string file_there(int dir_fd, const std::string& temp, const std::string& taken,
                       const std::string& also_taken, const FileIdentity& recorded) {
  FileIdentity id;
  if (!identity_at(dir_fd, temp, &id)) return temp + ": cannot be looked at";
  if (id.ino != 0) {
    if (!same_file(id, recorded)) return temp + ": not the file recorded";
    if (id.size != recorded.size) {
      return temp + ": " + std::to_string(static_cast<unsigned long long>(id.size)) +
             " bytes, recorded " + std::to_string(static_cast<unsigned long long>(recorded.size));
    }
    return "";
  }
  for (const std::string* name : {&taken, &also_taken}) {
    if (name->empty()) continue;
    if (!identity_at(dir_fd, *name, &id)) return *name + ": cannot be looked at";
    if (same_file(id, recorded)) return "";
  }
  return temp + ": missing";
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
    append_identity(&text, s.file);
    append_identity(&text, s.sidecar);
    append_identity(&text, s.replaced);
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
    // The journal whole on stable storage, then its name (the directory).
    const bool synced = done == text.size() && fsync(fd) == 0;
    if (!synced && done == text.size()) saved = errno;
    if (close(fd) != 0 || !synced || fsync(dir_fd) != 0) {
      if (synced) saved = errno;
      unlinkat(dir_fd, candidate.c_str(), 0);
      errno = saved;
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
      (fields.size() - 2) % kStepFields != 0) {
    return false;
  }
  steps->clear();
  for (size_t i = 1; i + kStepFields < fields.size(); i += kStepFields) {
    CommitStep s;
    s.temp_name = fields[i];
    s.final_name = fields[i + 1];
    s.replaced_name = fields[i + 2];
    s.has_sidecar = fields[i + 3] == "1";
    uint64_t old_sidecar = 0;
    if (!parse_unsigned(fields[i + 4], &old_sidecar) || !parse_identity(fields, i + 5, &s.file) ||
        !parse_identity(fields, i + 9, &s.sidecar) ||
        !parse_identity(fields, i + 13, &s.replaced)) {
      return false;
    }
    s.old_sidecar_inode = static_cast<ino_t>(old_sidecar);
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

int record_identities(int dir_fd, std::vector<CommitStep>* steps) {
  for (CommitStep& s : *steps) {
    const std::string& first = s.replaced_name.empty() ? s.final_name : s.replaced_name;
    if (!identity_at(dir_fd, s.temp_name, &s.file) || s.file.ino == 0 ||
        (s.has_sidecar &&
         (!identity_at(dir_fd, "._" + s.temp_name, &s.sidecar) || s.sidecar.ino == 0)) ||
        !identity_at(dir_fd, first, &s.replaced)) {
      if (errno == 0) errno = ENOENT;
      return -1;
    }
  }
  return 0;
}

std::string journal_holds(int dir_fd, const std::vector<CommitStep>& steps) {
  for (const CommitStep& s : steps) {
    const std::string& first = s.replaced_name.empty() ? s.final_name : s.replaced_name;
    const std::string via = first != s.final_name ? first : "";
    std::string wrong = file_there(dir_fd, s.temp_name, s.final_name, via, s.file);
    if (wrong.empty() && s.has_sidecar) {
      wrong = file_there(dir_fd, "._" + s.temp_name, "._" + s.final_name, "", s.sidecar);
    }
    if (!wrong.empty()) return wrong;
    // A step not yet done replaces only the file recorded, as it was then.
    FileIdentity now;
    if (!identity_at(dir_fd, s.temp_name, &now)) return s.temp_name + ": cannot be looked at";
    if (now.ino == 0) continue;  // its file is in place already
    if (!identity_at(dir_fd, first, &now)) return first + ": cannot be looked at";
    if (now.ino == 0 && s.replaced.ino == 0) continue;
    if (now.ino == 0) return first + ": gone since";
    if (!same_file(now, s.replaced) || now.mtime_ns != s.replaced.mtime_ns ||
        now.size != s.replaced.size) {
      return first + ": changed since";
    }
  }
  return "";
}

int recover_directory(int dir_fd, const std::vector<std::string>& names,
                      std::vector<Discarded>* discarded) {
  int result = 0;
  for (const std::string& name : names) {
    if (!is_journal(name) || temporary_of_running_process(name)) continue;
    std::vector<CommitStep> steps;
    std::string wrong = read_journal(dir_fd, name, &steps) ? journal_holds(dir_fd, steps) : "torn";
    if (wrong.empty() && carry_out(dir_fd, steps) != 0) {
      result = -1;  // kept, to be carried out again next time
      continue;
    }
    // Discarded: what it names stays as it is, its temporary files go below.
    if (!wrong.empty() && discarded != nullptr) discarded->push_back({name, wrong});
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
