// A volume whose workstation lines do not match its share: what Mac clients
// wrote is still archived whole, and kestrix status says the form looks
// wrong. A resource fork too long for the stream attribute is refused, not cut.
#include <gtest/gtest.h>

#include "share_fixture.h"

namespace interop {
namespace {

const std::vector<std::string> kArchive = {"sys:public/mac", "to", "vol2:archive"};

std::string bytes_of(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 5 + (i >> 7));
  return s;
}

// One share and the form the workstation wrongly gives it.
struct Mismatch {
  const char* label;
  const char* share;
  ShareDef form;  // the workstation's lines
  const char* status_says;
};

const Mismatch kMismatches[] = {
    {"StreamForkOnFileVolume",
     kResourceStreamShare,
     {"", "file", "stream", "private"},
     "the form looks wrong: resource forks in the stream attribute (PUBLIC/MAC/Budget\xef\x80\xa1"
     "): the share may be resource = \"stream\"\n"},
    {"SidecarForkOnStreamVolume",
     kNetatalkShare,
     {"", "stream", "netatalk", "native"},
     "the form looks wrong: resource forks in \"._\" files (PUBLIC/MAC/Budget*): the share may be "
     "resource = \"file\"\n"},
    {"PrivateNamesOnNativeVolume",
     kPrivateShare,
     {"", "file", "netatalk", "native"},
     "the form looks wrong: names with Samba's private-use characters "
     "(PUBLIC/MAC/Budget\xef\x80\xa1"
     "): the share may be encoding = \"private\"\n"},
    {"NativeNamesOnPrivateVolume",
     kNetatalkShare,
     {"", "file", "netatalk", "private"},
     "the form looks wrong: names holding characters Windows refuses (PUBLIC/MAC/Budget*): the "
     "share may be encoding = \"native\"\n"},
};

class ShareFormMismatchTest : public ShareTest, public testing::WithParamInterface<Mismatch> {
 protected:
  std::string share() const override { return GetParam().share; }
  ShareDef volume_form() const override { return GetParam().form; }
};

TEST_P(ShareFormMismatchTest, ArchivesWholeAndStatusSaysSo) {
  const SmbMacFile file{"Budget*", bytes_of(70, 'd'), bytes_of(900, 'r'),
                        e2e::finder_info("XLS8", "XCEL")};
  ASSERT_NO_FATAL_FAILURE(write_over_smb(file));

  e2e::RunResult r = ws.brenlow(kArchive);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto files = file_records();
  ASSERT_EQ(files.size(), 1u) << r.out;
  EXPECT_EQ(files[0].long_name, "Budget*");
  EXPECT_EQ(files[0].resource_fork_length, file.resource.size());
  EXPECT_EQ(files[0].finder, file.finder);
  EXPECT_EQ(e2e::read_host_file(archive + "/" + files[0].archive_name).value_or("<none>"),
            file.data + file.resource);

  e2e::RunResult status = ws.kestrix({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find(GetParam().status_says), std::string::npos) << status.out;
}

// With the lines that match, status finds nothing to say.
TEST_P(ShareFormMismatchTest, MatchingLinesSayNothing) {
  ws.def.volume("FS1", "SYS")->resource = share_def(share()).resource;
  ws.def.volume("FS1", "SYS")->metadata = share_def(share()).metadata;
  ws.def.volume("FS1", "SYS")->encoding = share_def(share()).encoding;
  ASSERT_NO_FATAL_FAILURE(
      write_over_smb({"Budget*", "data", "resource", e2e::finder_info("TEXT", "ttxt")}));
  e2e::RunResult status = ws.kestrix({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  const ShareDef& def = share_def(share());
  EXPECT_NE(status.out.find("share form: fruit:resource = " + def.resource + ", fruit:metadata = " +
                            def.metadata + ", fruit:encoding = " + def.encoding + "\n"),
            std::string::npos)
      << status.out;
  EXPECT_EQ(status.out.find("looks wrong"), std::string::npos) << status.out;
}

INSTANTIATE_TEST_SUITE_P(Forms, ShareFormMismatchTest, testing::ValuesIn(kMismatches),
                         [](const testing::TestParamInfo<Mismatch>& param) {
                           return std::string(param.param.label);
                         });

class ResourceStreamShareTest : public ShareTest {
 protected:
  std::string share() const override { return kResourceStreamShare; }
};

// A resource fork longer than the file system's largest extended attribute
// (left in a "._" file on the share): archived whole, and a restore over it
// refuses that file, which stays as it was; the other file is restored.
TEST_F(ResourceStreamShareTest, ForkTooLongForTheStreamIsRefusedNotCut) {
  e2e::MacFile big;
  big.data = "big data";
  big.resource = bytes_of(70000, 'R');
  big.finder = e2e::finder_info("APPL", "BIGR");
  big.own_sidecar = true;
  ASSERT_TRUE(e2e::write_mac_file(mac, "Big", big));
  const SmbMacFile small{"Small", "small data", "small fork", e2e::finder_info("TEXT", "ttxt")};
  ASSERT_NO_FATAL_FAILURE(write_over_smb(small));

  e2e::RunResult a = ws.brenlow(kArchive);
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  auto files = file_records();
  ASSERT_EQ(files.size(), 2u) << a.out;
  for (const e2e::LogFileRecord& f : files) {
    if (f.long_name == "Big") {
      EXPECT_EQ(f.resource_fork_length, big.resource.size());
    }
  }
  const auto before = e2e::snapshot_tree(mac);

  e2e::RunResult r = ws.brenlow({"sys:public/mac", "from", "vol2:archive"}, "xyy");
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("Server file copy to file SYS:PUBLIC/MAC/BIG failed\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("1 files were not processed\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Brenlow complete, 1 files restored\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("a resource fork of"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("does not fit in an extended attribute"), std::string::npos) << r.err;

  // Big stands as it was, "._" file and all; Small is served with its fork.
  const auto after = e2e::snapshot_tree(mac);
  EXPECT_EQ(after.at("Big"), before.at("Big"));
  EXPECT_EQ(after.at("._Big"), before.at("._Big"));
  std::string error;
  EXPECT_EQ(smb->get(remote("Small") + ":AFP_Resource", &error).value_or("<" + error + ">"),
            small.resource);
  EXPECT_EQ(smb->get(remote("Small"), &error).value_or("<" + error + ">"), small.data);
}

}  // namespace
}  // namespace interop
