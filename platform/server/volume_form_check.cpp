/*
 * Walks a volume breadth first and keeps the first example of each of four storage forms, then
 * reports those that contradict the settings. The walk is bounded by a count of entries, so on a
 * large volume an empty result speaks only for the part looked at. Directories and entries that
 * cannot be opened or examined are passed over without an error.
 */
#include "platform/server/volume_form_check.h"

#include <dirent.h>
#include <sys/stat.h>

#include <deque>
#include <memory>

#include "platform/macstore/mac_record.h"
#include "platform/macstore/resource_sidecar.h"
#include "platform/macstore/resource_stream.h"
#include "platform/server/namespace/directory_cache.h"
#include "platform/server/namespace/private_names.h"

namespace kestrix::server {
namespace {

// One form looked for; the first path found fills example and later ones leave it alone.
struct Finding {
  const char* what;
  const char* setting;
  std::string example;  // empty: not found
};

}  // namespace

std::vector<std::string> volume_form_mismatches(const std::string& root,
                                                const VolumeFormSettings& settings) {
  Finding stream_fork{"resource forks in the stream attribute", "resource = \"stream\"", ""};
  Finding sidecar_fork{"resource forks in \"._\" files", "resource = \"file\"", ""};
  Finding private_names{"names with Samba's private-use characters", "encoding = \"private\"", ""};
  Finding native_names{"names holding characters Windows refuses", "encoding = \"native\"", ""};
  const StorageForm form = probe_storage_form(root);
  // Paths are relative to the root, which is the empty string. Taking from the front and adding at
  // the back gives the breadth-first order.
  std::deque<std::string> dirs{""};
  size_t entries = 0;
  while (!dirs.empty() && entries < kFormCheckEntries) {
    const std::string rel = dirs.front();
    dirs.pop_front();
    const std::string dir = rel.empty() ? root : root + "/" + rel;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (d == nullptr) continue;
    // The limit is tested here too, so that one huge directory cannot exceed it.
    while (entries < kFormCheckEntries) {
      const dirent* e = readdir(d.get());
      if (e == nullptr) break;
      const std::string name = e->d_name;
      // Skipped before counting, so hidden names use up none of the limit.
      if (is_hidden_host_name(name)) continue;
      ++entries;
      const std::string path = dir + "/" + name;
      const std::string shown = rel.empty() ? name : rel + "/" + name;
      struct stat st {};
      // lstat does not follow symbolic links, so a link to a directory is never entered and cannot
      // make the walk loop.
      if (lstat(path.c_str(), &st) != 0) continue;
      // Names are tested before the type, so directories count as examples too.
      if (has_private_use_characters(name) && private_names.example.empty()) {
        private_names.example = shown;
      }
      if (has_characters_windows_refuses(name) && native_names.example.empty()) {
        native_names.example = shown;
      }
      if (S_ISDIR(st.st_mode)) {
        dirs.push_back(shown);
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      const std::string sidecar = sidecar_path_for(dir, name);
      struct stat sst {};
      // Only whether the sidecar can be looked up is passed on; sst itself is not read.
      const MacRecord r = read_mac_record(path, sidecar, form, lstat(sidecar.c_str(), &sst) == 0);
      if (r.resource_length() > 0 && sidecar_fork.example.empty()) sidecar_fork.example = shown;
      if (r.resource_stream != nullptr && !r.resource_stream->empty() &&
          stream_fork.example.empty()) {
        stream_fork.example = shown;
      }
    }
  }
  std::vector<std::string> lines;
  // Each setting selects the finding of the opposite form, so at most two lines result: with
  // resource_stream set, a fork found in a "._" file is reported and one in a stream is not.
  for (const Finding* f : {settings.resource_stream ? &sidecar_fork : &stream_fork,
                           settings.private_names ? &native_names : &private_names}) {
    if (f->example.empty()) continue;
    lines.push_back(std::string(f->what) + " (" + f->example + "): the share may be " + f->setting);
  }
  return lines;
}

}  // namespace kestrix::server
