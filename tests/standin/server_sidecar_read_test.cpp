// Reading a "._" file of an earlier version of this server: every entry is
// found wherever it lies in the file, near the start, across the first block
// read or far behind a long entry, and a table longer than that block is
// read whole.
#include <cstring>

#include "platform/macstore/mac_record.h"
#include "server_test_helpers.h"
#include "shell/services.h"

namespace {

using namespace server_test;
using kestrix::server::MacRecord;
using kestrix::server::PieceState;
using kestrix::server::read_mac_record;
using kestrix::server::StorageForm;

std::string be32(uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (24 - 8 * i));
  return b;
}

struct Entry {
  uint32_t id;
  std::string bytes;
};

// A sidecar of these entries, in this order, after a table that also lists
// `empty_entries` entries of length 0.
std::string sidecar_of(const std::vector<Entry>& entries, uint32_t empty_entries) {
  const uint32_t count = static_cast<uint32_t>(entries.size()) + empty_entries;
  std::string head = be32(0x00051607) + be32(0x00020000) + std::string(16, '\0');
  head += static_cast<char>(count >> 8);
  head += static_cast<char>(count & 0xFF);
  uint32_t offset = 26 + 12 * count;
  std::string table, body;
  for (const Entry& e : entries) {
    table += be32(e.id) + be32(offset) + be32(static_cast<uint32_t>(e.bytes.size()));
    body += e.bytes;
    offset += static_cast<uint32_t>(e.bytes.size());
  }
  for (uint32_t i = 0; i < empty_entries; ++i) table += be32(0x70000000 + i) + be32(0) + be32(0);
  return head + table + body;
}

std::string placeholder() {
  std::string fork(286, '\0');
  const char text[] = "This resource fork intentionally left blank";
  std::memcpy(&fork[16], text, sizeof text - 1);
  return fork;
}

TEST(SidecarRead, EntriesAreFoundWhereverTheyLie) {
  std::string finder = "TEXTttxt" + std::string(24, '\x01');
  std::string dates = be32(1) + be32(2) + be32(3) + be32(4);
  // Version 1, flags 05h, attributes 21h, owner 7.
  std::string priv = std::string{'\x01', '\x05', '\x21', '\0'} + be32(7) + std::string(24, '\0');
  struct Case {
    const char* name;
    size_t pad;  // bytes of an entry this server does not know, before the others
    uint32_t empty_entries;
    bool placeholder;
  } cases[] = {
      {"all near the start", 0, 0, false},
      {"across the first block", 4096 - 200, 0, false},
      {"far behind a long entry", 70000, 0, false},
      {"a table longer than the first block", 0, 400, false},
      {"the placeholder far behind", 9000, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string resource = c.placeholder ? placeholder() : std::string("the resource fork");
    std::vector<Entry> entries = {
        {0x7FFFFFFF, std::string(c.pad, 'p')},
        {9, finder},
        {3, "Real Name"},
        {8, dates},
        {0xCB585452, priv},
        {2, resource},
    };
    write_host_file(dir / "F", "data");
    write_host_file(dir / "._F", sidecar_of(entries, c.empty_entries));
    MacRecord r = read_mac_record(dir / "F", dir / "._F", StorageForm::kExtendedAttributes, true);
    ASSERT_EQ(r.sidecar_state, PieceState::kValid);
    const auto& d = r.sidecar;
    uint8_t shown[32];
    r.finder_info(shown);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(shown), 32), finder);
    EXPECT_TRUE(d.has_real_name);
    EXPECT_EQ(d.real_name, "Real Name");
    ASSERT_TRUE(d.has_dates);
    EXPECT_EQ(d.dates.created, 1);
    EXPECT_EQ(d.dates.accessed, 4);
    ASSERT_NE(r.legacy_fields(), nullptr);
    EXPECT_EQ(r.legacy_fields()->flags, 0x05);
    EXPECT_EQ(r.legacy_fields()->attributes, file_attribute::kReadOnly | kAttributeArchiveNeeded);
    EXPECT_EQ(r.legacy_fields()->owner, 7u);
    EXPECT_EQ(d.placeholder, c.placeholder);
    EXPECT_EQ(r.resource_length(), c.placeholder ? 0u : resource.size());
    EXPECT_EQ(d.resource_index, 5);
    EXPECT_EQ(d.layout.entries.size(), 6u + c.empty_entries);
  }
}

}  // namespace
