// Restore runs of the built program that fail part way through a file
// restored over an existing one: an archive file shorter than its record
// says ends the copy of one fork in the middle.
#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace {

using e2e::MacFile;

TEST(RestoreFaults, ForkCopyFailingMidwayKeepsTheOldFileWhole) {
  struct Case {
    const char* what;
    uint32_t data, resource;  // as the record says
    std::string archive_file;
  };
  const Case cases[] = {
      {"data fork", 5000, 4, e2e::pattern_bytes(1000, 'n')},
      {"resource fork", 5, 4000, "hello" + e2e::pattern_bytes(1000, 'r')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempWorkstation ws;
    const std::string mac = ws.dir("FS1", "SYS", "PUBLIC/MAC");
    const std::string archive = ws.dir("FS1", "SYS", "ARCHIVE");
    MacFile old{"old contents", "old resource fork", e2e::finder_info("APPL", "KXED", 0x2100)};
    ASSERT_TRUE(ws.put(mac, "Kept", old));
    const auto before = e2e::snapshot_tree(mac);

    e2e::LogFileRecord record;
    record.dos_name = "KEPT";
    record.long_name = "Kept";
    record.archive_name = "KEPT";
    record.data_fork_length = c.data;
    record.resource_fork_length = c.resource;
    record.finder = e2e::finder_info("TEXT", "ttxt");
    record.last_update = e2e::pack_date_time(1991, 5, 4, 10, 20, 30);
    record.archived_at = e2e::pack_date_time(1991, 7, 3, 14, 5, 8);
    ASSERT_TRUE(e2e::write_host_file(archive + "/KEPT", c.archive_file));
    ASSERT_TRUE(e2e::write_host_file(
        archive + "/BRENLOW.LOG", e2e::make_text_record(e2e::kDirectoryRecord, "SYS:PUBLIC/MAC") +
                                      e2e::make_file_record(record)));

    e2e::RunResult r = ws.brenlow({"sys:public/mac", "from", "sys:archive"}, "xy");
    EXPECT_EQ(r.transcript(),
              e2e::prelude("Restoring to FS1/SYS:PUBLIC/MAC/* from FS1/SYS:ARCHIVE\n") +
                  "SYS:PUBLIC/MAC/KEPT archived on 07/03/1991 14:05:08 \n"
                  "Replace existing file Y/N?Y\n"
                  "Server file copy to file SYS:PUBLIC/MAC/KEPT failed\n\a"
                  "1 files were not processed\n\a" +
                  e2e::restored_summary(0));
    // One file's fault: the run goes on to its normal end.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");

    // The old file as it was, and nothing of the new one left behind.
    EXPECT_EQ(e2e::snapshot_tree(mac), before);
    auto kept = e2e::read_mac_file(mac, "Kept");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->data, old.data);
    EXPECT_EQ(kept->resource, old.resource);
    EXPECT_TRUE(kept->finder == old.finder);
    std::string error;
    auto listed = e2e::server_listing(ws.def, "FS1", "SYS:PUBLIC/MAC", &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].long_name, "Kept");
    EXPECT_EQ(listed[0].data_fork_length, old.data.size());
    EXPECT_EQ(listed[0].resource_fork_length, old.resource.size());
  }
}

}  // namespace
