// The kept host paths of recent directories: a directory finds its own path
// only, whatever it shares with the others kept (last name, volume, depth).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/server/namespace/recent_dir_paths.h"

namespace {

using kestrix::Location;
using kestrix::RecentDirPaths;

TEST(RecentDirPaths, EachDirectoryFindsItsOwnPathOnly) {
  const std::vector<Location> dirs = {
      {0, {}},               // a volume's root
      {1, {}},               // another volume's root
      {0, {"A", "X"}},       // same last name as the next
      {0, {"B", "X"}},       //
      {1, {"A", "X"}},       // same names, another volume
      {0, {"X"}},            // same last name, another depth
      {0, {"A", "X", "X"}},  //
  };
  RecentDirPaths paths;
  for (size_t i = 0; i < dirs.size(); ++i) paths.keep(dirs[i], "path" + std::to_string(i));
  // Asked in another order than kept, each again right after itself.
  for (size_t round = 0; round < 2; ++round) {
    for (size_t k = dirs.size(); k-- > 0;) {
      for (int twice = 0; twice < 2; ++twice) {
        const std::string* found = paths.find(dirs[k]);
        ASSERT_NE(found, nullptr) << k;
        EXPECT_EQ(*found, "path" + std::to_string(k));
      }
    }
  }
  EXPECT_EQ(paths.find(Location{0, {"B"}}), nullptr);
  EXPECT_EQ(paths.find(Location{0, {"C", "X"}}), nullptr);
  EXPECT_EQ(paths.find(Location{2, {}}), nullptr);
}

}  // namespace
