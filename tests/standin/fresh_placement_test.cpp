// Files that replace nothing, put in place without a journal: the "._" file
// and the file take their names by renames that replace nothing; a lone
// "._" file there since leaves the step as it was, for the journal, and a
// file there since (made beside the server) leaves it as it was, given up.
// Every case compares the whole directory afterwards.
#include "platform/server/staging/fresh_placement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "server_test_helpers.h"
#include "temp_tree.h"

namespace {

using Tree = std::map<std::string, std::string>;

const char kTemp[] = "._._kxnew.1.2.3";

// "Report" made anew in the volume's root as a restore makes it, with a
// resource fork of 4 bytes written or none, the fork closed: its entry id.
void make_report(kestrix::FileServer& server, bool fork, uint32_t* id) {
  server_test::MadeAnew made = server_test::make_anew(server, "Report", 0x00);
  ASSERT_NE(made.fork, nullptr);
  if (fork) {
    ASSERT_EQ(made.fork->write("rsrc", 4), 4);
  }
  *id = made.id;  // the fork closes as made goes
}

TEST(FreshPlacement, PutsTheForkFirstAndReplacesNothing) {
  struct Case {
    const char* name;
    bool has_sidecar;
    Tree before;  // besides the new file under its temporary names
    Tree after;
    bool left;   // left for the journal
    bool taken;  // its name taken by a file made beside the server
  };
  const std::vector<Case> cases = {
      {"with a fork", true, {}, {{"D/Report", "new"}, {"D/._Report", "new fork"}}, false, false},
      {"without a fork", false, {}, {{"D/Report", "new"}}, false, false},
      // Made by someone else since the server looked: nothing of theirs is
      // replaced, and the new "._" file is not left beside their file.
      {"file there since",
       true,
       {{"D/Report", "theirs"}},
       {{"D/Report", "theirs"},
        {std::string("D/") + kTemp, "new"},
        {std::string("D/._") + kTemp, "new fork"}},
       false,
       true},
      {"file and its fork there since",
       true,
       {{"D/Report", "theirs"}, {"D/._Report", "their fork"}},
       {{"D/Report", "theirs"},
        {"D/._Report", "their fork"},
        {std::string("D/") + kTemp, "new"},
        {std::string("D/._") + kTemp, "new fork"}},
       false,
       true},
      {"file there since, the new one without a fork",
       false,
       {{"D/Report", "theirs"}},
       {{"D/Report", "theirs"}, {std::string("D/") + kTemp, "new"}},
       false,
       true},
      {"fork there since",
       true,
       {{"D/._Report", "their fork"}},
       {{"D/._Report", "their fork"},
        {std::string("D/") + kTemp, "new"},
        {std::string("D/._") + kTemp, "new fork"}},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempTree root("brenlow-fresh");
    root.make_dir("D");
    root.write_file(std::string("D/") + kTemp, "new");
    if (c.has_sidecar) root.write_file(std::string("D/._") + kTemp, "new fork");
    for (const auto& [path, bytes] : c.before) root.write_file(path, bytes);
    const int dir = open(root.path("D").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    kestrix::server::CommitStep step;
    step.temp_name = kTemp;
    step.final_name = "Report";
    step.has_sidecar = c.has_sidecar;
    std::vector<kestrix::server::CommitStep> steps = {step};
    std::vector<size_t> left;
    std::vector<size_t> taken;
    EXPECT_EQ(kestrix::server::place_fresh(dir, steps, &left, &taken), 0);
    close(dir);
    EXPECT_EQ(left, c.left ? std::vector<size_t>{0} : std::vector<size_t>{});
    EXPECT_EQ(taken, c.taken ? std::vector<size_t>{0} : std::vector<size_t>{});
    EXPECT_EQ(e2e::snapshot_tree(root.path()), c.after);
  }
}

// Through the server: a file made where nothing stands under its name (its
// resource fork written or left empty), where a "._" file of that name
// stands alone from the start or since the file was made. The file takes
// its name with its own "._" file, and nothing else is left: no journal, no
// temporary file.
TEST(FreshPlacement, AFileThatReplacesNothingTakesItsNameWithItsOwnFork) {
  using namespace server_test;
  enum Lone { kNone, kBefore, kSince };
  for (const Lone lone : {kNone, kBefore, kSince}) {
    for (const bool fork : {true, false}) {
      SCOPED_TRACE(std::to_string(lone) + (fork ? " with a fork" : " without a fork"));
      TempDir root;
      const std::string lone_sidecar = root / "._Report";
      if (lone == kBefore) {
        ASSERT_TRUE(write_host_file(lone_sidecar, "not its fork"));
      }
      kestrix::FileServer server(test_config(root.path()), test_identity());
      uint32_t id = 0;
      ASSERT_NO_FATAL_FAILURE(make_report(server, fork, &id));
      if (lone == kSince) {
        ASSERT_TRUE(write_host_file(lone_sidecar, "not its fork"));
      }
      finish_created(server, "SYS:", id);
      std::vector<std::string> names;
      for (const auto& [path, bytes] : e2e::snapshot_tree(root.path())) names.push_back(path);
      EXPECT_EQ(names, (std::vector<std::string>{"._Report", "Report"}));
      const std::string sidecar = read_host_file(lone_sidecar);
      EXPECT_NE(sidecar, "not its fork");
      if (fork) {
        ASSERT_GE(sidecar.size(), 4u);
        EXPECT_EQ(sidecar.substr(sidecar.size() - 4), "rsrc");
      }
    }
  }
}

// Through the server: a file made beside the server under the name of a
// file made anew, after the server found the name free and before the file
// takes it, is never replaced: the commit fails, the new file is given up
// (nothing of it left), the file made beside is served from then on, and
// the next commit puts files in place again.
TEST(FreshPlacement, AFileMadeBesideUnderTheNameIsNotReplaced) {
  using namespace server_test;
  for (const bool their_fork : {false, true}) {
    for (const bool fork : {true, false}) {
      SCOPED_TRACE(std::string(their_fork ? "their file with a fork" : "their file alone") +
                   (fork ? ", the new one with a fork" : ", the new one without"));
      TempDir root;
      kestrix::FileServer server(test_config(root.path()), test_identity());
      uint32_t id = 0;
      ASSERT_NO_FATAL_FAILURE(make_report(server, fork, &id));
      ShellReply info = mac_file_info(server, id);
      ASSERT_EQ(info.code, 0);
      const std::string path = "SYS:" + text_at(info.bytes, 100, 12);
      ASSERT_EQ(shell(server, kFileService, set_info_request(path, 0x00), 0).code, 0);
      ASSERT_TRUE(write_host_file(root / "Report", "theirs"));
      if (their_fork) {
        ASSERT_TRUE(write_host_file(root / "._Report", "their fork"));
      }
      EXPECT_EQ(server.commit_created_files(), -1);
      Tree expected = {{"Report", "theirs"}};
      if (their_fork) expected["._Report"] = "their fork";
      EXPECT_EQ(e2e::snapshot_tree(root.path()), expected);
      EXPECT_NE(entry_id(server, "SYS:REPORT"), 0u);
      MadeAnew next = make_anew(server, "Next", 0x00);
      ASSERT_NE(next.fork, nullptr);
      next.fork.reset();
      finish_created(server, "SYS:", next.id);
      Tree after = e2e::snapshot_tree(root.path());
      EXPECT_EQ(after.count("Next"), 1u);
      EXPECT_EQ(after.count("._Next"), 1u);
      after.erase("Next");
      after.erase("._Next");
      EXPECT_EQ(after, expected);
    }
  }
}

}  // namespace
