// Each host directory's listing as the server shows it: host names in sorted
// order, their DOS names and kinds. Read once, read again when the
// directory's modification time changes, and kept up to date in place by the
// server's own creates and deletes. Listings of directories left behind are
// let go when many entries are kept, and read again with the same names.
// Local drives keep listings of their own (dos/local_listings.h), a lighter
// thing: folded name to host name, looked at again at every lookup, with no
// DOS names to choose (a local name is its own), no long names, no scans to
// resume and no temporary files to recover from.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/server/namespace/name_index.h"

namespace kestrix::server {

struct ListedEntry {
  ListedEntry() = default;
  ListedEntry(std::string host, const std::string& dos, bool is_directory, bool is_natural)
      : host_name(std::move(host)), directory(is_directory), natural(is_natural) {
    set_dos_name(dos);
  }
  ListedEntry(const ListedEntry& other) { *this = other; }
  ListedEntry& operator=(const ListedEntry& other);
  ListedEntry(ListedEntry&&) = default;
  ListedEntry& operator=(ListedEntry&&) = default;

  // Its DOS name ("" while it has none): most often the host name itself,
  // kept apart only when it is not.
  const std::string& dos_name() const;
  void set_dos_name(const std::string& dos);

  std::string host_name;
  bool directory = false;
  bool natural = false;  // the natural DOS name of its host name is its own
  // The long name the entry shows, worked out once (shown_long_name): most
  // often its host name or its DOS name, kept apart only when it is neither.
  enum class LongName : uint8_t { kUnknown, kHostName, kDosName, kOwn };
  mutable LongName long_name_is = LongName::kUnknown;

 private:
  // Beside the flags above, so that an entry takes 56 bytes.
  bool dos_is_host_ = false;
  std::unique_ptr<std::string> other_dos_;  // a DOS name that is not the host name

 public:
  mutable std::unique_ptr<const std::string> own_long_name{};
};

// The long name (Mac Roman) an entry shows: its host name in Mac Roman, or
// its DOS name where the host name has no Macintosh form of at most 32
// characters (what the file information's long-name field holds).
const std::string& shown_long_name(const ListedEntry& e);

struct Listing {
  struct timespec mtime {};
  // Sorted by host name (byte order). Entries the server adds in another
  // order wait in `added` until something goes through them in order
  // (merge_added), or until they are a share of the listing, so that each
  // add costs about the same in a directory of any size.
  // Kept in blocks: a listing of a million entries grows without a copy of
  // them all and without room to spare at its end.
  std::deque<ListedEntry> entries;
  std::map<std::string, ListedEntry, std::less<>> added;
  // DOS name -> host name, of the entries whose DOS name is not their host
  // name; the others are found by their host name.
  NameIndex by_dos;
  // The server's temporary files found when the directory was read (names),
  // for the server to recover from.
  std::vector<std::string> temporary;
  // Where the last scans stopped (positions in entries), to decode the
  // 16-bit sequence numbers of scans over directories of any size.
  size_t file_scan_at = 0;
  size_t directory_scan_at = 0;
  // Entries whose DOS name is derived (not their natural name).
  size_t derived = 0;
  // A read of the directory now gives every entry the DOS name it has: true
  // as read, and while the server's own adds and removes keep it so.
  bool names_as_read = true;
  uint64_t used = 0;  // the cache's count of uses at the last one of this listing

  // The entry of a DOS name (any letter case), or nullptr.
  const ListedEntry* find_dos(const std::string& dos_name) const;
  // The entry whose long name (Mac Roman) is this one, ignoring letter case,
  // or nullptr.
  const ListedEntry* find_long_name(const std::string& long_name) const;
  // The first entry (in host name order) whose long_name_key is this one, or nullptr.
  const ListedEntry* find_long_key(std::string_view key) const;
  // The entry of a host name, or nullptr.
  const ListedEntry* find_host(std::string_view host_name) const;
  // The position of a host name in entries, or -1. A client's requests
  // name one file several times and then the next: the entry last found and
  // the one after it are tried before the search.
  long index_of_host(std::string_view host_name) const;
  mutable size_t last_found = 0;
  // Puts the added entries in their places in entries (scan positions follow).
  void merge_added();
  size_t size() const { return entries.size() + added.size(); }

  // The long name a host name stands for, in upper case (whatever the host
  // name's letter case or Unicode form) -> the first such host name in host
  // name order. Made at the first lookup by long name: most listings are
  // only ever looked up by DOS name.
  mutable NameIndex by_long_name;
  mutable bool long_names_made = false;
  void make_long_names() const;
};

// The long name a host name stands for, in upper case: the key of
// Listing::find_long_key.
std::string long_name_key(const std::string& host_name);
// Host names that the server never shows: ".", "..", and sidecars ("._NAME").
bool is_hidden_host_name(const std::string& host_name);
// The DOS name a host name gets among the DOS names already taken: its
// natural name (*natural true) when it has one that is free, else the first
// free name derived from the long name it stands for (from the host name
// itself when it stands for none).
std::string choose_dos_name(const std::string& host_name, const Listing& taken, bool* natural);
// The same with the names taken told by a test.
std::string choose_dos_name(const std::string& host_name,
                            const std::function<bool(const std::string&)>& taken, bool* natural);
// Builds a listing from host names (with their kinds) in its entries:
// sorts them, then natural DOS names go first to the host names that have
// one, then every other entry chooses its name, both in sorted order, so
// that no two entries share one.
void assign_dos_names(Listing* listing);

class DirectoryCache {
 public:
  // Listings of directories left behind are let go while the entries kept
  // are more than kept_entries: those not used in the last recent_uses uses
  // of any listing (a listing in use is never one of them) whose DOS names
  // a read gives again. A listing let go is read again when asked for, with
  // the same names and scan positions.
  struct Limits {
    size_t kept_entries = size_t{1} << 16;
    uint64_t recent_uses = 4096;
  };
  DirectoryCache() = default;
  explicit DirectoryCache(Limits limits) : limits_(limits), next_let_go_(limits.kept_entries) {}

  // A directory is looked at (stat) once and then taken as last seen, its
  // listing with it, until a request needs a fresh look: a scan of it, a
  // name not found in it, a file of it that is gone. So changes made beside
  // the server are seen where they matter, without a look at every
  // directory of a path at every request. This server's own changes keep
  // the listing current in place and are not looked at (touched()).
  void look_again(const std::string& host_dir) { seen_.erase(host_dir); }
  // After the host said a name the listing does not have is there (a
  // create that found it taken): the listing is read again at its next use.
  void read_again(const std::string& host_dir) { forget(host_dir); }
  // A look at the directory now, for a request that asks for it as it is
  // now (the rights in it). A request right after that misses a name in
  // the listing takes it as the look it would take (once), unless this
  // server changed the directory in between (a client's burst of requests
  // on one new file: its rights, then its create).
  void look_now(const std::string& host_dir);
  // Whether the last look at the directory was taken by look_now within
  // kLookServesMissFor and serves a miss now; it serves no other.
  bool take_look_for_miss(const std::string& host_dir);
  static constexpr std::chrono::milliseconds kLookServesMissFor{100};
  // The host directory's status (following links) as last seen; nullptr
  // when it cannot be had.
  const struct stat* status(const std::string& host_dir);
  // The listing of a host directory as last read, without looking at the
  // directory; nullptr when it was never read (or was forgotten).
  Listing* known(const std::string& host_dir) {
    auto it = listings_.find(host_dir);
    return it == listings_.end() ? nullptr : use(&it->second);
  }
  // The listing of a host directory, read again when it changed; nullptr when
  // it is no directory, or cannot be read (then read_failed() says so).
  Listing* get(const std::string& host_dir);
  bool read_failed() const { return read_failed_; }
  // After this server changed the directory itself: records the new entry
  // (or its removal) and the directory's new modification time, without
  // reading the directory again.
  void added(const std::string& host_dir, const std::string& host_name, bool directory);
  void removed(const std::string& host_dir, const std::string& host_name);
  // The same for changes made in a row: the entries only, with one
  // touched() after the last of them.
  void add_entry(const std::string& host_dir, const std::string& host_name, bool directory);
  void remove_entry(const std::string& host_dir, const std::string& host_name);
  // Forgets what is known of a directory: looked at and read again next time.
  void forget(const std::string& host_dir) {
    drop(host_dir);
    left_.erase(host_dir);
    seen_.erase(host_dir);
    own_change_by_.erase(host_dir);
    ++changes_;
  }
  // Counts the changes to the listings that can change where a path leads
  // through them: a listing read again, dropped or forgotten, an entry
  // removed. An entry added is none (it takes a name no entry has), nor is a
  // look taken or dropped: a path that led somewhere through the listings
  // leads there still, and only the look at the place reached is to be
  // taken again.
  uint64_t changes() const { return changes_; }
  // After this server changed the directory (an entry made or removed, a
  // sidecar written): the listing, kept current in place, stays as it is
  // and no look is taken now. The directory's new modification time is
  // left unknown until a request looks at the directory anyway; that look
  // takes the time it finds as this server's own change when it is no
  // later than the host clock read right after the change, and reads the
  // listing again when it is later (a change made beside the server since).
  void touched(const std::string& host_dir);

 private:
  struct Seen {
    struct stat st {};
    bool mtime_stale = false;  // taken before a change of this server's own
    // Taken by look_now at that time, and no miss answered by it yet.
    bool serves_a_miss = false;
    std::chrono::steady_clock::time_point at{};
  };
  // Where the scans of a listing let go stopped, for the same listing read again.
  struct Left {
    struct timespec mtime {};
    // The host clock after this server's last change since that look, if any.
    struct timespec own_change_by {};
    size_t file_scan_at = 0;
    size_t directory_scan_at = 0;
  };
  void let_go_of_old(const std::string& kept_dir);
  Listing* use(Listing* l) {
    l->used = ++uses_;
    return l;
  }
  void drop(const std::string& host_dir);

  Limits limits_;
  std::unordered_map<std::string, Listing> listings_;
  std::unordered_map<std::string, Left> left_;
  uint64_t uses_ = 0;
  size_t kept_entries_ = 0;  // entries in listings_, about (as read, added, removed)
  size_t next_let_go_ = Limits{}.kept_entries;
  std::unordered_map<std::string, Seen> seen_;  // the last look at each directory
  uint64_t changes_ = 0;
  // Directories this server changed since they were last looked at: the
  // host clock right after the last such change.
  std::unordered_map<std::string, struct timespec> own_change_by_;
  bool read_failed_ = false;
  bool look_failed_ = false;  // the last look that found nothing failed for another reason
};

}  // namespace kestrix::server
