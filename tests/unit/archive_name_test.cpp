// The archive naming rule over files in memory: a name that is taken gets
// the first free numbered name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_name.h"
#include "fake_dos_files.h"
#include "fake_platform.h"
#include "frontend/run_state.h"
#include "local/local.h"

namespace {

// The naming rule over files in memory: a set of archive paths exists.
class NamingRule : public ::testing::Test {
 protected:
  RunState run{};

  void SetUp() override {
    run = RunState{};
    install_fake_platform();
    dos.install();
    std::snprintf(run.archive.volume, sizeof run.archive.volume, "SYS");
    std::snprintf(run.archive.directory, sizeof run.archive.directory, "ARCHIVE");
  }
  void set_existing(const std::vector<std::string>& paths) {
    dos.files.clear();
    for (const std::string& p : paths) dos.files[p] = "";
  }
  // Every probe opens for writing, and its handle is closed at once.
  void expect_write_probes_all_closed() {
    for (const FakeDosFiles::Open& o : dos.opens) EXPECT_EQ(o.access, kOpenWrite) << o.path;
    EXPECT_EQ(dos.open_count(), 0);
  }
  FakeDosFiles dos;
};

TEST_F(NamingRule, NumberedNames) {
  struct Case {
    std::vector<std::string> existing;
    const char* dos_name;
    const char* archive_name;
  };
  const Case cases[] = {
      {{}, "FILE.DAT", "FILE.DAT"},
      {{"SYS:ARCHIVE/FILE.DAT"}, "FILE.DAT", "FILE.000"},
      {{"SYS:ARCHIVE/FILE.DAT", "SYS:ARCHIVE/FILE.000"}, "FILE.DAT", "FILE.001"},
      {{"SYS:ARCHIVE/README"}, "README", "README.000"},
      // The name is cut at its first ".".
      {{"SYS:ARCHIVE/A.B"}, "A.B", "A.000"},
      // A name longer than eight characters before its "." keeps eight, so
      // that the numbered name is a DOS name.
      {{"SYS:ARCHIVE/ABCDEFGHIJKL"}, "ABCDEFGHIJKL", "ABCDEFGH.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_name);
    set_existing(c.existing);
    char name[13];
    char path[160];
    ASSERT_TRUE(choose_archive_name(run.archive, c.dos_name, name, path, sizeof path));
    EXPECT_STREQ(name, c.archive_name);
    EXPECT_EQ(std::string(path), std::string("SYS:ARCHIVE/") + c.archive_name);
    expect_write_probes_all_closed();
  }
}

TEST_F(NamingRule, EveryNumberTaken) {
  std::vector<std::string> existing = {"SYS:ARCHIVE/FILE.DAT"};
  for (int k = 0; k <= 999; ++k) {
    char numbered[40];
    std::snprintf(numbered, sizeof numbered, "SYS:ARCHIVE/FILE.%03d", k);
    existing.push_back(numbered);
  }
  set_existing(existing);
  char name[13];
  char path[160];
  EXPECT_FALSE(choose_archive_name(run.archive, "FILE.DAT", name, path, sizeof path));
  EXPECT_STREQ(path, "SYS:ARCHIVE/FILE.999");
  EXPECT_EQ(dos.opens.size(), 1001u);
  expect_write_probes_all_closed();
}

}  // namespace
