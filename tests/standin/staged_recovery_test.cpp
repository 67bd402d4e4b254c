// What a run that ended before it finished leaves in a directory, built by
// hand: the next server that reads the directory carries out the journals of
// ended runs, removes their temporary files, and leaves alone those of runs
// still going on. Every case compares the whole host tree afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e_harness.h"
#include "platform/kestrix/commands.h"
#include "platform/macstore/temporary_names.h"
#include "server_test_helpers.h"

namespace {

using namespace server_test;
using Tree = std::map<std::string, std::string>;

// Beyond the largest process id the kernel hands out (2^22): no process has it.
constexpr long kDeadPid = 8388608;

std::string temporary(const char* kind, long pid, const char* tail) {
  return std::string("._._") + kind + "." + std::to_string(pid) + "." + tail;
}

const std::string kNew = temporary("kxnew", kDeadPid, "0000abcd");
const std::string kJournal = temporary("kxjournal", kDeadPid, "00001234");

// What a file is, as a journal records it (all 0: no file).
struct Identity {
  unsigned long long dev = 0, ino = 0, size = 0;
  long long mtime_ns = 0;
};

Identity identity_of(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {};
  return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
          static_cast<unsigned long long>(st.st_size),
          static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

struct Step {
  std::string temp_name;
  std::string final_name;
  std::string replaced_name;
  bool has_sidecar = false;
  ino_t old_sidecar_inode = 0;
};

// A step and what its files were when the journal was written.
struct Recorded {
  Recorded(Step s) : step(std::move(s)) {}  // nothing recorded: no such files
  Step step;
  Identity file, sidecar, replaced;
};

// A journal as the server writes one: its mark, seventeen NUL-ended fields a
// step (names, flags, and what the file, its "._" file and the file it
// replaces are), and its end (left off when torn).
std::string journal(const std::vector<Recorded>& steps, bool torn = false) {
  std::string text("KXJOURNAL2", 11);
  auto field = [&text](const std::string& f) { text += f + std::string(1, '\0'); };
  auto identity = [&field](const Identity& id) {
    field(std::to_string(id.dev));
    field(std::to_string(id.ino));
    field(std::to_string(id.size));
    field(std::to_string(id.mtime_ns));
  };
  for (const Recorded& r : steps) {
    const Step& s = r.step;
    field(s.temp_name);
    field(s.final_name);
    field(s.replaced_name);
    field(s.has_sidecar ? "1" : "0");
    field(std::to_string(static_cast<unsigned long long>(s.old_sidecar_inode)));
    identity(r.file);
    identity(r.sidecar);
    identity(r.replaced);
  }
  if (!torn) field("END");
  return text;
}

// The step with what its files in dir are now, as the server records them.
Recorded recorded(const std::string& dir, const Step& s) {
  Recorded r(s);
  r.file = identity_of(dir + "/" + s.temp_name);
  if (s.has_sidecar) r.sidecar = identity_of(dir + "/._" + s.temp_name);
  r.replaced = identity_of(dir + "/" + (s.replaced_name.empty() ? s.final_name : s.replaced_name));
  return r;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A volume SYS at <root>/SYS; the whole tree is compared, so that nothing a
// journal names outside the volume goes unseen.
class Recovery : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  // A new empty tree for the next case.
  void fresh() {
    root = std::make_unique<TempDir>();
    root->make_dir("SYS");
  }
  std::string sys() const { return root->path("SYS"); }
  std::string at(const std::string& name) const { return sys() + "/" + name; }
  void put(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(write_host_file(at(name), bytes));
  }
  // A Macintosh file with a resource fork (so with a "._" file) under name,
  // made elsewhere and moved in when it is a temporary name.
  void put_mac(const std::string& name, const std::string& data, const std::string& resource) {
    const std::string made_in = root->make_dir("made");
    ASSERT_NO_FATAL_FAILURE(put_mac_file(made_in, "Made", data, resource));
    ASSERT_EQ(rename((made_in + "/Made").c_str(), at(name).c_str()), 0);
    ASSERT_EQ(rename((made_in + "/._Made").c_str(), at("._" + name).c_str()), 0);
  }
  // A server started on the volume lists its root: the entries it shows.
  std::vector<kestrix::DirectoryEntry> listed() {
    kestrix::FileServer server(test_config(sys()), test_identity());
    std::vector<kestrix::DirectoryEntry> entries;
    std::string error;
    EXPECT_TRUE(server.list_directory("SYS:", &entries, &error)) << error;
    return entries;
  }
  Tree tree() const { return e2e::snapshot_tree(root->path()); }

  std::unique_ptr<TempDir> root;
};

struct Shown {
  std::string long_name;
  uint64_t data, resource;
};

void expect_listing(const std::vector<kestrix::DirectoryEntry>& entries,
                    const std::vector<Shown>& expected) {
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].long_name, expected[i].long_name);
    EXPECT_EQ(entries[i].data_fork_length, expected[i].data);
    EXPECT_EQ(entries[i].resource_fork_length, expected[i].resource);
  }
}

TEST_F(Recovery, JournalOfAnEndedRunIsCarriedOutToTheEnd) {
  enum Case { kNewFile, kReplacing, kHalfDone, kUnderTheOldName };
  for (Case c : {kNewFile, kReplacing, kHalfDone, kUnderTheOldName}) {
    SCOPED_TRACE(c);
    fresh();
    std::string sidecar;  // the new file's "._" file
    std::vector<Recorded> steps;
    Tree expected;
    std::vector<Shown> shown;
    switch (c) {
      case kNewFile:
        // Nothing renamed yet: the file and its "._" file under temporary names.
        ASSERT_NO_FATAL_FAILURE(put_mac(kNew, "new data", "new rsrc"));
        sidecar = read_host_file(at("._" + kNew));
        steps = {recorded(sys(), {kNew, "Report", "", true, 0})};
        expected = {{"SYS/Report", "new data"}, {"SYS/._Report", sidecar}};
        shown = {{"Report", 8, 8}};
        break;
      case kReplacing:
        // The new file has no "._" file: the old file's goes with it.
        ASSERT_NO_FATAL_FAILURE(put_mac("Report", "old data", "old rsrc"));
        ASSERT_NO_FATAL_FAILURE(put(kNew, "new data"));
        steps = {recorded(sys(), {kNew, "Report", "", false, inode_of(at("._Report"))})};
        expected = {{"SYS/Report", "new data"}};
        shown = {{"Report", 8, 0}};
        break;
      case kHalfDone:
        // The run ended after the "._" file was renamed, before the file was.
        ASSERT_NO_FATAL_FAILURE(put_mac(kNew, "new data", "new rsrc"));
        sidecar = read_host_file(at("._" + kNew));
        steps = {recorded(sys(), {kNew, "Report", "", true, 12345})};
        ASSERT_EQ(rename(at("._" + kNew).c_str(), at("._Report").c_str()), 0);
        expected = {{"SYS/Report", "new data"}, {"SYS/._Report", sidecar}};
        shown = {{"Report", 8, 8}};
        break;
      case kUnderTheOldName:
        // It replaces a file of another letter case, and takes its own name.
        ASSERT_NO_FATAL_FAILURE(put_mac("REPORT", "old data", "old rsrc"));
        ASSERT_NO_FATAL_FAILURE(put(kNew, "new data"));
        steps = {recorded(sys(), {kNew, "Report", "REPORT", false, inode_of(at("._REPORT"))})};
        expected = {{"SYS/Report", "new data"}};
        shown = {{"Report", 8, 0}};
        break;
    }
    ASSERT_NO_FATAL_FAILURE(put(kJournal, journal(steps)));
    ASSERT_NO_FATAL_FAILURE(expect_listing(listed(), shown));
    EXPECT_EQ(tree(), expected);
  }
}

TEST_F(Recovery, TornOrStrayJournalsAreDroppedUndone) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool torn;
  };
  const Case cases[] = {
      // Torn: the file system was never synced after it, so nothing was begun.
      {"torn", {{kNew, "Report", "", false, 0}}, true},
      // Names that leave the directory, or a file of the directory's own as
      // the one to move: no journal of the server's.
      {"outside", {{kNew, "../Outside", "", false, 0}}, false},
      {"deeper", {{kNew, "Sub/Report", "", false, 0}}, false},
      {"not temporary", {{"Report", "Victim", "", false, 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    ASSERT_NO_FATAL_FAILURE(put_mac("Report", "old data", "old rsrc"));
    ASSERT_TRUE(e2e::make_host_dirs(at("Sub")));
    const std::string old_sidecar = read_host_file(at("._Report"));
    ASSERT_NO_FATAL_FAILURE(put(kNew, "new data"));
    ASSERT_NO_FATAL_FAILURE(put(kJournal, journal({c.steps.begin(), c.steps.end()}, c.torn)));
    // The old file stays whole; the journal and the file it named go.
    ASSERT_NO_FATAL_FAILURE(expect_listing(listed(), {{"Report", 8, 8}, {"Sub", 0, 0}}));
    EXPECT_EQ(tree(), (Tree{{"SYS/Report", "old data"}, {"SYS/._Report", old_sidecar}}));
  }
}

TEST_F(Recovery, JournalThatNoLongerHoldsIsDiscardedAndTheNewerFilesKept) {
  // Each case changes the tree after the journal recorded it, as a power cut
  // or a user may have: the journal is dropped, nothing it names is put in
  // place, and what stands under the file's own name stays.
  enum Case { kDataLost, kFileMissing, kEditedSince, kMadeAnewSince, kAppearedSince };
  for (Case c : {kDataLost, kFileMissing, kEditedSince, kMadeAnewSince, kAppearedSince}) {
    SCOPED_TRACE(c);
    fresh();
    if (c != kAppearedSince) {
      ASSERT_NO_FATAL_FAILURE(put("Report", "old data"));
    }
    ASSERT_NO_FATAL_FAILURE(put(kNew, "new data"));
    const std::vector<Recorded> steps = {recorded(sys(), {kNew, "Report", "", false, 0})};
    Tree expected = {{"SYS/Report", "old data"}};
    switch (c) {
      case kDataLost:
        // The journal reached the disk, the file's data did not.
        ASSERT_EQ(truncate(at(kNew).c_str(), 0), 0);
        break;
      case kFileMissing:
        ASSERT_EQ(unlink(at(kNew).c_str()), 0);
        break;
      case kEditedSince:
        ASSERT_NO_FATAL_FAILURE(put("Report", "the user's edit"));
        expected = {{"SYS/Report", "the user's edit"}};
        break;
      case kMadeAnewSince:
        ASSERT_EQ(unlink(at("Report").c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(put("Report", "made anew"));
        expected = {{"SYS/Report", "made anew"}};
        break;
      case kAppearedSince:
        ASSERT_NO_FATAL_FAILURE(put("Report", "the user's own"));
        expected = {{"SYS/Report", "the user's own"}};
        break;
    }
    ASSERT_NO_FATAL_FAILURE(put(kJournal, journal(steps)));
    listed();
    EXPECT_EQ(tree(), expected);
  }
}

// The names this run makes are of the form the recovery knows, its own
// run's, and new at each ask.
TEST(TemporaryNames, MadeNowAreThisRunsAndKnownAsTemporary) {
  const std::string run =
      "." + std::to_string(getpid()) + "." + kestrix::server::run_mark_of(getpid()) + ".";
  for (const char* kind : {"kxnew", "kxtmp", "kxjournal"}) {
    SCOPED_TRACE(kind);
    const std::string a = kestrix::server::temporary_name(kind);
    const std::string b = kestrix::server::temporary_name(kind);
    const std::string head = std::string("._._") + kind + run;
    ASSERT_EQ(a.compare(0, head.size(), head), 0) << a;
    ASSERT_EQ(a.size(), head.size() + 8) << a;
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef", head.size()), std::string::npos) << a;
    EXPECT_TRUE(kestrix::server::is_temporary_name(a));
    // A file made anew has its "._" file under that name with "._" before it.
    if (std::string(kind) == "kxnew") {
      EXPECT_TRUE(kestrix::server::is_temporary_name("._" + a));
    }
    EXPECT_TRUE(kestrix::server::temporary_of_running_process(a));
    EXPECT_NE(a, b);
  }
}

TEST_F(Recovery, ARunIsToldByItsStartNotByItsProcessIdAlone) {
  // This process stands for one that has the id of an ended run's (after a
  // reboot, or later on the same boot): names made under its own mark are
  // its own, names under another mark with its id are an ended run's.
  const long live = static_cast<long>(getpid());
  const std::string mark = kestrix::server::run_mark_of(getpid());
  ASSERT_EQ(mark.size(), 12u);
  const std::string other = mark == "123456789abc" ? "cba987654321" : "123456789abc";
  const std::string own_new = temporary("kxnew", live, (mark + ".00000001").c_str());
  const std::string stale_new = temporary("kxnew", live, (other + ".00000002").c_str());
  const std::string stale_left = temporary("kxnew", live, (other + ".00000003").c_str());
  const std::string stale_journal = temporary("kxjournal", live, (other + ".00000004").c_str());
  ASSERT_NO_FATAL_FAILURE(put(own_new, "in the making"));
  ASSERT_NO_FATAL_FAILURE(put("Report", "old data"));
  ASSERT_NO_FATAL_FAILURE(put(stale_new, "new data"));
  ASSERT_NO_FATAL_FAILURE(put(stale_left, "never finished"));
  ASSERT_NO_FATAL_FAILURE(
      put(stale_journal, journal({recorded(sys(), {stale_new, "Report", "", false, 0})})));
  listed();
  // The ended run's journal carried out, its leftover removed; ours kept.
  EXPECT_EQ(tree(), (Tree{{"SYS/Report", "new data"}, {"SYS/" + own_new, "in the making"}}));
}

TEST_F(Recovery, TemporaryFilesOfEndedRunsGoThoseOfRunningOnesStay) {
  const long live = static_cast<long>(getpid());
  const std::string live_new = temporary("kxnew", live, "00000003");
  const std::string live_journal = temporary("kxjournal", live, "00000004");
  // An ended run's file never finished, its "._" file, a "._" file being
  // rewritten, and one of the earlier form whose file is not there.
  const std::string dead_new = temporary("kxnew", kDeadPid, "00000001");
  ASSERT_NO_FATAL_FAILURE(put(dead_new, "unfinished"));
  ASSERT_NO_FATAL_FAILURE(put("._" + dead_new, "its sidecar"));
  ASSERT_NO_FATAL_FAILURE(put(temporary("kxtmp", kDeadPid, "00000002"), "rewritten"));
  ASSERT_NO_FATAL_FAILURE(put("._.kxtmp.Ab12Cd", "earlier form"));
  // An earlier-form name that is the "._" file of a file of that name stays.
  ASSERT_NO_FATAL_FAILURE(put(".kxtmp.Zz99Yy", "a file"));
  ASSERT_NO_FATAL_FAILURE(put("._.kxtmp.Zz99Yy", "its sidecar"));
  // A run still going on: its file and journal are its own, not carried out.
  ASSERT_NO_FATAL_FAILURE(put(live_new, "in the making"));
  ASSERT_NO_FATAL_FAILURE(put(live_journal, journal({Step{live_new, "Live", "", false, 0}})));
  ASSERT_NO_FATAL_FAILURE(put("Keep", "kept"));
  {
    // Any request that reads the directory recovers it: a scan here.
    kestrix::FileServer server(test_config(sys()), test_identity());
    ShellReply scan = scan_file(server, "SYS:KEEP");
    ASSERT_EQ(scan.code, 0);
    EXPECT_EQ(text_at(scan.bytes, 2, 14), "KEEP");
  }
  EXPECT_EQ(tree(), (Tree{{"SYS/.kxtmp.Zz99Yy", "a file"},
                          {"SYS/._.kxtmp.Zz99Yy", "its sidecar"},
                          {"SYS/" + live_new, "in the making"},
                          {"SYS/" + live_journal, journal({Step{live_new, "Live", "", false, 0}})},
                          {"SYS/Keep", "kept"}}));
}

TEST_F(Recovery, KestrixRecoverDoesItInEveryDirectoryOfTheVolumes) {
  // Deep in the volume, where no run may look for a long time: a journal
  // that holds, one whose file lost its data, and a file of a running run.
  ASSERT_TRUE(e2e::make_host_dirs(at("A/B")));
  const std::string deep = sys() + "/A/B";
  ASSERT_TRUE(write_host_file(deep + "/Report", "old data"));
  ASSERT_TRUE(write_host_file(deep + "/" + kNew, "new data"));
  ASSERT_TRUE(write_host_file(deep + "/" + kJournal,
                              journal({recorded(deep, {kNew, "Report", "", false, 0})})));
  const std::string lost_new = temporary("kxnew", kDeadPid, "0000dcba");
  const std::string lost_journal = temporary("kxjournal", kDeadPid, "00004321");
  ASSERT_NO_FATAL_FAILURE(put("Notes", "old notes"));
  ASSERT_NO_FATAL_FAILURE(put(lost_new, "new notes"));
  ASSERT_NO_FATAL_FAILURE(
      put(lost_journal, journal({recorded(sys(), {lost_new, "Notes", "", false, 0})})));
  ASSERT_EQ(truncate(at(lost_new).c_str(), 0), 0);
  const std::string live_new =
      temporary("kxnew", getpid(), (kestrix::server::run_mark_of(getpid()) + ".00000005").c_str());
  ASSERT_NO_FATAL_FAILURE(put(live_new, "in the making"));

  const std::string toml = "[[servers]]\nname = \"FS1\"\nvolumes = { SYS = \"" + sys() +
                           "\" }\n\n[drives]\nF = \"FS1/SYS:\"\n";
  setenv("KESTRIX_WORKSTATION", root->write_workstation_file(toml).c_str(), 1);
  std::vector<std::string> args = {"recover", "sys:"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  EXPECT_EQ(kestrix::command_recover(2, argv.data()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "discarded " + at(lost_journal) + ": " + lost_new + ": 0 bytes, recorded 9\n" +
                "2 directories held what ended runs left (5 temporary names); 1 journals "
                "discarded\n");
  EXPECT_EQ(tree(), (Tree{{"SYS/A/B/Report", "new data"},
                          {"SYS/Notes", "old notes"},
                          {"SYS/" + live_new, "in the making"},
                          {"workstation.toml", toml}}));
  // A volume the workstation does not have: nothing done.
  args = {"recover", "VOL2"};
  argv = {args[0].data(), args[1].data()};
  testing::internal::CaptureStderr();
  EXPECT_EQ(kestrix::command_recover(2, argv.data()), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrix: no volume VOL2\n");
  unsetenv("KESTRIX_WORKSTATION");
}

}  // namespace
