// DOS over the host.
//
// A name is "volume:path" (the server of the preferred, else the default
// connection), "X:path" (a drive) or a bare path (the current drive). Server
// names go to that connection's FileServer; local drives are host
// directories, looked up name by name without regard to letter case through
// a kept listing per directory, and never left through "..".
#include "platform/dos/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/console/host_console.h"
#include "platform/server/names/mac_roman.h"
#include "platform/shell/shell_state.h"

namespace kestrix {

using server::cp437_to_utf8;
using server::utf8_to_cp437;

namespace {

// ---- Local files ----

class LocalFile : public OpenFile {
 public:
  // The object takes over the descriptor and closes it in its destructor, so nobody else may close
  // it. The two flags must match the mode the descriptor was opened with, because dos_read and
  // dos_write go by them to refuse a call before the host sees it.
  LocalFile(int fd, bool can_read, bool can_write)
      : fd_(fd), readable_(can_read), writable_(can_write) {}
  ~LocalFile() override { close(fd_); }
  // A read cut off by a signal is repeated. A short count is handed back as it is, and dos_read
  // loops to gather the rest.
  int64_t read(void* buffer, uint64_t count) override {
    for (;;) {
      ssize_t got = ::read(fd_, buffer, count);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }
  // On failure errno must still hold the write's own error when this returns, because dos_write
  // looks at it to tell a full disk from other faults.
  int64_t write(const void* buffer, uint64_t count) override {
    for (;;) {
      ssize_t put = ::write(fd_, buffer, count);
      if (put < 0 && errno == EINTR) continue;
      return put;
    }
  }
  int64_t seek(int64_t offset, int origin) override {
    // Whatever is not 0 or 1 counts from the end; dos_seek refuses origins above 2 before they get
    // here.
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    return lseek(fd_, offset, whence);
  }
  int64_t size() override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return -1;
    return st.st_size;
  }
  // Success needs both steps: fsync for this file, then syncfs for the rest of the file system it
  // lies on.
  int commit() override {
    if (fsync(fd_) != 0) return -1;
    return syncfs(fd_) == 0 ? 0 : -1;
  }
  int host_fd() const override { return fd_; }
  // DOS offset 0 is byte 0 of the host file, and this is what allows dos_write to cut the file at
  // the DOS position.
  uint64_t region_offset() const override { return 0; }
  bool readable() const override { return readable_; }
  bool writable() const override { return writable_; }
  int note_written_to(uint64_t) override { return 0; }

 private:
  int fd_;
  bool readable_;
  bool writable_;
};

// ---- Kept listings of local directories ----

std::string fold(const std::string& name) {
  // Only a to z change, so a name with other letters matches only when those are spelled alike:
  // "café" folds to "CAFé", which differs from "CAFÉ".
  std::string out = name;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// What one host directory held at the moment given by its time, device and inode; listing_of
// trusts the names only while all three still match. The symlinks map holds links only, so being
// present in it is the answer.
struct Listing {
  struct timespec mtime = {};
  dev_t device = 0;
  ino_t inode = 0;
  std::unordered_map<std::string, std::string> names;  // folded name -> host name
  std::unordered_map<std::string, bool> symlinks;      // host names that are symbolic links
};

// Keyed by the host path as it was put together, not by its real path. An entry goes when its path
// is no longer a directory or at dos_reset. Pointers into the map outlive the insertion of other
// directories, but not the erasure of their own entry.
std::unordered_map<std::string, Listing> g_listings;

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The listing of a host directory, read again when the directory changed.
Listing* listing_of(const std::string& dir) {
  // The status is taken before the names are read. A change made during the reading then leaves
  // the kept time older than the directory's, and the next lookup reads again.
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
    std::string key = fold(name);
    auto found = listing.names.find(key);
    // Names that differ only in case: the first in byte order wins, every time.
    if (found == listing.names.end() || name < found->second) listing.names[key] = name;
    if (entry->d_type == DT_LNK) listing.symlinks[name] = true;
  }
  closedir(stream);
  // The listing is filled to the end on the side and replaces the old one whole, so a half-read
  // listing is never kept.
  auto& slot = g_listings[dir];
  slot = std::move(listing);
  return &slot;
}

// After our own create or delete: the listing stays, updated in place.
void note_created(const std::string& dir, const std::string& host_name) {
  // Without a kept listing there is nothing to update: the next lookup reads the directory and
  // finds the new name by itself. Otherwise the same tie rule as in listing_of applies, and the
  // new directory time is taken over so that our own create does not force another read.
  auto it = g_listings.find(dir);
  if (it == g_listings.end()) return;
  std::string key = fold(host_name);
  auto found = it->second.names.find(key);
  if (found == it->second.names.end() || host_name < found->second)
    it->second.names[key] = host_name;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) it->second.mtime = st.st_mtim;
}

void note_deleted(const std::string& dir, const std::string& host_name) {
  auto it = g_listings.find(dir);
  if (it == g_listings.end()) return;
  auto found = it->second.names.find(fold(host_name));
  if (found != it->second.names.end() && found->second == host_name) {
    // Another entry of the same folded name may remain: read the directory again next time.
    it->second.names.erase(found);
    it->second.mtime = {};
    it->second.symlinks.erase(host_name);
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) it->second.mtime = st.st_mtim;
  }
}

// ---- Names ----

bool valid_component(const std::string& name) {
  // The unsigned type matters: as signed chars, the bytes from 0x80 up would be negative, fall
  // below 0x20, and every accented name would be refused.
  for (unsigned char c : name)
    if (c < 0x20 || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
      return false;
  return true;
}

// One component of a path. A name typed by the program is in code page 437 and must be looked up;
// one with host set is the exact spelling on disk, and resolve_local uses it without a lookup.
struct Part {
  std::string name;
  bool host = false;  // a host name already (from a local drive's current directory)
};

// The outcome of resolve. The local flag decides which fields count: root for a local drive,
// connection and volume for a server, parts for both. Empty parts mean the root of the drive or
// volume.
struct Target {
  bool local = false;
  int drive = -1;  // the drive the name lies on; -1 for a volume name
  // Server: the connection, volume and the names below the volume.
  uint8_t connection = 0;
  std::string volume;
  // Local: the drive's host root; parts below it.
  std::string root;
  std::vector<Part> parts;
};

// Appends to parts already there, so ".." can also climb out of a current directory put in before.
// With A, B in the list, the text "..\C/./D" drops B, adds C, skips the dot and adds D, leaving A,
// C, D. An invalid component is still added; the caller must look at *bad, which is set here but
// not cleared.
void add_components(const std::string& text, std::vector<Part>* parts, bool* bad) {
  std::string part;
  auto flush = [&]() {
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts->empty()) parts->pop_back();  // never above the root
    } else {
      if (!valid_component(part)) *bad = true;
      parts->push_back({part, false});
    }
    part.clear();
  };
  for (char c : text) {
    if (c == '/' || c == '\\')
      flush();
    else
      part += c;
  }
  flush();
}

bool starts_with_separator(const std::string& text) {
  return !text.empty() && (text[0] == '/' || text[0] == '\\');
}

// The directory comes from the server's own handle and not from the program's text, so the check
// for forbidden characters is not acted on.
std::vector<Part> split_server_dir(const std::string& dir) {
  std::vector<Part> parts;
  bool bad = false;
  add_components(dir, &parts, &bad);
  return parts;
}

// Works on the text and the shell's state alone; whether the path exists is for resolve_local or
// the server to find out. "B:X" gives drive 1, "SYS:X" volume SYS, and "SRV/SYS:X" volume SYS on
// the connection to SRV. After an error the target may be half filled and must not be used.
uint16_t resolve(const char* name, Target* target) {
  ShellState* state = shell();
  if (state == nullptr || name == nullptr) return dos_error::kPathNotFound;
  std::string text = name;
  size_t colon = text.find(':');
  std::string rest = text;
  int drive = state->current_drive;
  bool by_volume = false;
  if (colon != std::string::npos) {
    if (colon == 0) return dos_error::kPathNotFound;
    std::string prefix = text.substr(0, colon);
    rest = text.substr(colon + 1);
    // A single character before the colon is taken as a drive, so a volume with a one-character
    // name cannot be reached without naming its server. For "1:" the result is 49 - 65 = -16, an
    // invalid drive.
    if (prefix.size() == 1) {
      unsigned char letter = static_cast<unsigned char>(prefix[0]);
      if (letter >= 'a' && letter <= 'z') letter = static_cast<unsigned char>(letter - 'a' + 'A');
      drive = static_cast<int>(letter) - 'A';
      if (drive < 0 || drive >= kDrives) return dos_error::kInvalidDrive;
    } else {
      by_volume = true;
      size_t slash = prefix.find_first_of("/\\");
      uint8_t connection = 0;
      if (slash != std::string::npos) {
        connection = connection_of_server(fold(prefix.substr(0, slash)));
        prefix = prefix.substr(slash + 1);
      } else {
        // A preferred connection of 0 means that none is set.
        connection = state->preferred != 0 ? state->preferred : default_connection();
      }
      if (server_on(connection) == nullptr || prefix.empty()) return dos_error::kPathNotFound;
      target->local = false;
      target->drive = -1;
      target->connection = connection;
      target->volume = fold(prefix);
    }
  }
  bool bad = false;
  if (!by_volume) {
    const DriveState& drive_state = state->drives[drive];
    target->drive = drive;
    if (drive_state.flags == kDriveUnused) return dos_error::kInvalidDrive;
    if (drive_state.flags & kDriveLocal) {
      target->local = true;
      target->root = drive_state.host_root;
      // Without a leading separator the path continues from the drive's current directory: if that
      // is A\B, "C:X" becomes A, B, X, while "C:\X" is just X. The kept names are host spellings
      // and are marked so.
      if (!starts_with_separator(rest))
        for (auto& part : drive_state.cwd) target->parts.push_back({part, true});
    } else {
      FileServer* server = server_on(drive_state.connection);
      std::string volume, dir;
      // The current directory of a server drive is not in its cwd but behind the directory handle
      // kept by the server, so it is asked for each time.
      if (server == nullptr || !server->handle_directory(drive_state.handle, &volume, &dir))
        return dos_error::kPathNotFound;
      target->local = false;
      target->connection = drive_state.connection;
      target->volume = volume;
      if (!starts_with_separator(rest)) target->parts = split_server_dir(dir);
    }
  }
  add_components(rest, &target->parts, &bad);
  if (bad) return dos_error::kPathNotFound;
  // Checked after ".." has been worked off, and on directories as well as on the last name.
  // Callers turn this error into one that suits them: dos_create into access denied, dos_chdir
  // into path not found. Names on local drives are not tested.
  if (!target->local) {
    for (auto& part : target->parts)
      if (part.name.size() >= 2 && part.name[0] == '.' && part.name[1] == '_')
        return dos_error::kFileNotFound;  // sidecars are never files of their own
  }
  return 0;
}

// The names stay in code page 437 and there is no leading slash; the root of the volume is the
// empty string.
std::string server_path(const Target& target) {
  std::string path;
  for (auto& part : target.parts) {
    if (!path.empty()) path += '/';
    path += part.name;
  }
  return path;
}

std::string join_host(const std::string& root, const std::string& name) {
  if (root.empty() || root.back() == '/') return root + name;
  return root + "/" + name;
}

// The real path of the root asked for last, with that root as its key. Asking for another root
// replaces both, and dos_reset empties them.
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
  // A link whose target does not exist has no real path, so it counts as outside and
  // find_host_name reports the name as absent.
  if (realpath(link.c_str(), buffer) == nullptr) return false;
  std::string real = buffer;
  // This case needs its own answer: with the root "/" the test below would look at the second
  // character of "/etc", find "e" instead of a slash, and refuse everything.
  if (g_root_real == "/") return true;
  // The character after the prefix must be a slash. With the root /data/c, the target /data/c/x is
  // inside but /data/c2/x is not, although it begins with the same text.
  return real == g_root_real ||
         (real.compare(0, g_root_real.size(), g_root_real) == 0 && real[g_root_real.size()] == '/');
}

// Looks one DOS name up in a host directory; "" when it is not there.
std::string find_host_name(const std::string& root, const std::string& dir,
                           const std::string& dos_name) {
  // The listing's keys are folded UTF-8, so the DOS name is converted first and folded after. The
  // result is the spelling on disk, which may differ in case from what was asked for.
  Listing* listing = listing_of(dir);
  if (listing == nullptr) return "";
  std::string wanted = cp437_to_utf8(dos_name);
  auto found = listing->names.find(fold(wanted));
  if (found == listing->names.end()) {
    // A name made beside the program within the directory time's resolution
    // leaves the time unchanged: the two likeliest spellings are asked for
    // directly, which costs no directory read.
    const std::string spellings[2] = {wanted, fold(wanted)};
    for (int k = 0; k < (spellings[1] == spellings[0] ? 1 : 2); ++k) {
      const std::string& spelling = spellings[k];
      struct stat st;
      // lstat looks at the entry itself. With stat a link would pass for its target, would not be
      // recorded as a link, and would slip past the root check below.
      if (lstat(join_host(dir, spelling).c_str(), &st) == 0) {
        listing->names[fold(spelling)] = spelling;
        if (S_ISLNK(st.st_mode)) listing->symlinks[spelling] = true;
        found = listing->names.find(fold(spelling));
        break;
      }
    }
    if (found == listing->names.end()) return "";
  }
  // Only the name is kept, not this verdict: the link's target is worked out again at each lookup,
  // since it can change without the directory changing.
  if (listing->symlinks.count(found->second) != 0 &&
      !link_inside_root(root, join_host(dir, found->second)))
    return "";  // a link out of the drive is not followed
  return found->second;
}

// Resolves a local target: every part but the last must be a directory.
// *dir receives the host directory holding the last part, *last the host name
// of the last part ("" when it does not exist; *dos_last then has its DOS name),
// and *resolved the host names of every part.
uint16_t resolve_local(const Target& target, std::string* dir, std::string* last,
                       std::string* dos_last, std::vector<std::string>* resolved) {
  // With the root /r and a directory "Sub" on disk, the name "sub\x.txt" gives dir /r/Sub and
  // dos_last "x.txt". A missing last part is not an error here: 0 is returned with an empty last,
  // and the caller decides, since dos_create wants it missing and dos_open does not.
  std::string path = target.root;
  resolved->clear();
  for (size_t i = 0; i < target.parts.size(); ++i) {
    const Part& part = target.parts[i];
    bool final_part = i + 1 == target.parts.size();
    // Parts from the current directory skip the lookup, and with it the link check. dos_chdir
    // stores there names that an earlier pass through this function has found.
    std::string host = part.host ? part.name : find_host_name(target.root, path, part.name);
    if (final_part) {
      *dir = path;
      *last = host;
      *dos_last = part.name;
      if (!host.empty()) resolved->push_back(host);
      return 0;
    }
    if (host.empty()) return dos_error::kPathNotFound;
    path = join_host(path, host);
    struct stat st;
    // stat follows links, so a link to a directory that stays inside the drive can be passed
    // through.
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dos_error::kPathNotFound;
    resolved->push_back(host);
  }
  *dir = path;
  // No parts at all means the drive's root. An empty dos_last is how callers tell the root from a
  // missing file, for which only last is empty.
  last->clear();
  dos_last->clear();
  return 0;
}

uint16_t errno_to_dos(int error) {
  switch (error) {
    case ENOENT:
      return dos_error::kFileNotFound;
    case ENOTDIR:
      return dos_error::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos_error::kTooManyOpenFiles;
    case EEXIST:
      return dos_error::kFileExists;
    // Everything else is told as access denied, a full disk or a read-only file system included.
    default:
      return dos_error::kAccessDenied;
  }
}

// Takes over the file. The connection is filled in only when the file carries none, and local
// files pass 0 and so stay at 0. The shell must exist, which callers have ensured by getting
// through resolve.
uint16_t add_handle(std::unique_ptr<OpenFile> file, uint8_t connection, uint16_t* handle) {
  if (file->connection == 0) file->connection = connection;
  int number = shell()->handles.add(std::move(file));
  if (number < 0) return dos_error::kTooManyOpenFiles;
  if (handle != nullptr) *handle = static_cast<uint16_t>(number);
  return 0;
}

// Turns the DOS numbering, 0 for the current drive and 1 for A, into an index: 3 becomes 2, drive
// C. Returns -1 without a shell, beyond the last drive, or for an unused one, so a result from 0
// up may index the drives at once.
int drive_number(uint8_t drive_with_default) {
  ShellState* state = shell();
  if (state == nullptr) return -1;
  int drive = drive_with_default == 0 ? state->current_drive : drive_with_default - 1;
  if (drive < 0 || drive >= kDrives || state->drives[drive].flags == kDriveUnused) return -1;
  return drive;
}

}  // namespace

// Lookups after this start from the disk again, as the listings and the resolved root are kept by
// path text only.
void dos_reset() {
  g_listings.clear();
  g_root_real_key.clear();
  g_root_real.clear();
}

uint16_t dos_open(const char* path, uint8_t access, uint16_t* handle) {
  deliver_signals();
  if (access > 2) return dos_error::kInvalidAccess;
  Target target;
  if (uint16_t error = resolve(path, &target)) return error;
  if (!target.local) {
    std::unique_ptr<OpenFile> file;
    uint16_t error =
        server_on(target.connection)->dos_open(target.volume, server_path(target), access, &file);
    if (error != 0) return error;
    if (!file) return dos_error::kAccessDenied;
    return add_handle(std::move(file), target.connection, handle);
  }
  std::string dir, last, dos_last;
  std::vector<std::string> resolved;
  if (uint16_t error = resolve_local(target, &dir, &last, &dos_last, &resolved)) return error;
  // An empty dos_last is the drive's root, which exists but cannot be opened as a file; a missing
  // name is reported as not found.
  if (last.empty()) return dos_last.empty() ? dos_error::kAccessDenied : dos_error::kFileNotFound;
  std::string host = join_host(dir, last);
  int flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY;
  int fd = open(host.c_str(), flags);
  if (fd < 0) return errno == EISDIR ? dos_error::kAccessDenied : errno_to_dos(errno);
  struct stat st;
  // The host lets a directory be opened for reading, so the kind is checked on the open
  // descriptor. It has no owner yet at this point and must be closed by hand.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return dos_error::kAccessDenied;
  }
  // Access 0 gives a readable file, 1 a writable one, and 2 both.
  return add_handle(std::make_unique<LocalFile>(fd, access != 1, access != 0), 0, handle);
}

uint16_t dos_create(const char* path, uint16_t attributes, uint16_t* handle) {
  deliver_signals();
  Target target;
  // Here "file not found" can only stand for a sidecar name, and for a file about to be made that
  // answer would mislead.
  if (uint16_t error = resolve(path, &target))
    return error == dos_error::kFileNotFound ? dos_error::kAccessDenied : error;
  // The root of a drive or volume cannot be created, and the next line needs a last part to work
  // on.
  if (target.parts.empty()) return dos_error::kAccessDenied;
  // New files get upper-case names on local drives and servers alike: "readme.txt" is made as
  // README.TXT. The directories before it keep their spelling.
  target.parts.back().name = fold(target.parts.back().name);
  if (!target.local) {
    std::unique_ptr<OpenFile> file;
    uint16_t error =
        server_on(target.connection)->dos_create(target.volume, server_path(target), &file);
    if (error != 0) return error;
    if (!file) return dos_error::kAccessDenied;
    return add_handle(std::move(file), target.connection, handle);
  }
  std::string dir, last, dos_last;
  std::vector<std::string> resolved;
  if (uint16_t error = resolve_local(target, &dir, &last, &dos_last, &resolved)) return error;
  // The lookup ignores case, so an existing "ReadMe" blocks the creation of "README", which the
  // host alone would allow.
  if (!last.empty()) return dos_error::kFileExists;  // never truncates
  std::string host_name = cp437_to_utf8(dos_last);
  std::string host = join_host(dir, host_name);
  mode_t mode = (attributes & 0x01) ? 0444 : 0666;  // read-only attribute
  // O_EXCL makes the host refuse if a file of this name has appeared since the lookup. The mode
  // 0444 affects later opens only; the descriptor returned here can still be written, so a
  // read-only file can be filled by its creator.
  int fd = open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
  // The file itself cannot be the missing thing when it is being created, so "not found" must mean
  // its directory and becomes path not found.
  if (fd < 0)
    return errno_to_dos(errno) == dos_error::kFileNotFound ? dos_error::kPathNotFound
                                                           : errno_to_dos(errno);
  note_created(dir, host_name);
  return add_handle(std::make_unique<LocalFile>(fd, true, true), 0, handle);
}

uint16_t dos_close(uint16_t handle) {
  deliver_signals();
  ShellState* state = shell();
  if (state == nullptr) return dos_error::kInvalidHandle;
  if (handle < HandleTable::kFirstFileHandle) return 0;  // the standard streams stay open
  return state->handles.close(handle) ? 0 : dos_error::kInvalidHandle;
}

uint16_t dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
  deliver_signals();
  ShellState* state = shell();
  if (state == nullptr) return dos_error::kInvalidHandle;
  char* out = static_cast<char*>(buffer);
  // Standard input is read once, and may give fewer bytes than asked for, so that a typed line is
  // returned without waiting for the buffer to fill. Files below are read until the count or the
  // end is reached.
  if (handle == 0) {
    ssize_t got;
    do got = read(STDIN_FILENO, out, count);
    while (got < 0 && errno == EINTR);
    if (got < 0) return dos_error::kAccessDenied;
    if (done != nullptr) *done = static_cast<uint16_t>(got);
    return 0;
  }
  OpenFile* file = state->handles.get(handle);
  if (file == nullptr) return dos_error::kInvalidHandle;
  if (!file->readable()) return dos_error::kAccessDenied;
  uint16_t total = 0;
  while (total < count) {
    int64_t got = file->read(out + total, count - total);
    if (got < 0) {
      // An error after some bytes is not reported: if 600 of 1000 bytes arrived, the call succeeds
      // with 600. The total cannot overflow 16 bits, as each read asks for no more than is left of
      // count.
      if (total == 0) return dos_error::kAccessDenied;
      break;
    }
    if (got == 0) break;
    total = static_cast<uint16_t>(total + got);
  }
  if (done != nullptr) *done = total;
  return 0;
}

uint16_t dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
  deliver_signals();
  ShellState* state = shell();
  if (state == nullptr) return dos_error::kInvalidHandle;
  const char* in = static_cast<const char*>(buffer);
  // These handles have no entry to look up. The full count is reported in any case, because the
  // console and printer writers return no result.
  if (handle >= 1 && handle <= 4) {
    if (handle == 4)
      printer_write(in, count);
    else if (count > 0)
      console_write(in, count);  // the standard output, error and auxiliary streams
    if (done != nullptr) *done = count;
    return 0;
  }
  OpenFile* file = state->handles.get(handle);
  if (file == nullptr) return dos_error::kInvalidHandle;
  if (!file->writable()) return dos_error::kAccessDenied;
  if (count == 0) {
    // A write of nothing sets the file's end at the current position.
    if (file->region_offset() != 0) return dos_error::kAccessDenied;
    // Moving by 0 from the current position just asks for it. It can serve as the host file's
    // length because files that begin elsewhere in their host file were refused above. A position
    // past the end makes the file longer.
    int64_t position = file->seek(0, 1);
    if (position < 0 || ftruncate(file->host_fd(), position) != 0) return dos_error::kWriteFault;
    if (done != nullptr) *done = 0;
    return 0;
  }
  uint16_t total = 0;
  while (total < count) {
    int64_t put = file->write(in + total, count - total);
    if (put < 0) {
      // The call then succeeds with what was written so far, possibly 0, so a program notices a
      // full disk by comparing the count done with the count asked for.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;  // a full disk: short count
      if (total == 0) return dos_error::kAccessDenied;
      break;
    }
    if (put == 0) break;
    total = static_cast<uint16_t>(total + put);
  }
  if (done != nullptr) *done = total;
  return 0;
}

// The same 32 bits mean different distances: 0xFFFFFFFF is 4294967295 from the start, but one byte
// back from the current position or the end. Results that do not fit 32 bits are seek errors.
uint16_t dos_seek(uint16_t handle, uint32_t offset, uint8_t origin, uint32_t* position) {
  deliver_signals();
  ShellState* state = shell();
  if (state == nullptr) return dos_error::kInvalidHandle;
  if (origin > 2) return 0x01;  // invalid function
  OpenFile* file = state->handles.get(handle);
  if (file == nullptr) return dos_error::kInvalidHandle;
  // From the start the offset is unsigned; from the position or the end it is signed.
  int64_t distance = origin == 0 ? static_cast<int64_t>(offset)
                                 : static_cast<int64_t>(static_cast<int32_t>(offset));
  int64_t result = file->seek(distance, origin);
  if (result < 0 || result > 0xFFFFFFFFll) return dos_error::kSeekError;
  if (position != nullptr) *position = static_cast<uint32_t>(result);
  return 0;
}

uint16_t dos_delete(const char* path) {
  deliver_signals();
  Target target;
  if (uint16_t error = resolve(path, &target)) return error;
  if (target.parts.empty()) return dos_error::kAccessDenied;
  if (!target.local)
    return server_on(target.connection)->dos_delete(target.volume, server_path(target));
  std::string dir, last, dos_last;
  std::vector<std::string> resolved;
  if (uint16_t error = resolve_local(target, &dir, &last, &dos_last, &resolved)) return error;
  if (last.empty()) return dos_error::kFileNotFound;
  std::string host = join_host(dir, last);
  struct stat st;
  // lstat, because unlink removes a link and not its target: a link to a directory is no directory
  // here and can be deleted.
  if (lstat(host.c_str(), &st) != 0) return dos_error::kFileNotFound;
  if (S_ISDIR(st.st_mode)) return dos_error::kAccessDenied;
  if (unlink(host.c_str()) != 0) return errno_to_dos(errno);
  // Only after unlink has succeeded, while the listing still matches the disk but for this one
  // name.
  note_deleted(dir, last);
  return 0;
}

uint16_t dos_commit(uint16_t handle) {
  deliver_signals();
  ShellState* state = shell();
  if (state == nullptr) return dos_error::kInvalidHandle;
  // The standard streams have no file behind them to commit, so this succeeds at once.
  if (handle < HandleTable::kFirstFileHandle) return 0;
  OpenFile* file = state->handles.get(handle);
  if (file == nullptr) return dos_error::kInvalidHandle;
  if (file->commit() != 0) return dos_error::kWriteFault;
  // The file system too, whatever kind of open file this is (the log's
  // record must be on stable storage before the server file is marked).
  if (syncfs(file->host_fd()) != 0) return dos_error::kWriteFault;
  return 0;
}

uint16_t dos_chdir(const char* path) {
  deliver_signals();
  ShellState* state = shell();
  Target target;
  if (uint16_t error = resolve(path, &target))
    return error == dos_error::kFileNotFound ? dos_error::kPathNotFound : error;
  int drive = target.drive;
  if (drive < 0) {
    // A volume name: the current drive, when it is a server drive of that connection.
    drive = state->current_drive;
    const DriveState& current = state->drives[drive];
    // The drive must be a server drive on the target's own connection, because its directory
    // handle means something only to that server.
    if ((current.flags & (kDrivePermanent | kDriveTemporary)) == 0 ||
        current.connection != target.connection)
      return dos_error::kPathNotFound;
  }
  DriveState& drive_state = state->drives[drive];
  if (target.local) {
    std::string dir, last, dos_last;
    std::vector<std::string> resolved;
    if (resolve_local(target, &dir, &last, &dos_last, &resolved) != 0)
      return dos_error::kPathNotFound;
    // An empty dos_last is the root, which needs no check. resolve_local has tested the
    // directories on the way but not the last part, so that is done here.
    if (!dos_last.empty()) {
      if (last.empty()) return dos_error::kPathNotFound;
      struct stat st;
      if (stat(join_host(dir, last).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return dos_error::kPathNotFound;
    }
    size_t length = 0;
    // Counts one separator per name: WORK and REPORTS make 5 + 8 = 13 for the 12 characters of
    // WORK\REPORTS. A limit of 64 therefore matches the 63 characters dos_getcwd can return.
    // Lengths are taken in code page 437, since UTF-8 may need more bytes for a letter.
    for (auto& name : resolved) length += utf8_to_cp437(name).size() + 1;
    if (length > 64) return dos_error::kPathNotFound;  // longer than DOS's current directory
    // Stored only once every check has passed, so a failed change leaves the old directory in
    // force. These are host spellings, ready for resolve to use as they are.
    drive_state.cwd = resolved;
    return 0;
  }
  FileServer* server = server_on(target.connection);
  std::string path_below = server_path(target);
  // This returns a DOS error code, so 0 means that the directory exists. It is asked before the
  // handle is moved.
  if (server->dos_directory_exists(target.volume, path_below) != 0) return dos_error::kPathNotFound;
  if (!server->set_handle_directory(drive_state.handle, target.volume, path_below))
    return dos_error::kPathNotFound;
  return 0;
}

uint16_t dos_getcwd(uint8_t drive_with_default, char* buffer) {
  deliver_signals();
  int drive = drive_number(drive_with_default);
  if (drive < 0) return dos_error::kInvalidDrive;
  const DriveState& state = shell()->drives[drive];
  std::string text;
  if (state.flags & kDriveLocal) {
    for (auto& name : state.cwd) {
      if (!text.empty()) text += '\\';
      // Shown in upper case and code page 437, while cwd itself keeps the spelling on disk.
      text += fold(utf8_to_cp437(name));
    }
  } else {
    FileServer* server = server_on(state.connection);
    std::string volume, dir;
    if (server == nullptr || !server->handle_directory(state.handle, &volume, &dir))
      return dos_error::kInvalidDrive;
    // Server paths use forward slashes: "/PUBLIC/BIN" becomes "PUBLIC\BIN", with leading
    // separators removed below. A root directory gives an empty string.
    for (char c : dir) text += (c == '/') ? '\\' : c;
    while (!text.empty() && text[0] == '\\') text.erase(0, 1);
  }
  // With the closing zero byte the caller's buffer needs room for 64 bytes at most.
  if (text.size() > 63) return dos_error::kPathNotFound;
  if (buffer != nullptr) std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

uint8_t dos_get_drive() {
  deliver_signals();
  ShellState* state = shell();
  return state != nullptr ? state->current_drive : 0;
}

uint8_t dos_set_drive(uint8_t drive) {
  deliver_signals();
  ShellState* state = shell();
  // An unknown or unused drive is ignored without an error, and the return value is the number of
  // drives either way. A caller learns whether the change took effect from dos_get_drive.
  if (state != nullptr && drive < kDrives && state->drives[drive].flags != kDriveUnused)
    state->current_drive = drive;
  return kDrives;
}

void dos_get_date(uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* weekday) {
  deliver_signals();
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // The host counts years from 1900 and months from 0; weekdays already run from 0 for Sunday.
  if (year != nullptr) *year = static_cast<uint16_t>(local.tm_year + 1900);
  if (month != nullptr) *month = static_cast<uint8_t>(local.tm_mon + 1);
  if (day != nullptr) *day = static_cast<uint8_t>(local.tm_mday);
  if (weekday != nullptr) *weekday = static_cast<uint8_t>(local.tm_wday);
}

void dos_get_time(uint8_t* hour, uint8_t* minute, uint8_t* second, uint8_t* hundredths) {
  deliver_signals();
  struct timespec now;
  // Seconds and hundredths come from one reading, so they belong together even when a second is
  // just ending: 987654321 nanoseconds give 98 hundredths.
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  if (hour != nullptr) *hour = static_cast<uint8_t>(local.tm_hour);
  if (minute != nullptr) *minute = static_cast<uint8_t>(local.tm_min);
  if (second != nullptr) *second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  if (hundredths != nullptr) *hundredths = static_cast<uint8_t>(now.tv_nsec / 10000000);
}

// Finds the smallest power of two, up to 32768, that brings the free clusters into 16 bits. For
// 100000000 free bytes, 1024 still gives 97656, so 2048 is taken with 48828 clusters, told as 4
// sectors of 512 bytes.
void dos_allocation_figures(uint64_t free_bytes, uint64_t total_bytes,
                            uint16_t* sectors_per_cluster, uint16_t* available_clusters,
                            uint16_t* bytes_per_sector, uint16_t* total_clusters) {
  uint64_t cluster = 1;
  while (cluster < 32768 && free_bytes / cluster > 0xFFFF) cluster *= 2;
  // At the largest cluster the count may still be too big: 3221225472 bytes would be 98304
  // clusters, and 65535 are reported.
  uint64_t available = std::min<uint64_t>(free_bytes / cluster, 0xFFFF);
  // The cluster size was chosen by the free space alone, so the total is more likely to be cut to
  // 65535. It is never told as less than the free space.
  uint64_t total = std::min<uint64_t>(std::max(total_bytes, free_bytes) / cluster, 0xFFFF);
  if (total < available) total = available;
  // Clusters below 512 bytes consist of one smaller sector, so 1000 free bytes appear as 1000
  // clusters of a single one-byte sector.
  uint64_t sector = std::min<uint64_t>(cluster, 512);
  if (sectors_per_cluster != nullptr)
    *sectors_per_cluster = static_cast<uint16_t>(cluster / sector);
  if (bytes_per_sector != nullptr) *bytes_per_sector = static_cast<uint16_t>(sector);
  if (available_clusters != nullptr) *available_clusters = static_cast<uint16_t>(available);
  if (total_clusters != nullptr) *total_clusters = static_cast<uint16_t>(total);
}

void dos_free_space(uint8_t drive_with_default, uint16_t* sectors_per_cluster,
                    uint16_t* available_clusters, uint16_t* bytes_per_sector,
                    uint16_t* total_clusters) {
  deliver_signals();
  int drive = drive_number(drive_with_default);
  if (drive < 0) {
    // 0xFFFF sectors per cluster is the sign for an invalid drive; the other results are left
    // untouched, so a caller must test this one first.
    if (sectors_per_cluster != nullptr) *sectors_per_cluster = 0xFFFF;
    return;
  }
  const DriveState& state = shell()->drives[drive];
  uint64_t free_bytes = 0;
  uint64_t total_bytes = 0;
  std::string host_dir;
  if (state.flags & kDriveLocal) {
    host_dir = state.host_root;
  } else {
    FileServer* server = server_on(state.connection);
    std::string volume;
    if (server == nullptr || !server->handle_directory(state.handle, &volume, nullptr)) {
      if (sectors_per_cluster != nullptr) *sectors_per_cluster = 0xFFFF;
      return;
    }
    // Free and total bytes from one look at the volume's file system.
    server->volume_space(volume, &free_bytes, &total_bytes);
  }
  struct statvfs fs;
  // When the file system cannot be asked, both figures stay 0 and the drive looks full.
  if ((state.flags & kDriveLocal) && !host_dir.empty() && statvfs(host_dir.c_str(), &fs) == 0) {
    total_bytes = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
    if (state.flags & kDriveLocal) {
      // f_bavail leaves out the blocks reserved for the superuser, so the figure is what an
      // ordinary program can really fill.
      free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
      free_bytes = std::min(free_bytes, state.free_limit);
    }
  }
  if (state.flags & kDriveLocal) {
    // A limit of UINT64_MAX means none. Otherwise the total is lowered too, so that a drive
    // limited to 10 MB does not show the size of the whole host disk.
    if (state.free_limit != UINT64_MAX) total_bytes = std::min(total_bytes, state.free_limit);
  }
  dos_allocation_figures(free_bytes, total_bytes, sectors_per_cluster, available_clusters,
                         bytes_per_sector, total_clusters);
}

void* dos_allocate(uint32_t bytes) {
  deliver_signals();
  // A request for 0 bytes still gets a block of its own, as malloc(0) may return null and look
  // like a lack of memory. Null here means that the allocation failed.
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void dos_release(void* block) {
  deliver_signals();
  std::free(block);
}

}  // namespace kestrix
