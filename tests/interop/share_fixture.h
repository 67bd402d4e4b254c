// The interoperability tests' fixture: one private smbd per test suite with a
// share of each metadata form, and per test a directory of its own on the
// share that is volume SYS of a temporary workstation.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "samba_server.h"
#include "smb_client.h"

namespace interop {

// Share names, one per share form (fruit:resource, fruit:metadata,
// fruit:encoding): file, netatalk, native; file, stream, native; file,
// netatalk, private (Samba's defaults); stream, stream, private (no "._"
// files, as on ZFS).
extern const char kNetatalkShare[];
extern const char kStreamShare[];
extern const char kPrivateShare[];
extern const char kResourceStreamShare[];
// Every share, in that order.
const std::vector<ShareDef>& share_defs();
const ShareDef& share_def(const std::string& name);

// A Macintosh file as a Mac client writes it over SMB.
struct SmbMacFile {
  std::string name;  // the long name, UTF-8, as the Mac user typed it
  std::string data;
  std::string resource;
  e2e::FinderInfo finder{};
};

class ShareTest : public testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  // Skips the test, with the reason, when smbd could not be started.
  void SetUp() override;
  // The share this test works on.
  virtual std::string share() const { return kNetatalkShare; }
  // The form the workstation file gives SYS (the share's own by default).
  virtual ShareDef volume_form() const { return share_def(share()); }

  // The workstation: FS1/SYS is this test's directory on the share, the
  // archive goes to FS1/VOL2 (off the share).
  e2e::TempWorkstation ws;
  std::string volume;   // host directory of SYS
  std::string mac;      // host directory of SYS:PUBLIC/MAC
  std::string archive;  // host directory of VOL2:ARCHIVE
  std::unique_ptr<SmbClient> smb;

  // SMB path of SYS:PUBLIC/MAC, and of a name in it as a Mac client sends it.
  std::string remote_dir() const;
  std::string remote(const std::string& long_name) const;
  // Writes the data fork, then the resource fork, then the Finder info (a
  // later data write would drop the AfpInfo that Samba keeps in an xattr).
  void write_over_smb(const SmbMacFile& file);
  e2e::ParsedLog log() const;
  std::vector<e2e::LogFileRecord> file_records() const;

 private:
  std::string smb_volume_;  // the test's directory as an SMB path

  static std::unique_ptr<SambaServer> server_;
  static std::string why_not_;
};

// The same tests on each share.
class EachShareTest : public ShareTest, public testing::WithParamInterface<std::string> {
 protected:
  std::string share() const override { return GetParam(); }
};

// The share's name as the label of a parametrised test.
std::string share_label(const testing::TestParamInfo<std::string>& info);

}  // namespace interop
