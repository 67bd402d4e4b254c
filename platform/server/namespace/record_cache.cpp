#include "platform/server/namespace/record_cache.h"

#include <unistd.h>

#include <cerrno>

#include "platform/base/host_status.h"

namespace kestrix {

bool RecordCache::in_hand(const std::string& path) const {
  return !hand_.path.empty() && hand_.path == path &&
         std::chrono::steady_clock::now() - hand_.at < kHandSpan;
}

void RecordCache::put_down_hand() {
  if (hand_.sidecar_fd >= 0) close(hand_.sidecar_fd);
  hand_ = Hand{};
}

int RecordCache::take_hand_sidecar(const std::string& path) {
  if (!in_hand(path)) return -1;
  const int fd = hand_.sidecar_fd;
  hand_.sidecar_fd = -1;
  return fd;
}

KnownRecord* RecordCache::known(const std::string& path) {
  auto it = known_.find(path);
  return it == known_.end() ? nullptr : &it->second;
}

KnownRecord* RecordCache::staged(const std::string& path) {
  KnownRecord* k = known(path);
  return k != nullptr && k->staged ? k : nullptr;
}

void RecordCache::keep(const std::string& path, KnownRecord known) {
  known_[path] = std::move(known);
}

void RecordCache::forget(const std::string& path) {
  known_.erase(path);
  if (hand_.path == path) put_down_hand();
}

std::shared_ptr<const server::MacRecord> RecordCache::record(const std::string& path,
                                                             const std::string& sidecar_path,
                                                             server::StorageForm form,
                                                             const struct stat& st) {
  // The file in hand was looked at by the request that took it up. A known
  // record is checked with a look at the "._" file; with none, the read of
  // the record looks at it (through the file it opens).
  const bool holding = in_hand(path);
  if (!holding) put_down_hand();
  auto it = known_.find(path);
  const bool look = !holding && it != known_.end();
  struct stat sidecar_now {};
  bool sidecar_there = true;
  if (holding) {
    sidecar_there = hand_.sidecar_there;
    sidecar_now = hand_.sidecar_st;
  } else if (look) {
    sidecar_there = lstat(sidecar_path.c_str(), &sidecar_now) == 0;
    if (!sidecar_there && errno != ENOENT) {
      // A "._" file that cannot be looked at may hold a resource fork: the
      // file's Macintosh data is unknown, never taken for none.
      forget(path);
      auto unknown = std::make_shared<server::MacRecord>();
      unknown->sidecar_state = server::PieceState::kUnreadable;
      return unknown;
    }
  }
  // The file is in hand from this look on.
  const auto take_up = [&] {
    if (!holding)
      hand_ = Hand{path, st, sidecar_there, sidecar_now, std::chrono::steady_clock::now(), -1};
  };
  if (it != known_.end()) {
    const KnownRecord& k = it->second;
    // Every write of a blob changes its file's change time: the same status
    // of both files is the same record.
    if (same_status(k.data_st, st) && k.sidecar_there == sidecar_there &&
        (!sidecar_there || same_status(k.sidecar_st, sidecar_now))) {
      take_up();
      return k.record;
    }
    known_.erase(it);
  }
  int kept_fd = -1;
  server::MacRecord r = server::read_mac_record(path, sidecar_path, form, sidecar_there, &kept_fd);
  if (r.unreadable()) {
    if (kept_fd >= 0) close(kept_fd);
    return std::make_shared<server::MacRecord>(std::move(r));
  }
  if (!holding && !look) {
    sidecar_there = r.sidecar_state != server::PieceState::kAbsent;
    sidecar_now = r.sidecar_st;
    // A link where the "._" file belongs is not opened: its own status.
    if (sidecar_there && sidecar_now.st_ino == 0) lstat(sidecar_path.c_str(), &sidecar_now);
  }
  // In hand with its "._" file as read.
  take_up();
  if (hand_.sidecar_fd >= 0) close(hand_.sidecar_fd);
  hand_.sidecar_fd = kept_fd;
  // Any later change, by this server or beside it, gives the file a new
  // change time (file systems with fine-grained change times give one even
  // within the clock tick of a change whose time was looked at).
  if (known_.size() >= sweep_at_) {
    // The records of files made anew stay: they hold what is not written yet.
    std::erase_if(known_, [](const auto& k) { return !k.second.staged; });
    sweep_at_ = known_.size() + kMaxKnownRecords;
  }
  auto shared = std::make_shared<server::MacRecord>(std::move(r));
  known_[path] = KnownRecord{
      .data_st = st, .sidecar_st = sidecar_now, .sidecar_there = sidecar_there, .record = shared};
  return shared;
}

void RecordCache::wrote(const std::string& path, const server::MacPaths::Through& through) {
  if (hand_.path == path) put_down_hand();
  auto it = known_.find(path);
  if (it == known_.end()) return;
  // A file made anew keeps the record as written (its status is not what
  // keeps it). Any other file's new change time makes its record one to read
  // again at its next look: no look now for a request that may never come.
  if (!through.exact || !it->second.staged) {
    known_.erase(it);
    return;
  }
  it->second.record = std::make_shared<server::MacRecord>(through.record);
}

}  // namespace kestrix
