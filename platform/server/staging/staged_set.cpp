// The staged files and their indexes.
#include "platform/server/staging/staged_set.h"

#include <algorithm>
#include <utility>

#include "platform/base/ascii.h"
#include "platform/base/mac_roman.h"

namespace kestrix::server {

void StagedSet::close_fds() {
  for (StagedFile& f : files_) f.fd.reset();
}

void StagedSet::add(StagedFile file) {
  // Appending may move the whole vector, so a pointer found earlier, such as the one staged_at
  // remembers, must stop matching the generation.
  ++generation_;
  files_.push_back(std::move(file));
  const StagedFile& f = files_.back();
  const size_t at = files_.size() - 1;
  // A later file with an equal key takes over the index entry; the earlier one stays in files_ but
  // is no longer found by that key.
  by_path_[f.dir_path + "/" + f.entry.host_name] = at;
  by_dos_[f.dir_path + "/" + f.dos_key] = at;
  by_long_[f.dir_path + "/" + f.long_key] = at;
}

void StagedSet::reindex() {
  ++generation_;
  // Positions shift when a file is erased: with A, B, C at 0, 1, 2, dropping A leaves B at 0 while
  // the index still says 1. So each index is rebuilt through add().
  std::vector<StagedFile> left = std::move(files_);
  files_.clear();
  by_path_.clear();
  by_dos_.clear();
  by_long_.clear();
  complete_ = 0;
  complete_replacing_ = 0;
  for (StagedFile& f : left) {
    // Counted here because add() leaves both counts alone, and before the move empties f.
    complete_ += f.complete ? 1 : 0;
    complete_replacing_ += f.complete && !f.replaced_host.empty() ? 1 : 0;
    add(std::move(f));
  }
}

void StagedSet::drop_complete() {
  // Frees the StagedFile objects, so commit_staged calls this only after its last use of the
  // pointers its groups hold.
  std::erase_if(files_, [](const StagedFile& f) { return f.complete; });
  reindex();
}

const StagedFile* StagedSet::find(const std::unordered_map<std::string, size_t>& index,
                                  const std::string& key) const {
  auto it = index.find(key);
  return it == index.end() ? nullptr : &files_[it->second];
}

const StagedFile* StagedSet::at_path(const std::string& host_path) const {
  return find(by_path_, host_path);
}

StagedFile* StagedSet::at_path(const std::string& host_path) {
  return const_cast<StagedFile*>(std::as_const(*this).at_path(host_path));
}

const std::string& StagedSet::key(const std::string& dir_path, std::string_view name) const {
  // The next call overwrites this text, so the reference serves one lookup only.
  key_.assign(dir_path);
  key_ += '/';
  key_ += name;
  return key_;
}

const StagedFile* StagedSet::by_dos_name(const std::string& dir_path,
                                         const std::string& dos_name) const {
  return find(by_dos_, key(dir_path, ascii::upper(dos_name)));
}

const StagedFile* StagedSet::by_long_name(const std::string& dir_path,
                                          const std::string& long_name) const {
  const StagedFile* f = find(by_path_, key(dir_path, long_name_to_host(long_name)));
  return f != nullptr ? f : find(by_long_, key(dir_path, ascii::upper(long_name)));
}

const StagedFile* StagedSet::by_host_name(const std::string& dir_path,
                                          const std::string& host_name) const {
  const StagedFile* f = find(by_path_, key(dir_path, host_name));
  return f != nullptr ? f : find(by_long_, key(dir_path, long_name_key(host_name)));
}

void StagedSet::mark_complete(const std::string& host_path) {
  StagedFile* f = at_path(host_path);
  // Counting a file twice would break all_complete(), which compares the count with files_.size().
  if (f == nullptr || f->complete) return;
  f->complete = true;
  ++complete_;
  if (!f->replaced_host.empty()) ++complete_replacing_;
  // Nothing more is written through it: only the file in progress holds one.
  f->fd.reset();
}

SharedFdRef StagedSet::lend_fd(const std::string& host_path) {
  StagedFile* f = at_path(host_path);
  if (f == nullptr || f->fd_lent) return nullptr;
  // Stays set when the file moves in reindex(), so a second open never shares the offset.
  f->fd_lent = true;
  return f->fd;
}

}  // namespace kestrix::server
