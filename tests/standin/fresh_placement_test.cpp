// Files that replace nothing, put in place without a journal: the "._" file
// and the file take their names by renames that replace nothing; a name
// taken since leaves the step as it was, for the journal. Every case
// compares the whole directory afterwards.
#include "platform/server/storage/fresh_placement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "temp_tree.h"

namespace {

using Tree = std::map<std::string, std::string>;

const char kTemp[] = "._._kxnew.1.2.3";

TEST(FreshPlacement, PutsTheForkFirstAndReplacesNothing) {
  struct Case {
    const char* name;
    bool has_sidecar;
    Tree before;  // besides the new file under its temporary names
    Tree after;
    bool left;  // left for the journal
  };
  const std::vector<Case> cases = {
      {"with a fork", true, {}, {{"D/Report", "new"}, {"D/._Report", "new fork"}}, false},
      {"without a fork", false, {}, {{"D/Report", "new"}}, false},
      // Made by someone else since the server looked: nothing of theirs is
      // replaced, and the new "._" file is not left beside their file.
      {"file there since",
       true,
       {{"D/Report", "theirs"}},
       {{"D/Report", "theirs"}, {std::string("D/") + kTemp, "new"},
        {std::string("D/._") + kTemp, "new fork"}},
       true},
      {"fork there since",
       true,
       {{"D/._Report", "their fork"}},
       {{"D/._Report", "their fork"}, {std::string("D/") + kTemp, "new"},
        {std::string("D/._") + kTemp, "new fork"}},
       true},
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
    EXPECT_EQ(kestrix::server::place_fresh(dir, steps, &left), 0);
    close(dir);
    EXPECT_EQ(left, c.left ? std::vector<size_t>{0} : std::vector<size_t>{});
    EXPECT_EQ(e2e::snapshot_tree(root.path()), c.after);
  }
}

}  // namespace
