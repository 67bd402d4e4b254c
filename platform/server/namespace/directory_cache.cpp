#include "platform/server/namespace/directory_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>

#include "platform/base/ascii.h"
#include "platform/base/host_time.h"
#include "platform/base/mac_roman.h"
#include "platform/macstore/temporary_names.h"
#include "platform/server/namespace/dos_names.h"

namespace kestrix::server {
namespace {

// false when the directory cannot be read whole (an I/O error is no end of
// the listing).
bool read_listing(const std::string& host_dir, std::deque<ListedEntry>* entries,
                  std::vector<std::string>* temporary) {
  DIR* dir = opendir(host_dir.c_str());
  if (dir == nullptr) return false;
  int dir_fd = dirfd(dir);
  for (;;) {
    errno = 0;
    struct dirent* d = readdir(dir);
    if (d == nullptr) {
      const bool failed = errno != 0;
      closedir(dir);
      return !failed;
    }
    std::string name = d->d_name;
    if (is_temporary_name(name)) temporary->push_back(name);
    if (is_hidden_host_name(name)) continue;
    bool is_dir = false;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dir_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        type = DT_DIR;
      } else if (S_ISREG(st.st_mode)) {
        type = DT_REG;
      }
    }
    // Only plain files and directories show; a symbolic link could lead out of the volume.
    if (type == DT_DIR) {
      is_dir = true;
    } else if (type != DT_REG) {
      continue;
    }
    entries->push_back(ListedEntry{name, "", is_dir, false});
  }
}

// Entries added out of order that wait for a merge whatever the size of
// the listing.
constexpr size_t kFewAdded = 1024;

std::string derivation_source(const std::string& host_name) {
  std::string long_name;
  if (host_to_long_name(host_name, &long_name)) return long_name;
  return host_name;
}

}  // namespace

std::string long_name_key(const std::string& host_name) {
  return ascii::upper(derivation_source(host_name));
}

bool is_hidden_host_name(const std::string& host_name) {
  return host_name == "." || host_name == ".." || host_name.rfind("._", 0) == 0;
}

ListedEntry& ListedEntry::operator=(const ListedEntry& other) {
  if (this == &other) return *this;
  host_name = other.host_name;
  directory = other.directory;
  natural = other.natural;
  long_name_is = other.long_name_is;
  own_long_name =
      other.own_long_name ? std::make_unique<const std::string>(*other.own_long_name) : nullptr;
  dos_is_host_ = other.dos_is_host_;
  other_dos_ = other.other_dos_ ? std::make_unique<std::string>(*other.other_dos_) : nullptr;
  return *this;
}

const std::string& ListedEntry::dos_name() const {
  static const std::string kNone;
  if (dos_is_host_) return host_name;
  return other_dos_ ? *other_dos_ : kNone;
}

void ListedEntry::set_dos_name(const std::string& dos) {
  dos_is_host_ = !dos.empty() && dos == host_name;
  if (dos_is_host_ || dos.empty()) {
    other_dos_.reset();
  } else {
    other_dos_ = std::make_unique<std::string>(dos);
  }
}

const std::string& shown_long_name(const ListedEntry& e) {
  using LongName = ListedEntry::LongName;
  if (e.long_name_is == LongName::kUnknown) {
    std::string from_host;
    const bool representable =
        host_to_long_name(e.host_name, &from_host) && from_host.size() <= kMaxLongName;
    if (!representable) {
      e.long_name_is = LongName::kDosName;
    } else if (from_host == e.host_name) {
      e.long_name_is = LongName::kHostName;
    } else {
      e.own_long_name = std::make_unique<const std::string>(std::move(from_host));
      e.long_name_is = LongName::kOwn;
    }
  }
  switch (e.long_name_is) {
    case LongName::kHostName:
      return e.host_name;
    case LongName::kDosName:
      return e.dos_name();
    default:
      return *e.own_long_name;
  }
}

const ListedEntry* Listing::find_dos(const std::string& dos_name) const {
  const std::string key = ascii::upper(dos_name);
  std::string_view host_name;
  if (by_dos.find(key, &host_name)) return find_host(host_name);
  // Else the entry whose host name is its DOS name, if that is the one.
  const ListedEntry* e = find_host(key);
  return e != nullptr && e->dos_name() == key ? e : nullptr;
}

const ListedEntry* Listing::find_long_name(const std::string& long_name) const {
  return find_long_key(ascii::upper(long_name));
}

const ListedEntry* Listing::find_long_key(std::string_view key) const {
  make_long_names();
  std::string_view host_name;
  return by_long_name.find(key, &host_name) ? find_host(host_name) : nullptr;
}

void Listing::make_long_names() const {
  if (long_names_made) return;
  long_names_made = true;
  by_long_name.clear();
  // In host name order through both the entries and those added (the first
  // of a long name keeps it).
  auto next = added.begin();
  for (const ListedEntry& e : entries) {
    for (; next != added.end() && next->first < e.host_name; ++next) {
      by_long_name.emplace(long_name_key(next->first), next->first);
    }
    by_long_name.emplace(long_name_key(e.host_name), e.host_name);
  }
  for (; next != added.end(); ++next) by_long_name.emplace(long_name_key(next->first), next->first);
}

long Listing::index_of_host(std::string_view host_name) const {
  const size_t n = entries.size();
  if (n == 0) return -1;
  // The entry last found, then the one after it: a name at or between them
  // is answered without the search.
  const size_t near = std::min(last_found, n - 1);
  const int at_near = std::string_view(entries[near].host_name).compare(host_name);
  if (at_near == 0) return static_cast<long>(near);
  if (at_near < 0) {
    if (near + 1 == n) return -1;
    const int at_next = std::string_view(entries[near + 1].host_name).compare(host_name);
    if (at_next == 0) {
      last_found = near + 1;
      return static_cast<long>(near + 1);
    }
    if (at_next > 0) return -1;
    // Past the last entry: a name being added at the end.
    if (std::string_view(entries.back().host_name) < host_name) return -1;
  }
  auto it = std::lower_bound(entries.begin(), entries.end(), host_name,
                             [](const ListedEntry& e, std::string_view name) {
                               return std::string_view(e.host_name) < name;
                             });
  const size_t at = static_cast<size_t>(it - entries.begin());
  if (it == entries.end() || it->host_name != host_name) {
    last_found = at > 0 ? at - 1 : 0;  // the name asked again is answered near it
    return -1;
  }
  last_found = at;
  return static_cast<long>(at);
}

const ListedEntry* Listing::find_host(std::string_view host_name) const {
  long i = index_of_host(host_name);
  if (i >= 0) return &entries[static_cast<size_t>(i)];
  auto it = added.find(host_name);
  return it == added.end() ? nullptr : &it->second;
}

void Listing::merge_added() {
  if (added.empty()) return;
  // Each scan position moves on by the added entries that sort before it.
  const auto moved = [&](size_t at) {
    if (at >= entries.size()) return at;
    auto before = added.lower_bound(entries[at].host_name);
    return at + static_cast<size_t>(std::distance(added.begin(), before));
  };
  file_scan_at = moved(file_scan_at);
  directory_scan_at = moved(directory_scan_at);
  // Merged in place from the back, each entry moved once: no second copy
  // of a large listing at any time.
  size_t from = entries.size();
  entries.resize(from + added.size());
  size_t to = entries.size();
  for (auto next = added.end(); next != added.begin();) {
    auto last = std::prev(next);
    if (from > 0 && last->first < entries[from - 1].host_name) {
      entries[--to] = std::move(entries[--from]);
    } else {
      entries[--to] = std::move(last->second);
      next = last;
    }
  }
  added.clear();
}

std::string choose_dos_name(const std::string& host_name,
                            const std::function<bool(const std::string&)>& taken, bool* natural) {
  std::string dos = natural_dos_name(host_name);
  *natural = !dos.empty() && !taken(dos);
  if (*natural) return dos;
  std::string source = derivation_source(host_name);
  for (unsigned attempt = 0;; ++attempt) {
    dos = derived_dos_name(source, attempt);
    if (!taken(dos)) return dos;
  }
}

std::string choose_dos_name(const std::string& host_name, const Listing& taken, bool* natural) {
  return choose_dos_name(
      host_name, [&](const std::string& dos) { return taken.find_dos(dos) != nullptr; }, natural);
}

void assign_dos_names(Listing* listing) {
  std::deque<ListedEntry>& entries = listing->entries;
  std::sort(entries.begin(), entries.end(),
            [](const ListedEntry& a, const ListedEntry& b) { return a.host_name < b.host_name; });
  listing->by_dos.clear();
  listing->derived = 0;
  for (ListedEntry& e : entries) {
    e.set_dos_name("");  // no name yet: taken by none
    e.natural = false;
  }
  const auto give = [&](ListedEntry& e, std::string dos) {
    if (dos != e.host_name) listing->by_dos.emplace(dos, e.host_name);
    e.set_dos_name(dos);
  };
  // Natural names first, so that no derived name takes one.
  for (ListedEntry& e : entries) {
    std::string dos = natural_dos_name(e.host_name);
    if (dos.empty() || listing->find_dos(dos) != nullptr) continue;
    e.natural = true;
    give(e, std::move(dos));
  }
  for (ListedEntry& e : entries) {
    if (e.natural) continue;
    give(e, choose_dos_name(e.host_name, *listing, &e.natural));
    if (!e.natural) ++listing->derived;
  }
}

const struct stat* DirectoryCache::status(const std::string& host_dir) {
  auto it = seen_.find(host_dir);
  if (it == seen_.end()) {
    Seen seen;
    if (stat(host_dir.c_str(), &seen.st) != 0) {
      // Not kept: the next request looks again.
      look_failed_ = errno != ENOENT && errno != ENOTDIR;
      return nullptr;
    }
    look_failed_ = false;
    it = seen_.emplace(host_dir, seen).first;
  }
  return &it->second.st;
}

void DirectoryCache::look_now(const std::string& host_dir) {
  seen_.erase(host_dir);
  if (status(host_dir) == nullptr) return;
  Seen& seen = seen_.find(host_dir)->second;
  seen.serves_a_miss = true;
  seen.at = std::chrono::steady_clock::now();
}

bool DirectoryCache::take_look_for_miss(const std::string& host_dir) {
  auto it = seen_.find(host_dir);
  if (it == seen_.end() || !it->second.serves_a_miss) return false;
  it->second.serves_a_miss = false;
  return std::chrono::steady_clock::now() - it->second.at < kLookServesMissFor;
}

Listing* DirectoryCache::get(const std::string& host_dir) {
  read_failed_ = false;
  const struct stat* st = status(host_dir);
  if (st == nullptr || !S_ISDIR(st->st_mode)) {
    // A directory that cannot be looked at is not one that is gone.
    read_failed_ = st == nullptr && look_failed_;
    drop(host_dir);
    own_change_by_.erase(host_dir);
    left_.erase(host_dir);
    ++changes_;
    return nullptr;
  }
  auto it = listings_.find(host_dir);
  if (auto own = own_change_by_.find(host_dir); own != own_change_by_.end()) {
    // Changed by this server since the last look: the listing as kept in
    // place, until a look shows whether anything else changed it too.
    const bool stale = seen_.find(host_dir)->second.mtime_stale;  // status() kept it
    if (it != listings_.end() && stale) return use(&it->second);
    const struct timespec by = own->second;
    own_change_by_.erase(own);
    if (stale) {
      seen_.erase(host_dir);
      st = status(host_dir);
      if (st == nullptr || !S_ISDIR(st->st_mode)) {
        read_failed_ = st == nullptr && look_failed_;
        drop(host_dir);
        left_.erase(host_dir);
        ++changes_;
        return nullptr;
      }
    }
    if (it != listings_.end() && nanoseconds_of(st->st_mtim) <= nanoseconds_of(by)) {
      it->second.mtime = st->st_mtim;
      return use(&it->second);
    }
    if (it != listings_.end()) it->second.mtime = {};  // read again below
  }
  const struct timespec mtime = st->st_mtim;
  if (it != listings_.end() && same_time(it->second.mtime, mtime)) return use(&it->second);
  ++changes_;
  Listing listing;
  if (!read_listing(host_dir, &listing.entries, &listing.temporary)) {
    read_failed_ = true;
    return nullptr;
  }
  assign_dos_names(&listing);
  listing.mtime = mtime;
  // The same directory as when its listing was let go, or changed since by
  // this server only (as a kept listing's look tells): its scans go on.
  if (auto left = left_.find(host_dir); left != left_.end()) {
    const Left& was = left->second;
    if (same_time(was.mtime, mtime) ||
        (was.own_change_by.tv_sec != 0 &&
         nanoseconds_of(mtime) <= nanoseconds_of(was.own_change_by))) {
      listing.file_scan_at = left->second.file_scan_at;
      listing.directory_scan_at = left->second.directory_scan_at;
    }
    left_.erase(left);
  }
  listing.used = ++uses_;
  Listing& slot = listings_[host_dir];
  kept_entries_ -= std::min(kept_entries_, slot.size());
  kept_entries_ += listing.size();
  slot = std::move(listing);
  if (kept_entries_ > next_let_go_) let_go_of_old(host_dir);
  return &slot;
}

void DirectoryCache::drop(const std::string& host_dir) {
  auto it = listings_.find(host_dir);
  if (it == listings_.end()) return;
  kept_entries_ -= std::min(kept_entries_, it->second.size());
  listings_.erase(it);
}

void DirectoryCache::let_go_of_old(const std::string& kept_dir) {
  std::vector<std::pair<uint64_t, const std::string*>> old;
  size_t kept = 0;
  for (const auto& [dir, l] : listings_) {
    kept += l.size();
    if (dir != kept_dir && l.names_as_read && l.used + limits_.recent_uses <= uses_) {
      old.emplace_back(l.used, &dir);
    }
  }
  // The least recently used first, down to the entries a cache keeps.
  std::sort(old.begin(), old.end());
  for (const auto& [used, dir] : old) {
    if (kept <= limits_.kept_entries) break;
    auto it = listings_.find(*dir);
    Listing& l = it->second;
    kept -= l.size();
    l.merge_added();  // positions as in the listing a read gives
    Left left{l.mtime, {}, l.file_scan_at, l.directory_scan_at};
    if (auto own = own_change_by_.find(*dir); own != own_change_by_.end()) {
      left.own_change_by = own->second;
    }
    left_[*dir] = left;
    listings_.erase(it);
  }
  kept_entries_ = kept;
  // The next look for listings to let go once half as many entries again
  // were read or added (the ones kept for good are not looked at for each).
  next_let_go_ = std::max(limits_.kept_entries, kept + limits_.kept_entries / 2);
}

void DirectoryCache::added(const std::string& host_dir, const std::string& host_name,
                           bool directory) {
  add_entry(host_dir, host_name, directory);
  touched(host_dir);
}

void DirectoryCache::removed(const std::string& host_dir, const std::string& host_name) {
  remove_entry(host_dir, host_name);
  touched(host_dir);
}

void DirectoryCache::add_entry(const std::string& host_dir, const std::string& host_name,
                               bool directory) {
  auto it = listings_.find(host_dir);
  if (it == listings_.end()) return;
  Listing& l = it->second;
  if (l.find_host(host_name) == nullptr) {
    ListedEntry e{host_name, "", directory, false};
    e.set_dos_name(choose_dos_name(host_name, l, &e.natural));
    if (e.dos_name() != host_name) l.by_dos.emplace(e.dos_name(), host_name);
    // A natural name leaves every other name as a read gives it; a derived
    // one may not be the one a read would give.
    if (!e.natural) {
      ++l.derived;
      l.names_as_read = false;
    }
    if (l.long_names_made) l.by_long_name.emplace(long_name_key(host_name), host_name);
    ++kept_entries_;
    if (l.entries.empty() || l.entries.back().host_name < host_name) {
      // In order after every entry in place and every scan position, whatever waits.
      l.entries.push_back(std::move(e));
    } else {
      l.added.emplace(host_name, std::move(e));
      // Merged once they are a share of the listing: an entry waiting
      // weighs about twice one in place.
      if (l.added.size() > std::max(kFewAdded, l.entries.size() / 32)) l.merge_added();
    }
  }
}

void DirectoryCache::remove_entry(const std::string& host_dir, const std::string& host_name) {
  auto it = listings_.find(host_dir);
  if (it == listings_.end()) return;
  ++changes_;
  Listing& l = it->second;
  l.merge_added();
  long i = l.index_of_host(host_name);
  if (i >= 0) {
    auto at = static_cast<size_t>(i);
    l.by_dos.erase(l.entries[at].dos_name());
    if (!l.entries[at].natural) --l.derived;
    // The name let go may be one a read gives to another entry, unless
    // every entry left has its natural name.
    l.names_as_read = l.derived == 0;
    const std::string key = long_name_key(host_name);
    std::string_view first;
    const bool was_first =
        l.long_names_made && l.by_long_name.find(key, &first) && first == host_name;
    l.entries.erase(l.entries.begin() + i);
    kept_entries_ -= std::min<size_t>(kept_entries_, 1);
    if (was_first) {
      // Another entry of the same long name takes its place.
      l.by_long_name.erase(key);
      for (const ListedEntry& e : l.entries) {
        if (long_name_key(e.host_name) == key) {
          l.by_long_name.emplace(key, e.host_name);
          break;
        }
      }
    }
    if (at < l.file_scan_at) --l.file_scan_at;
    if (at < l.directory_scan_at) --l.directory_scan_at;
  }
}

void DirectoryCache::touched(const std::string& host_dir) {
  auto it = listings_.find(host_dir);
  if (it == listings_.end()) {
    auto left = left_.find(host_dir);
    std::optional<Left> was;
    if (left != left_.end()) was = left->second;
    forget(host_dir);  // read when needed, with a look of its own
    if (was) {
      // A listing let go: its scans go on if this change is all that the
      // read finds (the host clock after it, as below).
      clock_gettime(CLOCK_REALTIME, &was->own_change_by);
      left_[host_dir] = *was;
    }
    return;
  }
  // The host clock after the change is no earlier than the time the change
  // gave the directory (coarse or fine-grained). A change made beside the
  // server after this moment gets a later time, unless the host clock is
  // set back before the next look.
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  own_change_by_[host_dir] = now;
  if (auto seen = seen_.find(host_dir); seen != seen_.end()) {
    seen->second.mtime_stale = true;
    seen->second.serves_a_miss = false;
  }
}

}  // namespace kestrix::server
