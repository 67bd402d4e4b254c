// Macintosh files written by Mac clients through Samba are archived by
// brenlow, restored into the share and read back through Samba, as a Mac
// client sees them: forks, Finder info, names, dates, the archive bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "share_fixture.h"

namespace interop {
namespace {

using e2e::finder_info;

const std::vector<std::string> kArchive = {"sys:public/mac", "to", "vol2:archive"};
const std::vector<std::string> kRestore = {"sys:public/mac", "from", "vol2:archive"};

const time_t kCreated = e2e::utc(1991, 7, 3, 10, 20, 30);
const time_t kWritten = e2e::utc(1995, 12, 31, 23, 59, 58);  // an even second: a DOS time

std::string bytes_of(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 + (i >> 8));
  return s;
}

// The restore's keys: any key to begin, then yes at each replace question.
std::string yes_to_each(size_t files) {
  return "x" + std::string(files, 'y');
}

// One of the files a Mac user leaves on the share.
struct Sample {
  SmbMacFile file;
  std::string log_name;       // its long name in the log, Mac Roman
  std::string restored_name;  // the name a Mac client finds after a restore
  bool read_only = false;
};

std::vector<Sample> samples() {
  return {
      {{"PICTURE", bytes_of(130, 'd'), bytes_of(256, 'r'), finder_info("PICT", "8BIM", 0x0500)},
       "PICTURE",
       "PICTURE",
       true},
      {{"readme.txt", "Read me\r", "", finder_info("TEXT", "ttxt")}, "readme.txt", "readme.txt"},
      // Decomposed, as a Mac writes it; restored as it stood (the names file
      // keeps the host name).
      {{"Cafe\xcc\x81", bytes_of(40, 'c'), bytes_of(100, 's'), finder_info("TEXT", "ttxt", 0x0100)},
       "Caf\x8E",
       "Cafe\xcc\x81"},
      // The Finder's custom icon file: no data fork, a CR in its name.
      {{"Icon\r", "", bytes_of(300, 'i'), finder_info("icon", "MACS", 0x4000)}, "Icon\r", "Icon\r"},
      // Characters Windows refuses (a Mac client sends them as private-use
      // characters; "/" is ":" on the host).
      {{"Q1/ Budget*?", bytes_of(20, 'q'), bytes_of(50, 'b'), finder_info("XLS8", "XCEL")},
       "Q1/ Budget*?",
       "Q1/ Budget*?"},
  };
}

// A restore clears the "inited" Finder flag (bit 0 of byte 8).
e2e::FinderInfo restored_finder(e2e::FinderInfo finder) {
  finder[8] &= 0xFE;
  return finder;
}

std::string restored_line() {
  return "Brenlow complete, " + std::to_string(samples().size()) + " files restored\n";
}

const e2e::LogFileRecord* record_named(const std::vector<e2e::LogFileRecord>& files,
                                       const std::string& log_name) {
  for (const e2e::LogFileRecord& f : files)
    if (f.long_name == log_name) return &f;
  return nullptr;
}

// The tests' helpers, on the share the test works on.
class MacClientsBase : public ShareTest {
 protected:
  // Every sample written over SMB, with old dates (so that a later archive
  // run sees them unchanged) and PICTURE made read-only.
  void write_samples() {
    std::string error;
    for (const Sample& s : samples()) {
      ASSERT_NO_FATAL_FAILURE(write_over_smb(s.file));
      ASSERT_TRUE(smb->set_times(remote(s.file.name), kCreated, kWritten, &error)) << error;
      if (s.read_only) {
        ASSERT_TRUE(smb->setmode(remote(s.file.name), "+r", &error)) << error;
      }
    }
  }

  // What a Mac client reads of a restored sample under a name (UTF-8).
  void expect_restored(const Sample& s, const std::string& name) {
    SCOPED_TRACE(name);
    const std::string path = remote(name);
    std::string error;
    EXPECT_EQ(smb->get(path, &error).value_or("<" + error + ">"), s.file.data);
    auto info = smb->allinfo(path, &error);
    ASSERT_TRUE(info) << error;
    if (s.file.resource.empty()) {
      EXPECT_EQ(info->streams.count(":AFP_Resource:$DATA"), 0u);
    } else {
      EXPECT_EQ(smb->get(path + ":AFP_Resource", &error).value_or("<" + error + ">"),
                s.file.resource);
    }
    auto finder = smb->finder_info(path, &error);
    ASSERT_TRUE(finder) << error;
    EXPECT_EQ(*finder, restored_finder(s.file.finder));
    // The log keeps the creation date only, and the last update in DOS's 2-second steps.
    EXPECT_EQ(info->create_time - info->create_time % 86400, kCreated - kCreated % 86400);
    EXPECT_EQ(info->write_time, kWritten);
    // The attributes as they were archived: with the archive bit Samba had set.
    EXPECT_EQ(info->attributes, s.read_only ? 0x21u : 0x20u);
  }

  // The names of SYS:PUBLIC/MAC as Mac clients list it, sorted.
  std::vector<std::string> listed() {
    std::string error;
    std::vector<std::string> names = smb->list(remote_dir(), &error);
    EXPECT_EQ(error, "");
    std::sort(names.begin(), names.end());
    return names;
  }
};

class MacClientsTest : public MacClientsBase, public testing::WithParamInterface<std::string> {
 protected:
  std::string share() const override { return GetParam(); }
};

TEST_P(MacClientsTest, ArchiveRecordsWhatMacClientsWrote) {
  ASSERT_NO_FATAL_FAILURE(write_samples());

  e2e::RunResult r = ws.brenlow(kArchive);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto files = file_records();
  EXPECT_EQ(files.size(), samples().size()) << r.out;
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.file.name);
    const e2e::LogFileRecord* f = record_named(files, s.log_name);
    if (f == nullptr) {
      ADD_FAILURE() << "not archived under its long name\n" << r.out;
      continue;
    }
    EXPECT_EQ(f->data_fork_length, s.file.data.size());
    EXPECT_EQ(f->resource_fork_length, s.file.resource.size());
    EXPECT_EQ(f->finder, s.file.finder) << "the Finder info Samba keeps";
    EXPECT_EQ(f->attributes, s.read_only ? 0x21 : 0x20) << "Samba marks what it writes";
    EXPECT_EQ(f->creation_date, e2e::pack_date_time(1991, 7, 3, 0, 0, 0) >> 16);
    EXPECT_EQ(f->last_update, e2e::pack_date_time(1995, 12, 31, 23, 59, 58));
    EXPECT_EQ(e2e::read_host_file(archive + "/" + f->archive_name).value_or("<none>"),
              s.file.data + s.file.resource);

    // Samba shows the archive bit cleared, and the rest as it was.
    std::string error;
    auto info = smb->allinfo(remote(s.file.name), &error);
    ASSERT_TRUE(info) << error;
    EXPECT_EQ(info->attributes, s.read_only ? 0x01u : 0x00u);
    EXPECT_EQ(info->create_time, kCreated);
    EXPECT_EQ(info->write_time, kWritten);
  }
}

// A file that a restore creates anew gets the Finder info form the volume is
// shared with (the workstation file says so for the stream share).
TEST_P(MacClientsTest, RestoreGivesMacClientsTheirFilesBack) {
  ASSERT_NO_FATAL_FAILURE(write_samples());
  e2e::RunResult a = ws.brenlow(kArchive);
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  EXPECT_EQ(file_records().size(), samples().size()) << a.out;
  // A Mac client deletes them all.
  std::string error;
  for (const Sample& s : samples()) {
    if (s.read_only) {
      ASSERT_TRUE(smb->setmode(remote(s.file.name), "-r", &error)) << error;
    }
    ASSERT_TRUE(smb->remove(remote(s.file.name), &error)) << error;
  }
  ASSERT_EQ(listed(), std::vector<std::string>{});
  EXPECT_EQ(e2e::snapshot_tree(mac), (std::map<std::string, std::string>{}))
      << "Samba takes what it keeps beside a file with it";

  e2e::RunResult r = ws.brenlow(kRestore);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(restored_line()), std::string::npos) << r.out;
  for (const Sample& s : samples()) expect_restored(s, s.restored_name);

  // Once more over the files now there, answering yes at each replace question.
  r = ws.brenlow(kRestore, yes_to_each(samples().size()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(restored_line()), std::string::npos) << r.out;
  for (const Sample& s : samples()) expect_restored(s, s.restored_name);

  // Nothing else in the directory as Mac clients list it: no sidecar, no second name.
  std::vector<std::string> expected;
  for (const Sample& s : samples()) expected.push_back(mac_client_name(s.restored_name));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed(), expected);
}

TEST_P(MacClientsTest, RestoreOverTheFilesKeepsWhatMacClientsSee) {
  ASSERT_NO_FATAL_FAILURE(write_samples());
  e2e::RunResult a = ws.brenlow(kArchive);
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  EXPECT_EQ(file_records().size(), samples().size()) << a.out;

  // The files Mac clients wrote are still there: each is replaced.
  e2e::RunResult r = ws.brenlow(kRestore, yes_to_each(samples().size()));
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(restored_line()), std::string::npos) << r.out;
  // Each file keeps the name its client made ("Café" decomposed, the
  // characters Windows refuses as the share keeps them): one name per file.
  std::vector<std::string> expected;
  for (const Sample& s : samples()) {
    expect_restored(s, s.file.name);
    expected.push_back(mac_client_name(s.file.name));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed(), expected);
}

TEST_P(MacClientsTest, TouchedRunTakesOnlyWhatAMacClientChanged) {
  ASSERT_NO_FATAL_FAILURE(write_samples());
  ASSERT_EQ(ws.brenlow(kArchive).status, 0);
  const std::vector<e2e::LogFileRecord> archived = file_records();
  const e2e::LogFileRecord* cafe = record_named(archived, "Caf\x8E");
  ASSERT_NE(cafe, nullptr);
  const std::string cafe_dos = cafe->dos_name;

  // A Mac client saves a new resource fork of "Café"; Samba sets the archive bit.
  Sample changed;
  for (const Sample& s : samples())
    if (s.log_name == "Caf\x8E") changed = s;
  std::string error;
  ASSERT_TRUE(smb->put(remote(changed.file.name) + ":AFP_Resource", "new resource fork", &error))
      << error;
  auto info = smb->allinfo(remote(changed.file.name), &error);
  ASSERT_TRUE(info) << error;
  ASSERT_EQ(info->attributes, 0x20u);

  const size_t before = file_records().size();
  e2e::RunResult r = ws.brenlow({"sys:public/mac", "to", "vol2:archive", "touched"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\n" + e2e::name_line(cafe_dos)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Brenlow completed, 1 files archived\n"), std::string::npos) << r.out;
  auto files = file_records();
  ASSERT_EQ(files.size(), before + 1);
  EXPECT_EQ(files.back().long_name, "Caf\x8E");
  EXPECT_EQ(files.back().resource_fork_length, std::string("new resource fork").size());
  EXPECT_EQ(files.back().finder, changed.file.finder);

  info = smb->allinfo(remote(changed.file.name), &error);
  ASSERT_TRUE(info) << error;
  EXPECT_EQ(info->attributes, 0x00u) << "archived again";
}

INSTANTIATE_TEST_SUITE_P(Shares, MacClientsTest,
                         testing::Values(kNetatalkShare, kStreamShare, kPrivateShare,
                                         kResourceStreamShare),
                         share_label);

}  // namespace
}  // namespace interop
