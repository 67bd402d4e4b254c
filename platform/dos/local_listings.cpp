#include "platform/dos/local_listings.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <climits>
#include <cstdlib>
#include <unordered_map>

#include "platform/base/ascii.h"
#include "platform/base/host_time.h"
#include "platform/base/mac_roman.h"
#include "platform/dos/dos.h"

namespace kestrix::dos {

using server::cp437_to_utf8;

std::string join_host(const std::string& root, const std::string& name) {
  if (root.empty() || root.back() == '/') return root + name;
  return root + "/" + name;
}

namespace {

struct Listing {
  struct timespec mtime = {};
  dev_t device = 0;
  ino_t inode = 0;
  std::unordered_map<std::string, std::string> names;  // folded name -> host name
  std::unordered_map<std::string, bool> symlinks;      // host names that are symbolic links
};

std::unordered_map<std::string, Listing> g_listings;

// The listing of a host directory, read again when the directory changed.
Listing* listing_of(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    g_listings.erase(dir);
    return nullptr;
  }
  auto it = g_listings.find(dir);
  if (it != g_listings.end() && same_time(it->second.mtime, st.st_mtim) &&
      it->second.device == st.st_dev && it->second.inode == st.st_ino)
    return &it->second;
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return nullptr;
  Listing listing;
  listing.mtime = st.st_mtim;
  listing.device = st.st_dev;
  listing.inode = st.st_ino;
  while (struct dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string key = ascii::upper(name);
    auto found = listing.names.find(key);
    // Names that differ only in case: the first in byte order wins, every time.
    if (found == listing.names.end() || name < found->second) listing.names[key] = name;
    if (entry->d_type == DT_LNK) listing.symlinks[name] = true;
  }
  closedir(stream);
  auto& slot = g_listings[dir];
  slot = std::move(listing);
  return &slot;
}

}  // namespace

void note_created(const std::string& dir, const std::string& host_name) {
  auto it = g_listings.find(dir);
  if (it == g_listings.end()) return;
  std::string key = ascii::upper(host_name);
  auto found = it->second.names.find(key);
  if (found == it->second.names.end() || host_name < found->second)
    it->second.names[key] = host_name;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) it->second.mtime = st.st_mtim;
}

void note_deleted(const std::string& dir, const std::string& host_name) {
  auto it = g_listings.find(dir);
  if (it == g_listings.end()) return;
  auto found = it->second.names.find(ascii::upper(host_name));
  if (found != it->second.names.end() && found->second == host_name) {
    // Another entry of the same folded name may remain: read the directory again next time.
    it->second.names.erase(found);
    it->second.mtime = {};
    it->second.symlinks.erase(host_name);
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) it->second.mtime = st.st_mtim;
  }
}

namespace {

std::string g_root_real_key;
std::string g_root_real;

// Is a symbolic link's target inside the drive root?
bool link_inside_root(const std::string& root, const std::string& link) {
  if (g_root_real_key != root) {
    char buffer[PATH_MAX];
    g_root_real = realpath(root.c_str(), buffer) != nullptr ? buffer : root;
    g_root_real_key = root;
  }
  char buffer[PATH_MAX];
  if (realpath(link.c_str(), buffer) == nullptr) return false;
  std::string real = buffer;
  if (g_root_real == "/") return true;
  return real == g_root_real ||
         (real.compare(0, g_root_real.size(), g_root_real) == 0 && real[g_root_real.size()] == '/');
}

}  // namespace

std::string find_host_name(const std::string& root, const std::string& dir,
                           const std::string& dos_name) {
  Listing* listing = listing_of(dir);
  if (listing == nullptr) return "";
  std::string wanted = cp437_to_utf8(dos_name);
  auto found = listing->names.find(ascii::upper(wanted));
  if (found == listing->names.end()) {
    // A name made beside the program within the directory time's resolution
    // leaves the time unchanged: the two likeliest spellings are asked for
    // directly, which costs no directory read.
    const std::string spellings[2] = {wanted, ascii::upper(wanted)};
    for (int k = 0; k < (spellings[1] == spellings[0] ? 1 : 2); ++k) {
      const std::string& spelling = spellings[k];
      struct stat st;
      if (lstat(join_host(dir, spelling).c_str(), &st) == 0) {
        listing->names[ascii::upper(spelling)] = spelling;
        if (S_ISLNK(st.st_mode)) listing->symlinks[spelling] = true;
        found = listing->names.find(ascii::upper(spelling));
        break;
      }
    }
    if (found == listing->names.end()) return "";
  }
  if (listing->symlinks.count(found->second) != 0 &&
      !link_inside_root(root, join_host(dir, found->second)))
    return "";  // a link out of the drive is not followed
  return found->second;
}

}  // namespace kestrix::dos

namespace kestrix {

void dos_reset() {
  dos::g_listings.clear();
  dos::g_root_real_key.clear();
  dos::g_root_real.clear();
}

}  // namespace kestrix
