// Installed like a tool: cmake --install into an empty prefix puts both
// programs in bin/ and the manual pages in share/man; kestrix tells its
// usage and version.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_harness.h"

namespace {

namespace fs = std::filesystem;

TEST(InstallTest, ProgramsAndManualPagesGoIntoAnEmptyPrefix) {
  test_support::TempTree tree("brenlow-install");
  const std::string prefix = tree.path("prefix");
  const std::string build_dir = fs::path(BRENLOW_BINARY).parent_path().string();
  e2e::RunSpec install;
  install.binary = CMAKE_COMMAND_PATH;
  install.args = {"--install", build_dir, "--prefix", prefix};
  install.cwd = tree.root();
  e2e::RunResult r = e2e::run_program(install);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* file :
       {"bin/brenlow", "bin/kestrix", "share/man/man1/brenlow.1.gz", "share/man/man1/kestrix.1.gz",
        "share/man/man5/kestrix-workstation.5.gz"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix + "/" + file)) << file;
  }
  EXPECT_EQ(fs::status(prefix + "/bin/kestrix").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);

  // The installed helper: --help and -h print the usage on standard output.
  std::string usage;
  for (const char* flag : {"--help", "-h"}) {
    e2e::RunSpec help;
    help.binary = prefix + "/bin/kestrix";
    help.args = {flag};
    help.cwd = tree.root();
    e2e::RunResult h = e2e::run_program(help);
    EXPECT_EQ(h.status, 0) << flag;
    EXPECT_EQ(h.out.rfind("usage: kestrix status", 0), 0u) << h.out;
    EXPECT_NE(h.out.find("kestrix verify ARCHIVE [--data]"), std::string::npos) << h.out;
    EXPECT_EQ(h.err, "");
    if (usage.empty()) usage = h.out;
    EXPECT_EQ(h.out, usage) << flag;
  }
  e2e::RunSpec version;
  version.binary = prefix + "/bin/kestrix";
  version.args = {"--version"};
  version.cwd = tree.root();
  e2e::RunResult v = e2e::run_program(version);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "kestrix " BRENLOW_VERSION "\n");
}

}  // namespace
