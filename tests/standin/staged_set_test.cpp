// The staged files' lookups: each finds its own file, in any case of its
// names, and still after files before it left the set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/base/ascii.h"
#include "platform/server/staging/staged_set.h"

namespace {

using kestrix::share_fd;
using kestrix::SharedFdRef;
using kestrix::server::StagedFile;
using kestrix::server::StagedSet;

StagedFile staged(const std::string& dir, const std::string& host, const std::string& dos) {
  StagedFile f;
  f.dir_path = dir;
  f.entry.host_name = host;
  f.entry.set_dos_name(dos);
  f.temp_name = ".tmp-" + host;
  f.dos_key = kestrix::ascii::upper(dos);
  f.long_key = kestrix::server::long_name_key(host);
  return f;
}

TEST(StagedSet, LookupsFindEachFileAfterOthersLeft) {
  StagedSet set;
  set.add(staged("/v/A", "First file", "FIRSTF~1"));
  set.add(staged("/v/A", "Letter", "LETTER"));
  set.add(staged("/v/B", "Letter", "LETTER"));
  set.files()[0].complete = true;
  set.reindex();
  EXPECT_EQ(set.complete_count(), 1u);
  set.drop_complete();  // the others move down a place
  EXPECT_EQ(set.complete_count(), 0u);
  EXPECT_EQ(set.at_path("/v/A/First file"), nullptr);
  EXPECT_EQ(set.by_dos_name("/v/A", "firstf~1"), nullptr);

  struct Case {
    const char* dir;
    const char* name;
  };
  for (const Case& c : {Case{"/v/A", "Letter"}, Case{"/v/B", "Letter"}}) {
    const StagedFile* by_path = set.at_path(std::string(c.dir) + "/" + c.name);
    ASSERT_NE(by_path, nullptr) << c.dir;
    EXPECT_EQ(by_path->dir_path, c.dir);
    EXPECT_EQ(set.by_dos_name(c.dir, "letter"), by_path) << c.dir;
    EXPECT_EQ(set.by_long_name(c.dir, "LETTER"), by_path) << c.dir;
    EXPECT_EQ(set.by_long_name(c.dir, "Letter"), by_path) << c.dir;
    EXPECT_EQ(set.by_host_name(c.dir, "Letter"), by_path) << c.dir;
    EXPECT_EQ(set.by_host_name(c.dir, "letter"), by_path) << c.dir;
  }
  EXPECT_EQ(set.by_dos_name("/v/C", "LETTER"), nullptr);
}

// The descriptor is lent to one holder only (another open has its own
// offset), stays open while the file is in progress, and is closed once the
// file is complete and the holder it was lent to has let go of it.
TEST(StagedSet, DescriptorIsLentOnceAndClosedByTheLastHolder) {
  StagedSet set;
  StagedFile f = staged("/v", "Made", "MADE");
  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  f.fd = share_fd(fd);
  set.add(f);
  f.fd.reset();
  EXPECT_EQ(set.lend_fd("/v/Other"), nullptr);
  SharedFdRef lent = set.lend_fd("/v/Made");
  ASSERT_NE(lent, nullptr);
  EXPECT_EQ(lent->get(), fd);
  EXPECT_EQ(set.lend_fd("/v/Made"), nullptr);
  EXPECT_FALSE(set.all_complete());
  set.mark_complete("/v/Made");
  set.mark_complete("/v/Made");  // once only
  EXPECT_EQ(set.complete_count(), 1u);
  EXPECT_EQ(set.at_path("/v/Made")->fd, nullptr);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);  // still the holder's
  lent.reset();
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed

  StagedFile g = staged("/v", "Held", "HELD");
  const int held = open("/dev/null", O_RDONLY);
  ASSERT_GE(held, 0);
  g.fd = share_fd(held);
  set.add(g);
  g.fd.reset();
  set.mark_complete("/v/Held");
  EXPECT_EQ(fcntl(held, F_GETFD), -1);  // never lent: closed when complete
}

}  // namespace

// A group is full at kMaxWaiting complete files, or sooner once kMaxReplacing
// of them replace old files; files not yet complete do not count.
TEST(StagedSet, GroupFullAtItsFilesOrAtTheFilesThatReplaceOldOnes) {
  for (const bool replacing : {false, true}) {
    StagedSet set;
    const size_t full = replacing ? StagedSet::kMaxReplacing : StagedSet::kMaxWaiting;
    for (size_t i = 0; i <= full; ++i) {
      StagedFile f = staged("/v/A", "F" + std::to_string(i), "F" + std::to_string(i));
      if (replacing) f.replaced_host = f.entry.host_name;
      set.add(std::move(f));
    }
    for (size_t i = 0; i + 1 < full; ++i) set.mark_complete("/v/A/F" + std::to_string(i));
    EXPECT_FALSE(set.group_full()) << replacing;
    set.mark_complete("/v/A/F" + std::to_string(full - 1));
    EXPECT_TRUE(set.group_full()) << replacing;
    set.drop_complete();
    EXPECT_FALSE(set.group_full()) << replacing;
  }
}
