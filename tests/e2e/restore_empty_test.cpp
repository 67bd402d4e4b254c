// A restore into an emptied tree (each file put in place without a journal,
// replacing nothing) lands on the host exactly what a restore over the same
// files lands (each file replacing the old one through a journal): the
// same forks, the same attributes with the same bytes, the same dates (but
// the moment each was made), the same "._" files, and no other file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>
#include <ctime>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "platform/base/host_time.h"
#include "platform/macstore/dos_attrib.h"
#include "platform/macstore/netatalk_metadata.h"

namespace {

using e2e::MacFile;

// A file made anew takes the moment it is made for the dates nothing else
// gives it (its creation time when the record's date is that day, the
// metadata's modification and access dates). A date within the runs reads
// as "made in the run", so that two runs a second apart compare alike.
struct Runs {
  time_t from = 0;
  time_t to = 0;
  bool hold(time_t t) const { return t >= from && t <= to; }
};

std::string without_moments(const std::string& name, const std::string& value, const Runs& runs) {
  namespace server = kestrix::server;
  const std::vector<uint8_t> blob(value.begin(), value.end());
  if (name == server::kDosAttribAttribute) {
    server::DosAttrib dos;
    if (server::parse_dos_attrib(blob, &dos) && dos.has_create_time &&
        runs.hold(server::unix_from_nttime(dos.create_time))) {
      dos.create_time = 0;
      const std::vector<uint8_t> out = server::encode_dos_attrib(dos);
      return std::string(out.begin(), out.end()) + " (created in the run)";
    }
    return value;
  }
  if (name == server::kMetadataAttribute) {
    server::NetatalkMetadata m;
    if (!server::parse_netatalk_metadata(blob, &m) || !m.has_dates) return value;
    server::FileDates dates = m.dates;
    for (int32_t* d : {&dates.created, &dates.modified, &dates.accessed}) {
      if (*d != kestrix::kNoAppleDate && runs.hold(kestrix::time_from_apple_seconds(*d))) *d = 0;
    }
    const std::vector<uint8_t> out = server::metadata_with(m, nullptr, &dates);
    return std::string(out.begin(), out.end());
  }
  return value;
}

struct FileState {
  std::string bytes;
  std::map<std::string, std::string> attributes;  // in name order
  struct timespec mtime {};
};

// Every file below dir: its bytes, its extended attributes and its
// modification time.
std::map<std::string, FileState> host_state(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, FileState> state;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    FileState& f = state[fs::relative(entry.path(), dir).string()];
    f.bytes = e2e::read_host_file(path).value_or("?");
    std::vector<char> names(65536);
    const ssize_t n = llistxattr(path.c_str(), names.data(), names.size());
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(strlen(names.data() + at)) + 1) {
      const std::string name = names.data() + at;
      f.attributes[name] = e2e::read_attribute(path, name).value_or("?");
    }
    struct stat st {};
    lstat(path.c_str(), &st);
    f.mtime = st.st_mtim;
  }
  return state;
}

// The state as text to compare, to the byte and the nanosecond, the
// moments of the runs aside.
std::map<std::string, std::string> described(const std::map<std::string, FileState>& state,
                                             const Runs& runs) {
  std::map<std::string, std::string> out;
  for (const auto& [path, f] : state) {
    std::string s = f.bytes;
    for (const auto& [name, value] : f.attributes) {
      s += "\n" + name + "=" + without_moments(name, value, runs);
    }
    s += "\nmtime " + std::to_string(f.mtime.tv_sec) + "." + std::to_string(f.mtime.tv_nsec);
    out[path] = s;
  }
  return out;
}

TEST(RestoreIntoEmptyTree, LandsWhatARestoreOverTheFilesLands) {
  setenv("TZ", "UTC", 1);
  e2e::TempWorkstation ws;
  const std::string mac = ws.dir("FS1", "SYS", "PUBLIC/MAC");
  const std::string sub = ws.dir("FS1", "SYS", "PUBLIC/MAC/SUB");
  ws.dir("FS1", "SYS", "ARCHIVE");
  struct File {
    std::string dir;
    std::string name;
    MacFile file;
  };
  const std::vector<File> files = {
      {mac,
       "BOTH",
       {e2e::pattern_bytes(70000, 'a'), e2e::pattern_bytes(40000, 'b'),
        e2e::finder_info("TEXT", "ttxt", 0x8100)}},
      {mac, "RSRC", {"", e2e::pattern_bytes(2000, 'c'), e2e::finder_info("PICT", "8BIM")}},
      {mac, "DATA", {e2e::pattern_bytes(3000, 'd'), "", e2e::finder_info("TEXT", "R*ch", 0x2000)}},
      {mac, "EMPTY", {"", "", e2e::finder_info("TEXT", "ttxt")}},
      {mac,
       "A long file name.txt",
       {e2e::pattern_bytes(10, 'e'), e2e::pattern_bytes(11, 'f'),
        e2e::finder_info("TEXT", "ttxt")}},
      {sub,
       "INSUB",
       {e2e::pattern_bytes(5, 'h'), e2e::pattern_bytes(6, 'i'), e2e::finder_info("APPL", "EXPL")}},
  };
  for (const File& f : files) {
    ASSERT_TRUE(ws.put(f.dir, f.name, f.file));
    ASSERT_TRUE(e2e::set_host_times(f.dir + "/" + f.name, e2e::utc(1991, 7, 3, 14, 5, 8),
                                    e2e::utc(1992, 1, 2, 3, 4, 6)));
  }
  const std::vector<std::string> restore = {"sys:public/mac", "from", "sys:archive",
                                            "subdirectory"};
  ASSERT_EQ(ws.brenlow({"sys:public/mac", "to", "sys:archive", "subdirectory"}).status, 0);
  for (const File& f : files) {
    std::filesystem::remove(f.dir + "/" + f.name);
    std::filesystem::remove(f.dir + "/._" + f.name);
  }
  Runs runs;
  runs.from = time(nullptr);
  e2e::RunResult into_empty = ws.brenlow(restore);
  ASSERT_EQ(into_empty.status, 0) << into_empty.out;
  const auto fresh_state = host_state(mac);
  e2e::RunResult over = ws.brenlow(restore, "x" + std::string(files.size(), 'y'));
  ASSERT_EQ(over.status, 0) << over.out;
  runs.to = time(nullptr);
  const auto fresh = described(fresh_state, runs);
  const auto replaced = described(host_state(mac), runs);
  const std::string summary = e2e::restored_summary(static_cast<int>(files.size()));
  for (const e2e::RunResult* r : {&into_empty, &over}) {
    const std::string t = r->transcript();
    EXPECT_EQ(t.substr(t.size() - std::min(t.size(), summary.size())), summary);
  }
  EXPECT_EQ(into_empty.transcript().find("Replace existing file"), std::string::npos);
  EXPECT_NE(over.transcript().find("Replace existing file"), std::string::npos);
  EXPECT_EQ(fresh.size(), files.size() + 4) << "a \"._\" file for each with a resource fork";
  EXPECT_EQ(fresh, replaced);
}

}  // namespace
