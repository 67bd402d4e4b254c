// What brenlow and the kestrix helper leave on a share stays what Samba
// reads: an archive run keeps Samba's own files intact, sidecars that macOS
// wrote stay readable, and a file made by `kestrix put` opens on Mac clients.
#include <gtest/gtest.h>

#include <map>

#include "host_xattr.h"
#include "share_fixture.h"

namespace interop {
namespace {

using e2e::finder_info;

const std::vector<std::string> kArchive = {"sys:public/mac", "to", "vol2:archive"};
const std::string kFixtures = std::string(BRENLOW_SOURCE_DIR) + "/../shared/fixtures/appledouble";

// What Samba keeps of a file besides its data: the `._` file and the Finder info xattrs.
std::map<std::string, std::string> samba_state(const std::string& dir, const std::string& name) {
  std::map<std::string, std::string> state;
  if (auto sidecar = e2e::read_host_file(dir + "/._" + name)) state["._"] = *sidecar;
  for (const char* attribute : {"user.org.netatalk.Metadata", "user.DosStream.AFP_AfpInfo:$DATA",
                                "user.DosStream.AFP_Resource:$DATA"})
    if (auto value = read_xattr(dir + "/" + name, attribute)) state[attribute] = *value;
  return state;
}

class SambaStorageTest : public EachShareTest {
 protected:
  // A name as the share keeps it on the disk (no "/" in these).
  std::string on_disk(const std::string& name) const {
    return share_def(share()).encoding == "private" ? mac_client_name(name) : name;
  }
};

TEST_P(SambaStorageTest, ArchiveRunLeavesWhatSambaKeepsReadable) {
  const std::vector<SmbMacFile> files = {
      {"PICTURE", std::string(130, 'd'), std::string(256, 'r'), finder_info("PICT", "8BIM")},
      {"NORSRC", "text only", "", finder_info("TEXT", "ttxt")},
      {"Icon\r", "", std::string(300, 'i'), finder_info("icon", "MACS", 0x4000)},
  };
  std::map<std::string, std::map<std::string, std::string>> before;
  for (const SmbMacFile& f : files) {
    ASSERT_NO_FATAL_FAILURE(write_over_smb(f));
    before[f.name] = samba_state(mac, on_disk(f.name));
    ASSERT_FALSE(before[f.name].empty()) << "Samba keeps the Finder info of " << f.name;
  }

  e2e::RunResult r = ws.brenlow(kArchive);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(file_records().size(), files.size()) << r.out;

  for (const SmbMacFile& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(samba_state(mac, on_disk(f.name)), before[f.name]) << "Samba's own bytes are kept";
    // Samba still reads every fork: no NT_STATUS_REVISION_MISMATCH, no lost Finder info.
    std::string error;
    EXPECT_EQ(smb->get(remote(f.name), &error).value_or("<" + error + ">"), f.data);
    if (!f.resource.empty()) {
      EXPECT_EQ(smb->get(remote(f.name) + ":AFP_Resource", &error).value_or("<" + error + ">"),
                f.resource);
    }
    auto finder = smb->finder_info(remote(f.name), &error);
    ASSERT_TRUE(finder) << error;
    EXPECT_EQ(*finder, f.finder);
  }
}

INSTANTIATE_TEST_SUITE_P(Shares, SambaStorageTest,
                         testing::Values(kNetatalkShare, kStreamShare, kPrivateShare,
                                         kResourceStreamShare),
                         share_label);

using NetatalkShareTest = ShareTest;

// Sidecars that macOS wrote (an ATTR block of extended attributes inside a long
// Finder info entry, the placeholder resource fork) are archived as they are
// and Samba still converts and reads them afterwards.
TEST_F(NetatalkShareTest, SidecarsWrittenByMacOsStayReadable) {
  if (!e2e::host_exists(kFixtures)) GTEST_SKIP() << "the shared fixtures are not at " << kFixtures;
  for (const char* name : {"DSSTORE", "DOWNLOAD"})
    ASSERT_TRUE(e2e::write_host_file(mac + "/" + name, "data"));
  ASSERT_TRUE(e2e::write_host_file(mac + "/._DSSTORE",
                                   *e2e::read_host_file(kFixtures + "/macos-dsstore.sidecar")));
  ASSERT_TRUE(e2e::write_host_file(
      mac + "/._DOWNLOAD", *e2e::read_host_file(kFixtures + "/macos-quarantine-only.sidecar")));

  e2e::RunResult r = ws.brenlow(kArchive);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto files = file_records();
  ASSERT_EQ(files.size(), 1u) << "DOWNLOAD has no Macintosh data\n" << r.out;
  EXPECT_EQ(files[0].dos_name, "DSSTORE");
  EXPECT_EQ(files[0].finder, finder_info("    ", "    ", 0x0010));
  EXPECT_EQ(files[0].resource_fork_length, 0u) << "the placeholder reads as no resource fork";

  std::string error;
  // Samba converts each sidecar at the first open of a fork stream.
  for (const char* name : {"DSSTORE", "DOWNLOAD"})
    EXPECT_TRUE(smb->get(remote(name) + ":AFP_Resource", &error)) << name << ": " << error;
  auto finder = smb->finder_info(remote("DSSTORE"), &error);
  ASSERT_TRUE(finder) << error;
  EXPECT_EQ(*finder, finder_info("    ", "    ", 0x0010));
  EXPECT_EQ(smb->get(remote("DOWNLOAD") + ":com.apple.quarantine", &error).value_or(error),
            "0002;597b01c4;Preview;");
}

// Files made by the stand-in's own helper open on Mac clients with their
// Finder info and resource fork, whatever their names.
TEST_F(NetatalkShareTest, KestrixPutFilesOpenOnMacClients) {
  const std::string rsrc = ws.path("rsrc.bin");
  ASSERT_TRUE(e2e::write_host_file(rsrc, std::string(500, 'R')));
  struct Made {
    std::string name;
    std::vector<std::string> options;
    std::string data;
    std::string resource;
    e2e::FinderInfo finder;
  };
  const std::vector<Made> made = {
      {"Read Me",
       {"--data-text", "hello", "--rsrc", rsrc, "--type", "TEXT", "--creator", "ttxt", "--flags",
        "0400"},
       "hello",
       std::string(500, 'R'),
       finder_info("TEXT", "ttxt", 0x0400)},
      {"NOTES",
       {"--data-text", "notes", "--type", "TEXT", "--creator", "ttxt"},
       "notes",
       "",
       finder_info("TEXT", "ttxt")},
      {"Icon\r",
       {"--rsrc", rsrc, "--type", "icon", "--creator", "MACS"},
       "",
       std::string(500, 'R'),
       finder_info("icon", "MACS")},
  };
  for (const Made& m : made) {
    std::vector<std::string> args = {"put", mac, m.name};
    args.insert(args.end(), m.options.begin(), m.options.end());
    e2e::RunResult r = ws.kestrix(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  for (const Made& m : made) {
    SCOPED_TRACE(m.name);
    std::string error;
    EXPECT_EQ(smb->get(remote(m.name), &error).value_or("<" + error + ">"), m.data);
    auto info = smb->allinfo(remote(m.name), &error);
    ASSERT_TRUE(info) << error;
    if (m.resource.empty()) {
      EXPECT_EQ(info->streams.count(":AFP_Resource:$DATA"), 0u);
    } else {
      EXPECT_EQ(smb->get(remote(m.name) + ":AFP_Resource", &error).value_or("<" + error + ">"),
                m.resource);
    }
    auto finder = smb->finder_info(remote(m.name), &error);
    ASSERT_TRUE(finder) << error;
    EXPECT_EQ(*finder, m.finder);
  }
}

}  // namespace
}  // namespace interop
