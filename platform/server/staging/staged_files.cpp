// Files made whole under temporary names and put in place in groups, and
// the recovery of what an ended run left in a directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/host_fd.h"
#include "platform/base/host_status.h"
#include "platform/base/host_time.h"
#include "platform/base/mac_roman.h"
#include "platform/macstore/exact_io.h"
#include "platform/macstore/mac_writes.h"
#include "platform/macstore/temporary_names.h"
#include "platform/server/server_impl.h"
#include "platform/server/staging/commit_journal.h"
#include "platform/server/staging/fresh_placement.h"

namespace kestrix {

namespace {

// The steps of a commit whose replaced files are held at once.
constexpr size_t kStepsHeldAtOnce = 64;

int open_directory(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The status of a "._" file in the directory (st_ino 0 when there is
// none); false when the host will not say.
bool sidecar_status(int dir_fd, const std::string& host_name, struct stat* st) {
  *st = {};
  if (fstatat(dir_fd, ("._" + host_name).c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
    *st = {};
    return errno == ENOENT;
  }
  return true;
}

// Whether two open files hold the same bytes, `size` of them each and no
// more (the last read asks for a byte past the end).
bool same_bytes(int a, int b, uint64_t size) {
  const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, 1 << 16));
  std::vector<char> x(chunk + 1);
  std::vector<char> y(chunk + 1);
  for (uint64_t at = 0;;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, size - at));
    const size_t ask = at + n == size ? n + 1 : n;
    if (server::read_to_end(a, x.data(), ask, at) != static_cast<int64_t>(n) ||
        server::read_to_end(b, y.data(), ask, at) != static_cast<int64_t>(n) ||
        std::memcmp(x.data(), y.data(), n) != 0) {
      return false;
    }
    at += n;
    if (at == size) return true;
  }
}

// A file made anew to replace one of its own name whose "._" file came out
// byte for byte as the old one's: the old "._" file stays (nothing of it
// freed, nothing written again) and the new one is removed before it ever
// reaches the disk; the new file's stamp of its forks takes the old "._"
// file's time. True when that was done; false leaves everything as it was.
bool keep_unchanged_sidecar(int dir_fd, const FileServerImpl::StagedFile& f,
                            const server::MacRecord& record, const std::string& temp_path,
                            const struct stat& old_st) {
  // Compared only where the lengths agree: the new "._" file's as its record
  // has it first (no open otherwise), then as the files read have it (a fork
  // may still be written through a handle left open).
  if (f.replaced_host != f.entry.host_name || record.fields_state != server::PieceState::kValid ||
      record.sidecar_state != server::PieceState::kValid || !S_ISREG(old_st.st_mode) ||
      record.sidecar.layout.size != static_cast<uint64_t>(old_st.st_size)) {
    return false;
  }
  const std::string temp_sidecar = "._" + f.temp_name;
  const std::string old_sidecar = "._" + f.entry.host_name;
  const int temp_fd = openat(dir_fd, temp_sidecar.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (temp_fd < 0) return false;
  const int old_fd =
      openat(dir_fd, old_sidecar.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const bool same =
      old_fd >= 0 && same_bytes(temp_fd, old_fd, static_cast<uint64_t>(old_st.st_size));
  close(temp_fd);
  if (old_fd >= 0) close(old_fd);
  if (!same) return false;
  server::ServerFields fields = record.fields;
  fields.sidecar_mtime_ns = nanoseconds_of(old_st.st_mtim);
  if (server::write_attribute(temp_path, server::kServerFieldsAttribute,
                              server::encode_server_fields(fields)) != 0) {
    return false;
  }
  // Should the removal fail, the new "._" file goes in place as usual (its
  // stamp then shows the fork as changed: archived again, nothing lost).
  return unlinkat(dir_fd, temp_sidecar.c_str(), 0) == 0;
}

}  // namespace

int FileServerImpl::sidecar_image_to_disk(const Location& loc) {
  StagedFile* f = staged_at(loc);
  if (f == nullptr || f->sidecar_image == nullptr) return 0;
  if (f->sidecar_image->write_out() != 0) return -1;
  // Held by the forks open on it from now on, and closed with the last.
  f->sidecar_image.reset();
  cache.touched(f->dir_path);
  return 0;
}

int FileServerImpl::settle_sidecar_image(const Location& loc, struct stat* st, bool* has) {
  const StagedFile* f = staged_at(loc);
  *has = f != nullptr && f->sidecar_image != nullptr;
  if (!*has) return 0;
  const std::shared_ptr<server::SidecarImage> image = f->sidecar_image;
  // Only a file that takes the old one's own name keeps its "._" file,
  // compared with its bytes as read when the file was made (the commit finds
  // out whether it changed since), else with the file itself unless that is
  // known to be of another length (a look that might be out of date only
  // leaves the new one to go in).
  const auto old_file_same = [&] {
    const KnownRecord* old = records.known(f->dir_path + "/" + f->entry.host_name);
    if (old != nullptr && (!old->sidecar_there ||
                           static_cast<uint64_t>(old->sidecar_st.st_size) != image->bytes.size())) {
      return false;
    }
    return image->compare_with(server::sidecar_path_for(f->dir_path, f->entry.host_name));
  };
  const bool same = image->in_memory() && f->replaced_host == f->entry.host_name &&
                    (f->old_sidecar_bytes != nullptr
                         ? image->compare_with(*f->old_sidecar_bytes, f->old_sidecar_st)
                         : old_file_same());
  if (same) {
    *st = image->old_st;
    return 0;
  }
  if (sidecar_image_to_disk(loc) != 0) return -1;
  return fstat(image->fd, st);
}

const FileServerImpl::StagedFile* FileServerImpl::staged_at(const Location& loc) const {
  if (loc.parts.empty() || staging.empty()) return nullptr;
  StagedAtMemo& memo = staged_at_memo;
  if (memo.generation == staging.generation() && memo.where.volume == loc.volume &&
      memo.where.parts == loc.parts) {
    return memo.found;
  }
  const StagedFile* found = staging.at_path(host_path(loc));
  memo.generation = staging.generation();
  memo.where = loc;
  memo.found = found;
  return found;
}

const FileServerImpl::StagedFile* FileServerImpl::staged_by_dos_name(
    const Location& dir, const std::string& dos_name) const {
  if (staging.empty()) return nullptr;
  return staging.by_dos_name(host_path(dir), dos_name);
}

const FileServerImpl::StagedFile* FileServerImpl::staged_by_long_name(
    const Location& dir, const std::string& long_name) const {
  if (staging.empty()) return nullptr;
  return staging.by_long_name(dir_host_path(dir), long_name);
}

const FileServerImpl::StagedFile* FileServerImpl::staged_by_host_name(
    const Location& dir, const std::string& host_name) const {
  if (staging.empty()) return nullptr;
  return staging.by_host_name(dir_host_path(dir), host_name);
}

FileServerImpl::~FileServerImpl() {
  records.put_down_hand();
  staging.close_fds();
}

SharedFdRef FileServerImpl::lend_staged_fd(const Location& loc) {
  if (loc.parts.empty() || staging.empty()) return nullptr;
  return staging.lend_fd(host_path(loc));
}

void FileServerImpl::staged_fork_opened(const std::string& path, bool resource) {
  KnownRecord* k = records.staged(path);
  if (k == nullptr) return;
  (resource ? k->sidecar_current : k->data_current) = false;
}

std::string FileServerImpl::dos_name_for_new(const Location& dir, const std::string& host_name) {
  server::Listing* l = listing(dir);
  bool natural = false;
  return server::choose_dos_name(
      host_name,
      [&](const std::string& dos) {
        if (l != nullptr && l->find_dos(dos) != nullptr) return true;
        return staged_by_dos_name(dir, dos) != nullptr;
      },
      &natural);
}

void FileServerImpl::discard_incomplete() {
  if (staging.all_complete()) return;
  records.put_down_hand();
  std::vector<StagedFile>& staged = staging.files();
  for (auto it = staged.begin(); it != staged.end();) {
    if (it->complete) {
      ++it;
      continue;
    }
    const std::string path = it->dir_path + "/" + it->temp_name;
    it->fd.reset();
    unlink(server::sidecar_path_for(it->dir_path, it->temp_name).c_str());
    unlink(path.c_str());
    records.forget(path);
    it = staged.erase(it);
  }
  staging.reindex();
}

void FileServerImpl::mark_complete(const Location& loc) {
  staging.mark_complete(host_path(loc));
}

int FileServerImpl::commit_staged() {
  // The complete files, by directory.
  std::map<std::string, std::vector<const StagedFile*>> by_dir;
  for (const StagedFile& f : staging.files()) {
    if (!f.complete) continue;
    by_dir[f.dir_path].push_back(&f);
  }
  if (by_dir.empty()) return staging.commit_failed ? -1 : 0;
  records.put_down_hand();  // the renames change the files the listings show
  bool ok = true;
  struct Group {
    std::unique_ptr<UniqueFd> dir;
    std::vector<server::CommitStep> steps;
    std::string journal;
    std::vector<const StagedFile*> files;
    // The steps of files that replace nothing (put in place without the
    // journal) and their files; the journal's steps and their files.
    std::vector<server::CommitStep> fresh_steps;
    std::vector<const StagedFile*> fresh_files;
    std::vector<const StagedFile*> journaled;
    // Files whose name a file made beside the server took since: not put
    // in place, and given up.
    std::set<const StagedFile*> taken;
    bool built = false;  // every step of it, and of the groups before, made
  };
  std::vector<Group> groups;
  for (auto& [dir_path, files] : by_dir) {
    Group g;
    g.dir = std::make_unique<UniqueFd>(open_directory(dir_path));
    g.files = files;
    if (g.dir->get() < 0) {
      ok = false;
      continue;
    }
    for (const StagedFile* f : files) {
      server::CommitStep step;
      step.temp_name = f->temp_name;
      step.final_name = f->entry.host_name;
      if (f->replaced_host != f->entry.host_name) step.replaced_name = f->replaced_host;
      // Whether the file made anew has a "._" file is known where its
      // record is; a "._" file that cannot be looked at is no answer that
      // there is none.
      const KnownRecord* own = records.staged(dir_path + "/" + f->temp_name);
      const bool known = own != nullptr;
      struct stat temp_sidecar {};
      struct stat old_sidecar {};
      if (!known && !sidecar_status(g.dir->get(), f->temp_name, &temp_sidecar)) ok = false;
      step.has_sidecar = known ? own->sidecar_there : temp_sidecar.st_ino != 0;
      // A file that replaces nothing and has a "._" file of its own on the
      // disk does not look for an old one: its rename, which replaces
      // nothing, finds one and sends the file to the journal (whose rename
      // replaces it).
      const bool replaces_nothing =
          f->replaced_host.empty() && step.has_sidecar && f->sidecar_image == nullptr;
      if (!replaces_nothing && !sidecar_status(g.dir->get(), f->old_name(), &old_sidecar)) {
        ok = false;
      }
      step.old_sidecar_inode = old_sidecar.st_ino;
      server::SidecarImage* image = f->sidecar_image.get();
      if (ok && image != nullptr && image->in_memory()) {
        // The old "._" file stays where the image was found the same as it
        // and it is as it was then (a fork still open on the image writes
        // on into it); else the image goes to the disk as the new file's
        // (its stamp then shows the fork as changed since: archived again).
        if (image->same_as_old && step.old_sidecar_inode != 0 &&
            same_status(old_sidecar, image->old_st) &&
            (f->sidecar_image.use_count() == 1 ||
             image->take_old(server::sidecar_path_for(dir_path, f->old_name())) == 0)) {
          step.has_sidecar = false;
          step.old_sidecar_inode = 0;  // the old one is the file's
        } else if (image->write_out() != 0) {
          ok = false;
        } else {
          step.has_sidecar = true;
        }
        if (f->sidecar_image.use_count() == 1) image->close_file();
      } else if (ok && known && step.has_sidecar && step.old_sidecar_inode != 0 &&
                 storage_form(f->file.volume) == server::StorageForm::kExtendedAttributes &&
                 keep_unchanged_sidecar(g.dir->get(), *f, *own->record,
                                        dir_path + "/" + f->temp_name, old_sidecar)) {
        step.has_sidecar = false;
        step.old_sidecar_inode = 0;  // the old one is the file's
      }
      // Nothing under the name it takes when it was made, and no "._"
      // file there now: no journal (a name taken since sends it to one).
      if (f->replaced_host.empty() && step.old_sidecar_inode == 0) {
        g.fresh_steps.push_back(step);
        g.fresh_files.push_back(f);
      } else {
        g.steps.push_back(step);
        g.journaled.push_back(f);
      }
    }
    g.built = ok;
    groups.push_back(std::move(g));
  }
  // The files, their "._" files and attributes on stable storage before any
  // journal names them: one sync of each file system they lie on. Then each
  // journal, written and synced with its directory, before any rename.
  // (Groups made before a failure still get their journals: the next run
  // finishes them.)
  std::set<dev_t> synced;
  bool journals = true;
  for (const Group& g : groups) {
    struct stat st {};
    if (!g.built || fstat(g.dir->get(), &st) != 0) continue;
    if (synced.insert(st.st_dev).second && syncfs(g.dir->get()) != 0) {
      ok = false;
      journals = false;
    }
  }
  for (Group& g : groups) {
    if (!g.built || !journals || g.fresh_steps.empty()) continue;
    std::vector<size_t> left;
    std::vector<size_t> taken;
    if (server::place_fresh(g.dir->get(), g.fresh_steps, &left, &taken) != 0) ok = false;
    for (size_t i : left) {
      g.steps.push_back(g.fresh_steps[i]);
      g.journaled.push_back(g.fresh_files[i]);
    }
    for (size_t i : taken) {
      const server::CommitStep& step = g.fresh_steps[i];
      if (step.has_sidecar) unlinkat(g.dir->get(), ("._" + step.temp_name).c_str(), 0);
      unlinkat(g.dir->get(), step.temp_name.c_str(), 0);
      g.taken.insert(g.fresh_files[i]);
    }
  }
  for (Group& g : groups) {
    if (!g.built || !journals || g.steps.empty()) continue;
    if (server::record_identities(g.dir->get(), &g.steps) != 0 ||
        server::write_journal(g.dir->get(), g.steps, &g.journal) != 0) {
      ok = false;
      journals = false;
      g.journal.clear();
    }
  }
  for (Group& g : groups) {
    if (g.dir->get() < 0 || g.journal.empty()) continue;
    if (!ok) continue;  // the journal stays: the next run finishes it
    // What the renames replace and the removals remove is held while they
    // are done, a few steps at a time, and freed later (where holding it
    // changes nothing else).
    const bool hold = server::holding_leaves_renames_as_they_are(g.dir->get());
    bool carried = true;
    for (size_t from = 0; from < g.steps.size(); from += kStepsHeldAtOnce) {
      const size_t to = std::min(g.steps.size(), from + kStepsHeldAtOnce);
      for (size_t i = from; hold && i < to; ++i) {
        const StagedFile& f = *g.journaled[i];
        if (!f.replaced_host.empty()) replaced_files.hold(g.dir->get(), f.replaced_host);
        if (g.steps[i].old_sidecar_inode != 0)
          replaced_files.hold(g.dir->get(), "._" + f.old_name());
      }
      if (server::carry_out(g.dir->get(), std::span(g.steps).subspan(from, to - from)) != 0) {
        carried = false;
      }
      replaced_files.let_go();
    }
    if (!carried) {
      ok = false;
      continue;
    }
    unlinkat(g.dir->get(), g.journal.c_str(), 0);
  }
  // The listings as the renames left them (each directory looked at once,
  // after all of them), and no file held back any more.
  bool given_up = false;  // a file not put in place for a file made beside the server
  for (const Group& g : groups) {
    for (const StagedFile* f : g.files) {
      records.forget(f->dir_path + "/" + f->temp_name);
      records.forget(f->dir_path + "/" + f->entry.host_name);
      if (g.taken.contains(f)) continue;
      if (!f->replaced_host.empty() && f->replaced_host != f->entry.host_name) {
        cache.remove_entry(f->dir_path, f->replaced_host);
      }
      cache.add_entry(f->dir_path, f->entry.host_name, false);
      if (!f->replaced_host.empty()) records.forget(f->dir_path + "/" + f->replaced_host);
    }
    if (!g.taken.empty()) {
      given_up = true;
      cache.forget(g.files.front()->dir_path);  // read again: it has a file the server did not make
    } else if (ok) {
      cache.touched(g.files.front()->dir_path);
    } else {
      cache.forget(g.files.front()->dir_path);  // as the host has it, whatever was done
    }
  }
  staging.drop_complete();
  if (!ok) staging.commit_failed = true;
  return staging.commit_failed || given_up ? -1 : 0;
}

std::function<int()> FileServerImpl::commit_hook() {
  return [this] { return commit_staged(); };
}

server::Listing* FileServerImpl::listing(const Location& dir, uint8_t* code) {
  server::Listing* l = cache.get(dir_host_path(dir));
  if (l != nullptr && !l->temporary.empty()) {
    const std::string path = host_path(dir);
    std::vector<std::string> left;  // by runs that have ended
    for (const std::string& name : l->temporary) {
      if (!server::temporary_of_running_process(name)) left.push_back(name);
    }
    l->temporary.clear();
    if (!left.empty()) {
      UniqueFd fd(open_directory(path));
      if (fd.get() >= 0) server::recover_directory(fd.get(), left);
      // What recovery renamed or removed is read again.
      cache.forget(path);
      l = cache.get(path);
      if (l != nullptr) l->temporary.clear();
    }
  }
  if (l == nullptr && code != nullptr) {
    *code = cache.read_failed() ? completion::kHostError : completion::kInvalidPath;
  }
  return l;
}

}  // namespace kestrix
