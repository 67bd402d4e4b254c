/*
 * Ties each test's SMB side to its workstation side. Suite set-up starts the server, and each
 * test's set-up makes a fresh directory under the share's host directory. That directory serves
 * both as the workstation's SYS volume and, by its last component, as the prefix of the SMB paths,
 * so what write_over_smb() sends is what the tested programs find on disk.
 */
#include "share_fixture.h"

#include <stdlib.h>

#include <filesystem>

namespace interop {

const char kNetatalkShare[] = "netatalk";
const char kStreamShare[] = "stream";
const char kPrivateShare[] = "private";
const char kResourceStreamShare[] = "rstream";

const std::vector<ShareDef>& share_defs() {
  static const std::vector<ShareDef> shares = {
      {kNetatalkShare, "file", "netatalk", "native"},
      {kStreamShare, "file", "stream", "native"},
      {kPrivateShare, "file", "netatalk", "private"},
      {kResourceStreamShare, "stream", "stream", "private"},
  };
  return shares;
}

const ShareDef& share_def(const std::string& name) {
  for (const ShareDef& def : share_defs())
    if (def.name == name) return def;
  // An unknown name gets the first entry, the netatalk share.
  return share_defs().front();
}

std::unique_ptr<SambaServer> ShareTest::server_;
std::string ShareTest::why_not_;

void ShareTest::SetUpTestSuite() {
  server_ = std::make_unique<SambaServer>();
  why_not_.clear();
  // A failed start does not fail the suite: why_not_ keeps the reason, and SetUp() skips each test
  // with it.
  if (!server_->start(share_defs(), &why_not_)) server_->stop();
}

void ShareTest::TearDownTestSuite() {
  if (server_) server_->stop();
  server_.reset();
}

void ShareTest::SetUp() {
  if (!server_ || !server_->running()) GTEST_SKIP() << "no private smbd: " << why_not_;
  // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds the
  // real path.
  std::string pattern = server_->share_dir(share()) + "/vol-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  volume = pattern;
  smb_volume_ = std::filesystem::path(volume).filename().string();
  ws.def.volume("FS1", "SYS")->host_dir = volume;
  // The share's form, as its smb.conf lines say it.
  const ShareDef form = volume_form();
  // A derived test may override volume_form() to make these lines disagree with the share.
  // form.name is not used, and may be empty.
  e2e::VolumeDef* sys = ws.def.volume("FS1", "SYS");
  sys->resource = form.resource;
  sys->metadata = form.metadata;
  sys->encoding = form.encoding;
  mac = ws.dir("FS1", "SYS", "PUBLIC/MAC");
  archive = ws.dir("FS1", "VOL2", "ARCHIVE");
  smb = std::make_unique<SmbClient>(*server_, share());
}

std::string ShareTest::remote_dir() const {
  return smb_volume_ + "\\PUBLIC\\MAC";
}

std::string ShareTest::remote(const std::string& long_name) const {
  return remote_dir() + "\\" + mac_client_name(long_name);
}

void ShareTest::write_over_smb(const SmbMacFile& file) {
  std::string error;
  const std::string path = remote(file.name);
  ASSERT_TRUE(smb->put(path, file.data, &error)) << error;
  if (!file.resource.empty()) {
    ASSERT_TRUE(smb->put(path + ":AFP_Resource", file.resource, &error)) << error;
  }
  if (file.finder != e2e::FinderInfo{}) {
    ASSERT_TRUE(smb->put_finder_info(path, file.finder, &error)) << error;
  }
}

e2e::ParsedLog ShareTest::log() const {
  return e2e::parse_log(e2e::read_host_file(archive + "/BRENLOW.LOG").value_or(""));
}

std::vector<e2e::LogFileRecord> ShareTest::file_records() const {
  std::vector<e2e::LogFileRecord> files;
  // Kind 1 is a file record. Binding to the records member keeps the temporary log alive during
  // the loop.
  for (const e2e::LogEntry& e : log().records)
    if (e.kind == 1) files.push_back(e.file);
  return files;
}

std::string share_label(const testing::TestParamInfo<std::string>& info) {
  return info.param;
}

}  // namespace interop
