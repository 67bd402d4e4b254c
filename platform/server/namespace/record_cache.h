// The Macintosh records the server read, kept by host path while their files
// stay as they were, and the file in hand: the one the last look was at.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/macstore/mac_record.h"
#include "platform/macstore/mac_writes.h"

namespace kestrix {

// A record read before, with the status of the data fork and of its "._"
// file as they were then. Every write of a blob changes its file's change
// time, so a record is used again while both are unchanged.
struct KnownRecord {
  struct stat data_st {};
  struct stat sidecar_st {};
  bool sidecar_there = false;
  // Shared with the views given of it: changed through edit().
  std::shared_ptr<server::MacRecord> record;
  bool has_birth = false;  // the file system's creation time, once asked
  time_t birth = 0;
  // A file made anew under its temporary name, which only this server
  // writes: its record stays what the server's writes made it, whatever
  // its forks' writes do to the files' status; a "._" file the server made
  // for it grows at its end, its resource fork's length with it.
  bool staged = false;
  // The status kept of its file and of its "._" file is current (no such
  // fork of it was ever opened for writing).
  bool data_current = false;
  bool sidecar_current = false;
  // The record to change: a copy of its own where a view still shares it.
  server::MacRecord& edit() {
    if (record.use_count() > 1) record = std::make_shared<server::MacRecord>(*record);
    return *record;
  }
};

class RecordCache {
 public:
  RecordCache() = default;
  ~RecordCache() { put_down_hand(); }
  RecordCache(const RecordCache&) = delete;
  RecordCache& operator=(const RecordCache&) = delete;

  // The record of the data fork at path (status st), kept in the volume's
  // storage form.
  std::shared_ptr<const server::MacRecord> record(const std::string& path,
                                                  const std::string& sidecar_path,
                                                  server::StorageForm form, const struct stat& st);
  // The record kept of path, or nullptr.
  KnownRecord* known(const std::string& path);
  // The same when it is a file made anew's (KnownRecord::staged).
  KnownRecord* staged(const std::string& path);
  // Keeps a record known without a read (a file just made).
  void keep(const std::string& path, KnownRecord known);
  // After this server wrote or removed a file's blobs.
  void forget(const std::string& path);
  // After this server wrote a file's blobs through a record kept true
  // (MacPaths::through): for a file made anew that record is the one kept
  // (when it is exact); any other file's record is read again when needed.
  void wrote(const std::string& path, const server::MacPaths::Through& through);

  // The file in hand, with its status and that of its "._" file as the last
  // look saw them. A client's requests on one file come in a burst (scan,
  // information, forks opened); those that name it again within kHandSpan
  // take that look instead of another. A look at another file, anything
  // this server writes or opens for writing, and the time passing put it
  // down. Its "._" file stays open from the read of its record until its
  // resource fork is opened for reading (or the hand is put down).
  struct Hand {
    std::string path;
    struct stat data_st {};
    bool sidecar_there = false;
    struct stat sidecar_st {};
    std::chrono::steady_clock::time_point at{};
    int sidecar_fd = -1;
  };
  static constexpr std::chrono::milliseconds kHandSpan{100};
  bool in_hand(const std::string& path) const;
  const Hand& hand() const { return hand_; }
  void put_down_hand();
  // The "._" file of the file in hand as its record was read, handed over
  // once (-1 when there is none or path is not in hand).
  int take_hand_sidecar(const std::string& path);

 private:
  std::unordered_map<std::string, KnownRecord> known_;
  // The size of known_ at which the records of files not made anew are let
  // go: the records of files made anew stay, so the next sweep waits until
  // as many more are known again (each record costs the same in a commit
  // group of any size).
  static constexpr size_t kMaxKnownRecords = 4096;
  size_t sweep_at_ = kMaxKnownRecords;
  Hand hand_;
};

}  // namespace kestrix
