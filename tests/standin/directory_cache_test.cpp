// The listing kept up to date by the server's own adds and removals: entries
// added in any order are found at once and come out in sorted order, and a
// scan's place stays on the entry it was on. Listings of directories left
// behind are let go only when a read gives them back as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/server/namespace/directory_cache.h"
#include "temp_tree.h"

namespace {

using kestrix::server::DirectoryCache;
using kestrix::server::ListedEntry;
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

TEST(DirectoryCacheAdded, ManyOutOfOrderAreMergedAsTheyComeAndKeepTheScanPlace) {
  test_support::TempTree tree("brenlow-listing");
  for (const char* name : {"A.DAT", "M.DAT", "ZZZZZZZZ.DAT"}) tree.write_file(name, "x");
  DirectoryCache cache;
  Listing* l = cache.get(tree.root());
  ASSERT_NE(l, nullptr);
  l->file_scan_at = 1;  // a scan stopped at M.DAT
  // Made in descending order, before and after the scan's place; the
  // listing is only told (no files needed).
  constexpr int kAdded = 5000;
  for (int i = kAdded; i > 0; --i) {
    const std::string name = (i % 2 ? "B" : "N") + std::to_string(1000000 + i) + ".DAT";
    cache.add_entry(tree.root(), name, false);
    EXPECT_LE(l->added.size(), 1024u + l->entries.size() / 32) << name;
    EXPECT_EQ(l->entries[l->file_scan_at].host_name, "M.DAT") << name;
  }
  ASSERT_NE(l->find_host("B1000001.DAT"), nullptr);
  ASSERT_NE(l->find_dos("n1005000.dat"), nullptr);
  l->merge_added();
  ASSERT_EQ(l->entries.size(), 3u + kAdded);
  for (size_t i = 1; i < l->entries.size(); ++i) {
    ASSERT_LT(l->entries[i - 1].host_name, l->entries[i].host_name) << i;
  }
  EXPECT_EQ(l->entries[l->file_scan_at].host_name, "M.DAT");
  EXPECT_EQ(l->file_scan_at, 1u + kAdded / 2);

  // One entry waiting holds back none made in order after the last in place.
  cache.add_entry(tree.root(), "B0.DAT", false);
  for (int i = 0; i < 100; ++i) {
    cache.add_entry(tree.root(), "z" + std::to_string(1000 + i) + ".dat", false);
  }
  EXPECT_EQ(l->added.size(), 1u);
  l->merge_added();
  EXPECT_EQ(l->entries.front().host_name, "A.DAT");
  EXPECT_EQ(l->entries[1].host_name, "B0.DAT");
  EXPECT_EQ(l->entries.back().host_name, "z1099.dat");
  EXPECT_EQ(l->entries[l->file_scan_at].host_name, "M.DAT");
}

// Host name -> DOS name of every entry, added ones too.
std::map<std::string, std::string> dos_names(Listing* l) {
  l->merge_added();
  std::map<std::string, std::string> names;
  for (const ListedEntry& e : l->entries) names[e.host_name] = e.dos_name();
  return names;
}

// A directory whose entries include derived DOS names and a subdirectory,
// with scans stopped in it, then other directories read until the cache
// lets go of what it can.
struct LetGoCase {
  const char* what;
  // What the server does in the directory after reading it.
  std::function<void(test_support::TempTree&, DirectoryCache&, const std::string&)> then;
  bool let_go;
};

class DirectoryCacheLetGo : public testing::TestWithParam<LetGoCase> {};

TEST_P(DirectoryCacheLetGo, ReadAgainWithTheSameNamesAndScanPlaces) {
  test_support::TempTree tree("brenlow-let-go");
  const std::string dir = tree.make_dir("A");
  for (const char* name : {"A/Report number 1.txt", "A/Report number 2.txt", "A/README.TXT",
                           "A/Readme.Txt", "A/ZETA.DAT"}) {
    tree.write_file(name, "x");
  }
  tree.make_dir("A/SUB");
  DirectoryCache cache(DirectoryCache::Limits{8, 2});
  Listing* l = cache.get(dir);
  ASSERT_NE(l, nullptr);
  l->file_scan_at = 3;       // stopped at "Report number 2.txt"
  l->directory_scan_at = 4;  // stopped at SUB
  GetParam().then(tree, cache, dir);
  l = cache.known(dir);
  ASSERT_NE(l, nullptr);
  const std::map<std::string, std::string> before = dos_names(l);
  const std::string file_at = l->entries[l->file_scan_at].host_name;
  const std::string directory_at = l->entries[l->directory_scan_at].host_name;

  for (int d = 0; d < 6; ++d) {
    const std::string other = "B" + std::to_string(d);
    for (int f = 0; f < 3; ++f) tree.write_file(other + "/F" + std::to_string(f) + ".DAT", "x");
    ASSERT_NE(cache.get(tree.path(other)), nullptr);
  }

  EXPECT_EQ(cache.known(dir) == nullptr, GetParam().let_go);
  l = cache.get(dir);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(dos_names(l), before);
  EXPECT_EQ(l->entries[l->file_scan_at].host_name, file_at);
  EXPECT_EQ(l->entries[l->directory_scan_at].host_name, directory_at);
}

void nothing(test_support::TempTree&, DirectoryCache&, const std::string&) {}

INSTANTIATE_TEST_SUITE_P(
    Left, DirectoryCacheLetGo,
    testing::Values(
        LetGoCase{"as_read", nothing, true},
        // A natural DOS name leaves every other name as a read gives it,
        // before the scan places too.
        LetGoCase{"added_natural_names",
                  [](test_support::TempTree& tree, DirectoryCache& cache, const std::string& dir) {
                    for (const char* name : {"AAA.DAT", "ZZZ.DAT"}) {
                      tree.write_file(std::string("A/") + name, "x");
                      cache.add_entry(dir, name, false);
                    }
                    cache.touched(dir);
                  },
                  true},
        // A derived name may not be the one a read gives: kept.
        LetGoCase{"added_derived_name",
                  [](test_support::TempTree& tree, DirectoryCache& cache, const std::string& dir) {
                    tree.write_file("A/Report number 0.txt", "x");
                    cache.added(dir, "Report number 0.txt", false);
                  },
                  false},
        // The name let go may be one a read gives to another entry: kept.
        LetGoCase{"removed_beside_derived_names",
                  [](test_support::TempTree& tree, DirectoryCache& cache, const std::string& dir) {
                    ASSERT_EQ(unlink(tree.path("A/README.TXT").c_str()), 0);
                    cache.removed(dir, "README.TXT");
                  },
                  false}),
    [](const testing::TestParamInfo<LetGoCase>& p) { return std::string(p.param.what); });

TEST(DirectoryCacheLetGoOf, NeitherRecentListingsNorAChangedDirectoryKeepTheirPlaces) {
  test_support::TempTree tree("brenlow-let-go");
  for (const char* name : {"A/ONE.DAT", "A/TWO.DAT", "A/SIX.DAT"}) tree.write_file(name, "x");
  DirectoryCache cache(DirectoryCache::Limits{4, 3});
  const std::string dir = tree.path("A");
  Listing* l = cache.get(dir);
  ASSERT_NE(l, nullptr);
  l->file_scan_at = 2;
  // Used among the last three uses of any listing: kept.
  for (int d = 0; d < 3; ++d) {
    const std::string other = "B" + std::to_string(d);
    for (int f = 0; f < 3; ++f) tree.write_file(other + "/F" + std::to_string(f) + ".DAT", "x");
    ASSERT_NE(cache.get(tree.path(other)), nullptr);
    ASSERT_NE(cache.known(dir), nullptr) << other;
  }
  // Left behind, then changed beside the server: read as it is now, its
  // scans from the start.
  for (int d = 3; d < 12; ++d) {
    const std::string other = "B" + std::to_string(d);
    for (int f = 0; f < 3; ++f) tree.write_file(other + "/F" + std::to_string(f) + ".DAT", "x");
    ASSERT_NE(cache.get(tree.path(other)), nullptr);
  }
  ASSERT_EQ(cache.known(dir), nullptr);
  tree.write_file("A/NEW.DAT", "x");
  const struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), later, 0), 0);
  cache.look_again(dir);
  l = cache.get(dir);
  ASSERT_NE(l, nullptr);
  EXPECT_NE(l->find_host("NEW.DAT"), nullptr);
  EXPECT_EQ(l->file_scan_at, 0u);
}

// Lookups in any order find what a search from scratch finds: the same name
// again, the next, one further on or back, names between two entries, before
// the first and past the last, and after the listing shrank under the place
// of the last lookup.
TEST(ListingLookups, AnyOrderFindsWhatASearchFinds) {
  Listing l;
  for (const char* name : {"B", "D", "F", "H", "K"})
    l.entries.emplace_back(name, name, false, true);
  struct Ask {
    const char* name;
    long at;
  } asks[] = {{"B", 0},  {"B", 0},  {"D", 1},  {"E", -1}, {"F", 2},  {"K", 4},
              {"Z", -1}, {"K", 4},  {"A", -1}, {"H", 3},  {"C", -1}, {"D", 1},
              {"J", -1}, {"J", -1}, {"K", 4},  {"B", 0},  {"", -1},  {"KK", -1}};
  for (const Ask& ask : asks) EXPECT_EQ(l.index_of_host(ask.name), ask.at) << ask.name;

  ASSERT_EQ(l.index_of_host("K"), 4);
  l.entries.erase(l.entries.begin() + 3, l.entries.end());  // H and K gone
  EXPECT_EQ(l.index_of_host("K"), -1);
  EXPECT_EQ(l.index_of_host("F"), 2);
  EXPECT_EQ(l.index_of_host("B"), 0);
  l.entries.clear();
  EXPECT_EQ(l.index_of_host("B"), -1);
}

}  // namespace
