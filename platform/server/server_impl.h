// The file server's state and the procedures its request handlers share.
#pragma once

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/packed_time.h"
#include "platform/macstore/mac_record.h"
#include "platform/macstore/mac_writes.h"
#include "platform/macstore/sidecar_image.h"
#include "platform/server/file_server.h"
#include "platform/server/held_forks.h"
#include "platform/server/location.h"
#include "platform/server/namespace/directory_cache.h"
#include "platform/server/namespace/directory_handles.h"
#include "platform/server/namespace/entry_ids.h"
#include "platform/server/namespace/recent_dir_paths.h"
#include "platform/server/namespace/recent_walks.h"
#include "platform/server/namespace/record_cache.h"
#include "platform/server/namespace/space_looks.h"
#include "platform/server/staging/deferred_release.h"
#include "platform/server/staging/staged_set.h"

namespace kestrix {

// Completion codes of this server.
namespace completion {
constexpr uint8_t kSuccess = 0x00;
constexpr uint8_t kNoCreateRights = 0x84;
constexpr uint8_t kNoDeleteRights = 0x8A;
constexpr uint8_t kNoModifyRights = 0x8C;
constexpr uint8_t kNoReadRights = 0x93;
constexpr uint8_t kNoWriteRights = 0x94;
constexpr uint8_t kOutOfHandles = 0x96;
constexpr uint8_t kNoSuchVolume = 0x98;
constexpr uint8_t kBadDirectoryHandle = 0x9B;
constexpr uint8_t kInvalidPath = 0x9C;
constexpr uint8_t kInvalidName = 0x9E;  // a name that cannot be stored, or names a directory
constexpr uint8_t kHostError = 0xA1;    // the host refused, or a sidecar cannot be read
constexpr uint8_t kNoMacServices = 0xBF;
constexpr uint8_t kBadSegment = 0xEC;
constexpr uint8_t kNoSuchProperty = 0xFB;
constexpr uint8_t kUnknownRequest = 0xFB;
constexpr uint8_t kNoSuchObject = 0xFC;
constexpr uint8_t kBadConnection = 0xFD;
constexpr uint8_t kNoMoreOrExists = 0xFF;  // no (more) files; a file of that name exists
}  // namespace completion

// Rights bits.
namespace rights {
constexpr uint8_t kRead = 0x01;
constexpr uint8_t kWrite = 0x02;
constexpr uint8_t kOpen = 0x04;
constexpr uint8_t kCreate = 0x08;
constexpr uint8_t kErase = 0x10;
constexpr uint8_t kSearch = 0x40;
constexpr uint8_t kModify = 0x80;
}  // namespace rights

constexpr uint8_t kArchiveNeeded = 0x20;

// The file servers of this process form one network: each one's bindery also
// holds the others (object type 4, with their NET_ADDRESS), as servers on one
// internetwork know each other. Servers join when made and leave when gone.
void join_network(const FileServerImpl* server);
void leave_network(const FileServerImpl* server);
// The address of another server of that name on the network; false when none.
bool network_server_address(const FileServerImpl* asking, const std::string& name,
                            uint8_t address[10]);

// A file or directory as the server shows it.
struct EntryView {
  Location where;
  std::string host_path;
  std::string sidecar_path;
  std::string host_name;
  std::string dos_name;
  std::string long_name;  // Mac Roman, at most kMaxLongName characters
  bool directory = false;
  struct stat st {};
  // A file's Macintosh data (shared with the record the server keeps), and
  // what it gives.
  std::shared_ptr<const server::MacRecord> record = server::no_mac_record();
  const server::MacRecord& mac() const { return *record; }
  bool unreadable = false;  // a piece could not be read: nothing of it is known
  uint8_t finder_info[32] = {};
  uint64_t resource_length = 0;
  bool resource_in_stream = false;  // the fork is the stream attribute's, not the "._" file's
  uint8_t attributes = 0;           // with the archive-needed bit as the rule gives it
  uint8_t extended_attributes = 0;
  uint32_t owner = 1;
  time_t creation_time = 0;
  uint16_t creation_date = 0;
  uint32_t archived_at = 0;
  uint32_t last_update = 0;
  uint16_t last_access_date = 0;
};

// The view of the file in hand as the request that took it up built it:
// the others of its burst get it again instead of a view built anew (each
// built from that one look, the same record and the same listings), for as
// long as the same hand is held and no listing changed.
struct ViewInHand {
  bool kept = false;
  EntryView view;
  std::chrono::steady_clock::time_point hand_at{};
  uint64_t listings_at = 0;
};

class FileServerImpl {
 public:
  FileServerImpl(const ServerConfig& c, const ServerIdentity& i);
  ~FileServerImpl();
  FileServerImpl(const FileServerImpl&) = delete;
  FileServerImpl& operator=(const FileServerImpl&) = delete;

  ServerConfig config;
  ServerIdentity identity;
  server::DirectoryCache cache;
  DirectoryHandles handles;
  EntryIds entry_ids;
  HeldForks held_forks;

  // How each volume keeps Macintosh data (by volume index).
  std::vector<server::StorageForm> storage_forms;
  server::StorageForm storage_form(int volume) const {
    return storage_forms[static_cast<size_t>(volume)];
  }
  server::MacPaths mac_paths(const EntryView& v) const;
  // The volume's share keeps resource forks in the stream attribute
  // (fruit:resource = stream), names in Samba's private-use form
  // (fruit:encoding = private).
  bool resource_stream_volume(int volume) const;
  bool private_names_volume(int volume) const;

  // The records read and the file in hand.
  RecordCache records;

  // ---- files made whole before they take their names (staged_files.cpp) ----
  // A file made by mac_create_file is written under a temporary name in its
  // directory; requests that name it reach the temporary file. Once its
  // attributes are set (the last step of a restore) it is complete, and
  // complete files are put in place in groups (when StagedSet::group_full),
  // before a commit of any file of this server and when the server stops.
  // One still incomplete when the next file is made is given up.
  using StagedFile = server::StagedFile;
  server::StagedSet staging;
  // The last times packed for views.
  server::PackedTimes packed_times;
  // The files the commits replace, freed off the run's path.
  server::DeferredRelease replaced_files;
  // The lookups of staging by this server's places.
  const StagedFile* staged_at(const Location& loc) const;
  // The place staged_at was last asked about and what it found, for as long
  // as the staged set keeps its generation (the requests of one file ask
  // about it a dozen times).
  struct StagedAtMemo {
    uint64_t generation = 0;
    Location where;
    const StagedFile* found = nullptr;
  };
  mutable StagedAtMemo staged_at_memo;
  StagedFile* staged_at(const Location& loc) {
    return const_cast<StagedFile*>(std::as_const(*this).staged_at(loc));
  }
  // Writes a staged file's "._" image out, for what reads it from the disk
  // (the file is then its own, the forks open on the image write to it):
  // 0, or -1 with errno.
  int sidecar_image_to_disk(const Location& loc);
  // Before a staged file's attributes are set: its "._" image compared with
  // the "._" file it replaces, else written out, so that the stamp is taken
  // of the "._" file it will have (*st, *has true). 0, or -1 with errno.
  int settle_sidecar_image(const Location& loc, struct stat* st, bool* has);
  // The temporary file's descriptor as made, lent once (nullptr after).
  SharedFdRef lend_staged_fd(const Location& loc);
  // A fork of a file made anew opened for writing (its resource fork), or
  // written (its data fork): that fork's file is looked at again.
  void staged_fork_opened(const std::string& path, bool resource);
  const StagedFile* staged_by_dos_name(const Location& dir, const std::string& dos_name) const;
  const StagedFile* staged_by_long_name(const Location& dir, const std::string& long_name) const;
  const StagedFile* staged_by_host_name(const Location& dir, const std::string& host_name) const;
  // The DOS name a new file of that host name gets in dir, beside the
  // listing's and those of the files staged there.
  std::string dos_name_for_new(const Location& dir, const std::string& host_name);
  // The temporary files of files not finished are removed.
  void discard_incomplete();
  void mark_complete(const Location& loc);
  // Puts every complete file in place: 0, or -1 (and staging.commit_failed) when a
  // group could not be; what was begun is finished by the next run.
  int commit_staged();
  // The DOS commit hook of the files this server hands out.
  std::function<int()> commit_hook();
  // The listing of a directory, after what an ended run left in it was
  // recovered from (journals carried out, temporary files removed). nullptr
  // with *code kInvalidPath (no directory) or kHostError (cannot be read).
  server::Listing* listing(const Location& dir, uint8_t* code = nullptr);

  // ---- places and names (volume.cpp) ----
  int volume_index(std::string_view name) const;
  std::string host_path(const Location& loc) const;
  // The same for the directories asked for most (the last few are kept):
  // valid until the next call.
  const std::string& dir_host_path(const Location& dir) const;
  mutable RecentDirPaths dir_paths;
  // The directories the last walks reached (see walk).
  RecentWalks walks;
  // The base a request path starts from and its names: "VOL:rest" starts at
  // the volume root (an optional "SERVER/" before the volume is dropped when
  // it names this server), anything else at the handle's directory.
  uint8_t split_request_path(uint8_t handle, const std::string& path, Location* base,
                             std::vector<std::string>* names) const;
  // The names of a path below its start, split at each "/" or "\\".
  static void split_names(std::string_view text, std::vector<std::string>* names);
  // Walks names (DOS names, "." and "..") from loc; each must be a directory.
  uint8_t walk(Location* loc, const std::vector<std::string>& names, size_t count);
  // The same through the listings as last read, looking only at the
  // directory reached; false when a name is not in them or that directory is
  // gone (then loc is left anywhere on the way).
  // *reached_path: the host path of the directory reached.
  bool walk_known(Location* loc, const std::vector<std::string>& names, size_t count,
                  std::string* reached_path);
  // The directory a path names (the whole path).
  uint8_t resolve_directory(uint8_t handle, const std::string& path, Location* dir);
  // A path ending in a name or pattern: its directory and the last name ("*"
  // when the path ends at a directory).
  uint8_t resolve_parent(uint8_t handle, const std::string& path, Location* dir, std::string* last);
  // A path naming a file or directory (a bare "VOL:" names the root).
  uint8_t resolve_entry(uint8_t handle, const std::string& path, Location* entry);
  // The entry find picks from dir's listing, looking at the directory again
  // when the listing as last seen has none; nullptr when there is none
  // (*code 0) or the directory cannot be listed (*code says why).
  const server::ListedEntry* find_in_listing(
      const Location& dir,
      const std::function<const server::ListedEntry*(const server::Listing&)>& find, uint8_t* code);
  // The listed entry of loc's last name (nullptr for the volume root or when gone).
  // *code, when given: 0, or why the directory cannot be listed.
  const server::ListedEntry* listed(const Location& loc, uint8_t* code = nullptr);
  // The file or directory's view, with its Macintosh data and server fields
  // (file_view.cpp).
  bool view(const Location& loc, EntryView* out);
  // The same with why there is none: kInvalidPath (gone, or not a file or
  // directory) or kHostError (the host would not say).
  uint8_t view_code(const Location& loc, EntryView* out);
  ViewInHand view_in_hand;
  std::string dos_path(const Location& loc);
  // From the directory's status as this request saw it.
  uint8_t directory_rights(const Location& dir);
  // A file in dir by long name (Mac Roman): the exact host name, else the
  // entry of that long name in another letter case or Unicode form.
  const server::ListedEntry* find_by_long_name(const Location& dir, const std::string& long_name);
  // A file in dir by host name (UTF-8): that host name, else the entry that
  // stands for the same long name in another letter case or Unicode form.
  const server::ListedEntry* find_by_host_name(const Location& dir, const std::string& host_name);
  uint64_t volume_free_bytes(int volume) const;
  // Free bytes capped by the volume's free_limit.
  uint64_t cap_free_bytes(int volume, uint64_t free) const;
  // Free bytes (capped) and total bytes from one look at the file system
  // (see SpaceLooks); false (and 0 total) when it cannot be asked.
  bool volume_space(int volume, uint64_t* free, uint64_t* total) const;
  mutable SpaceLooks space_looks;
};

}  // namespace kestrix
