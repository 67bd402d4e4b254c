// What the other interoperability tests take for granted about Samba itself:
// the layouts it writes (those of the shared fixtures), that it reads them
// when another program wrote them, the layouts it refuses, and how it shows
// names. A Samba that behaves otherwise fails here, not in brenlow's tests.
#include <gtest/gtest.h>

#include <algorithm>

#include "host_xattr.h"
#include "share_fixture.h"

namespace interop {
namespace {

using e2e::finder_info;

const std::string kSamba = std::string(BRENLOW_SOURCE_DIR) + "/../shared/fixtures/samba";
const time_t kCreated = e2e::utc(1991, 7, 3, 10, 20, 30);
const time_t kWritten = e2e::utc(1995, 12, 31, 23, 59, 58);
const e2e::FinderInfo kPicture = finder_info("PICT", "8BIM", 0x0100);

std::string fixture(const std::string& relative) {
  return e2e::read_host_file(kSamba + "/" + relative).value_or("<missing " + relative + ">");
}

// The 256-byte resource fork of the fixtures' PICTURE.
std::string picture_resource() {
  std::string r("\0\0\1\0", 4);
  for (int i = 0; i < 63; ++i) r += "RSRC";
  return r;
}

// The xattr holding the Finder info on a share, and its fixture.
struct MetadataForm {
  std::string attribute;
  std::string fixture;
};

MetadataForm form_of(const std::string& share) {
  if (share == kStreamShare)
    return {"user.DosStream.AFP_AfpInfo:$DATA", "stream/PICTURE.xattr.DosStream.AFP_AfpInfo_DATA"};
  return {"user.org.netatalk.Metadata", "netatalk/PICTURE.xattr.org.netatalk.Metadata"};
}

class SambaPeerTest : public EachShareTest {
 protected:
  void SetUp() override {
    EachShareTest::SetUp();
    if (IsSkipped()) return;
    if (!e2e::host_exists(kSamba)) GTEST_SKIP() << "the shared fixtures are not at " << kSamba;
  }
};

TEST_P(SambaPeerTest, WritesTheLayoutsOfTheFixtures) {
  const std::string path = remote("PICTURE");
  std::string error;
  ASSERT_NO_FATAL_FAILURE(
      write_over_smb({"PICTURE", std::string(130, 'd'), picture_resource(), kPicture}));
  ASSERT_TRUE(smb->set_times(path, kCreated, kWritten, &error)) << error;
  ASSERT_TRUE(smb->setmode(path, "+r", &error)) << error;

  const MetadataForm form = form_of(GetParam());
  EXPECT_EQ(e2e::read_host_file(mac + "/._PICTURE").value_or(""),
            fixture("netatalk/PICTURE.sidecar"));
  EXPECT_EQ(read_xattr(mac + "/PICTURE", "user.DOSATTRIB").value_or(""),
            fixture("netatalk/PICTURE.xattr.DOSATTRIB"));
  std::string metadata = read_xattr(mac + "/PICTURE", form.attribute).value_or("");
  std::string expected = fixture(form.fixture);
  if (GetParam() == kNetatalkShare && metadata.size() == 402 && expected.size() == 402) {
    // The modification and access dates of the dates entry (at 354) are the time of writing.
    metadata.replace(358, 4, expected, 358, 4);
    metadata.replace(366, 4, expected, 366, 4);
  }
  EXPECT_EQ(metadata, expected);

  auto info = smb->allinfo(path, &error);
  ASSERT_TRUE(info) << error;
  EXPECT_EQ(info->create_time, kCreated);
  EXPECT_EQ(info->write_time, kWritten);
  EXPECT_EQ(info->attributes, 0x21u);
}

TEST_P(SambaPeerTest, ReadsTheFixturesWrittenByAnotherProgram) {
  const MetadataForm form = form_of(GetParam());
  const std::string host = mac + "/PICTURE";
  ASSERT_TRUE(e2e::write_host_file(host, "data"));
  ASSERT_TRUE(e2e::write_host_file(mac + "/._PICTURE", fixture("netatalk/PICTURE.sidecar")));
  ASSERT_TRUE(write_xattr(host, "user.DOSATTRIB", fixture("netatalk/PICTURE.xattr.DOSATTRIB")));
  ASSERT_TRUE(write_xattr(host, form.attribute, fixture(form.fixture)));

  std::string error;
  auto finder = smb->finder_info(remote("PICTURE"), &error);
  ASSERT_TRUE(finder) << error;
  EXPECT_EQ(*finder, kPicture);
  EXPECT_EQ(smb->get(remote("PICTURE") + ":AFP_Resource", &error).value_or(error),
            picture_resource());
  auto info = smb->allinfo(remote("PICTURE"), &error);
  ASSERT_TRUE(info) << error;
  EXPECT_EQ(info->create_time, kCreated);
  EXPECT_EQ(info->attributes, 0x21u);
}

INSTANTIATE_TEST_SUITE_P(Shares, SambaPeerTest, testing::Values(kNetatalkShare, kStreamShare),
                         share_label);

using SambaRefusalTest = ShareTest;

// A `._` file of any other number of entries than two is refused.
TEST_F(SambaRefusalTest, SidecarWithThreeEntriesIsRefused) {
  std::string sidecar;
  for (uint32_t word : {0x00051607u, 0x00020000u}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      sidecar.push_back(static_cast<char>(word >> shift));
  }
  sidecar += std::string("Netatalk        ") + std::string("\0\3", 2);
  // Entries: Finder info 9 at 3Eh (32), dates 8 at 5Eh (16), resource fork 2 at 6Eh (4).
  const uint8_t table[] = {0, 0,    0, 9, 0, 0,  0, 0x3E, 0, 0, 0, 32, 0, 0,    0, 8, 0, 0,
                           0, 0x5E, 0, 0, 0, 16, 0, 0,    0, 2, 0, 0,  0, 0x6E, 0, 0, 0, 4};
  sidecar.append(reinterpret_cast<const char*>(table), sizeof table);
  sidecar += std::string(48, '\0') + "RSRC";
  ASSERT_TRUE(e2e::write_host_file(mac + "/THREE", "data"));
  ASSERT_TRUE(e2e::write_host_file(mac + "/._THREE", sidecar));
  std::string error;
  EXPECT_FALSE(smb->get(remote("THREE") + ":AFP_Resource", &error));
  EXPECT_NE(error.find("NT_STATUS_REVISION_MISMATCH"), std::string::npos) << error;
}

// A metadata xattr that is not Samba's own 402-byte layout of 8 entries is
// deleted by Samba the first time it looks at the file.
TEST_F(SambaRefusalTest, MetadataOfAnotherLayoutIsDeleted) {
  if (!e2e::host_exists(kSamba)) GTEST_SKIP() << "the shared fixtures are not at " << kSamba;
  const std::string samba = fixture("netatalk/PICTURE.xattr.org.netatalk.Metadata");
  ASSERT_EQ(samba.size(), 402u);
  // Only the Finder info entry, at offset 38, padded to 402 bytes.
  std::string one_entry = samba.substr(0, 24) + std::string("\0\1", 2) +
                          std::string("\0\0\0\x09\0\0\0\x26\0\0\0\x20", 12) + samba.substr(122, 32);
  one_entry.resize(402, '\0');
  const std::string host = mac + "/OTHER";
  ASSERT_TRUE(e2e::write_host_file(host, "data"));
  ASSERT_TRUE(write_xattr(host, "user.org.netatalk.Metadata", one_entry));
  std::string error;
  EXPECT_FALSE(smb->finder_info(remote("OTHER"), &error));
  EXPECT_FALSE(read_xattr(host, "user.org.netatalk.Metadata")) << "Samba deleted it";
}

using SambaNamesTest = ShareTest;

// With fruit:encoding = native the characters Windows forbids are stored as
// themselves and shown to clients as U+F001..U+F027; names are not normalised.
TEST_F(SambaNamesTest, NamesShowAsStored) {
  const std::vector<std::string> on_disk = {"Icon\r", "a:b", "Caf\xc3\xa9", "Cafe\xcc\x81"};
  for (const std::string& name : on_disk) ASSERT_TRUE(e2e::write_host_file(mac + "/" + name, name));
  std::string error;
  std::vector<std::string> names = smb->list(remote_dir(), &error);
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (const std::string& name : on_disk) expected.push_back(mac_client_name(name));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected) << error;
  // Each form of "Café" is its own file.
  for (const std::string& name : on_disk)
    EXPECT_EQ(smb->get(remote(name), &error).value_or(error), name);
  // A name written by a Mac client lands with the character itself.
  ASSERT_TRUE(smb->put(remote("x/y\x01"), "mac", &error)) << error;
  EXPECT_TRUE(e2e::host_exists(mac + "/x:y\x01"));
}

// With fruit:resource = stream the resource fork is the attribute
// user.DosStream.AFP_Resource:$DATA: its bytes and a NUL, no `._` file;
// Samba reads one another program wrote the same way, and refuses a fork
// longer than the file system's largest attribute, keeping none of it.
class SambaResourceStreamTest : public ShareTest {
 protected:
  std::string share() const override { return kResourceStreamShare; }
};

TEST_F(SambaResourceStreamTest, ForkIsTheStreamAttributeWithANul) {
  const char kStream[] = "user.DosStream.AFP_Resource:$DATA";
  std::string error;
  ASSERT_NO_FATAL_FAILURE(write_over_smb({"PICTURE", "data", picture_resource(), kPicture}));
  EXPECT_EQ(read_xattr(mac + "/PICTURE", kStream).value_or("<none>"),
            picture_resource() + std::string(1, '\0'));
  EXPECT_FALSE(e2e::host_exists(mac + "/._PICTURE"));

  ASSERT_TRUE(e2e::write_host_file(mac + "/OTHER", "data"));
  ASSERT_TRUE(write_xattr(mac + "/OTHER", kStream, std::string("from elsewhere") + '\0'));
  EXPECT_EQ(smb->get(remote("OTHER") + ":AFP_Resource", &error).value_or(error), "from elsewhere");

  ASSERT_TRUE(e2e::write_host_file(mac + "/BIG", "data"));
  EXPECT_FALSE(smb->put(remote("BIG") + ":AFP_Resource", std::string(70000, 'b'), &error));
  EXPECT_LE(read_xattr(mac + "/BIG", kStream).value_or("").size(), 1u) << "nothing of it kept";
}

// With fruit:encoding = private the characters Windows forbids stay the
// private-use characters a Mac client sends; names are not normalised.
class SambaPrivateNamesTest : public ShareTest {
 protected:
  std::string share() const override { return kPrivateShare; }
};

TEST_F(SambaPrivateNamesTest, PrivateUseCharactersStayOnTheDisk) {
  std::string error;
  ASSERT_TRUE(smb->put(remote("Q1/ Budget*\r"), "mac", &error)) << error;
  EXPECT_TRUE(e2e::host_exists(mac + "/Q1\xef\x80\xa2 Budget\xef\x80\xa1\xef\x80\x8d"));
  ASSERT_TRUE(smb->put(remote("Cafe\xcc\x81"), "mac", &error)) << error;
  EXPECT_TRUE(e2e::host_exists(mac + "/Cafe\xcc\x81"));
  // A native name there is not the file a Mac client names.
  ASSERT_TRUE(e2e::write_host_file(mac + "/a:b", "native"));
  EXPECT_FALSE(smb->get(remote("a/b"), &error));
}

}  // namespace
}  // namespace interop
