// The listing kept up to date by the server's own adds and removals: entries
// added in any order are found at once and come out in sorted order, and a
// scan's place stays on the entry it was on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/server/namespace/directory_cache.h"
#include "temp_tree.h"

namespace {

using kestrix::server::DirectoryCache;
using kestrix::server::Listing;

std::vector<std::string> host_names(const Listing& l) {
  std::vector<std::string> names;
  for (const auto& e : l.entries) names.push_back(e.host_name);
  return names;
}

TEST(DirectoryCacheAdded, AnyOrderIsFoundAtOnceAndMergedInOrder) {
  test_support::TempTree tree("brenlow-listing");
  for (const char* name : {"B.DAT", "M.DAT", "T.DAT"}) tree.write_file(name, "x");
  DirectoryCache cache;
  Listing* l = cache.get(tree.root());
  ASSERT_NE(l, nullptr);
  l->file_scan_at = 1;  // a scan stopped at M.DAT

  for (const char* name : {"Z.DAT", "A.DAT", "N.DAT", "C.DAT"}) {
    tree.write_file(name, "x");
    cache.added(tree.root(), name, false);
  }
  for (const char* name : {"A.DAT", "C.DAT", "N.DAT", "Z.DAT"}) {
    ASSERT_NE(l->find_host(name), nullptr) << name;
    EXPECT_NE(l->find_dos(name), nullptr) << name;
  }
  cache.added(tree.root(), "A.DAT", false);  // twice: one entry
  l->merge_added();
  EXPECT_EQ(host_names(*l), (std::vector<std::string>{"A.DAT", "B.DAT", "C.DAT", "M.DAT", "N.DAT",
                                                      "T.DAT", "Z.DAT"}));
  EXPECT_EQ(l->entries[l->file_scan_at].host_name, "M.DAT");

  // A removal of an entry still waiting to be merged.
  cache.added(tree.root(), "D.DAT", false);
  cache.removed(tree.root(), "D.DAT");
  EXPECT_EQ(l->find_host("D.DAT"), nullptr);
  EXPECT_EQ(l->find_dos("D.DAT"), nullptr);
  EXPECT_EQ(l->entries[l->file_scan_at].host_name, "M.DAT");
  EXPECT_EQ(l->entries.size(), 7u);
}

}  // namespace
