// The places the last walks reached: found again only for the same start and
// the same names (those that stay in place aside), and only while the
// directory cache is as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/server/namespace/recent_walks.h"

namespace {

using kestrix::Location;
using kestrix::RecentWalks;
using Names = std::vector<std::string>;

// One kept walk is asked for in eight ways; only the start, the names within the count and the
// cache count 7 may decide whether it is found.
TEST(RecentWalks, FindsTheSameWalkOnly) {
  RecentWalks walks;
  const Location root{0, {}};
  const Location reached{0, {"public", "mac"}};
  // The 2 says how many leading names were walked, so FILE is not part of the kept walk and a
  // lookup without it still matches.
  walks.keep(7, root, Names{"PUBLIC", "MAC", "FILE"}, 2, reached, "/v/public/mac");
  struct Case {
    const char* what;
    Location from;
    Names names;
    size_t count;
    bool found;
  };
  // Empty names and "." are passed over: the first four of "", PUBLIC, ".", MAC, X come down to
  // PUBLIC, MAC, and X lies past the count. A ".." is a real step, so the climb does not match.
  const Case cases[] = {
      {"the same", root, {"PUBLIC", "MAC"}, 2, true},
      {"names that stay in place", root, {"", "PUBLIC", ".", "MAC", "X"}, 4, true},
      {"a name less", root, {"PUBLIC", "MAC"}, 1, false},
      {"a name more", root, {"PUBLIC", "MAC", "D01"}, 3, false},
      {"a climb", root, {"PUBLIC", "MAC", ".."}, 3, false},
      {"another name", root, {"PUBLIC", "MAD"}, 2, false},
      {"another volume", Location{1, {}}, {"PUBLIC", "MAC"}, 2, false},
      {"another start", Location{0, {"public"}}, {"PUBLIC", "MAC"}, 2, false},
  };
  for (const Case& c : cases) {
    const RecentWalks::Walk* got = walks.find(7, c.from, c.names, c.count);
    EXPECT_EQ(got != nullptr, c.found) << c.what;
    if (got != nullptr) {
      EXPECT_EQ(got->reached.volume, reached.volume) << c.what;
      EXPECT_EQ(got->reached.parts, reached.parts) << c.what;
      EXPECT_EQ(got->reached_path, "/v/public/mac") << c.what;
    }
  }
}

TEST(RecentWalks, AChangeOfTheCacheDropsEveryWalk) {
  RecentWalks walks;
  const Location root{0, {}};
  walks.keep(1, root, Names{"A"}, 1, Location{0, {"a"}}, "/v/a");
  walks.keep(1, root, Names{"B"}, 1, Location{0, {"b"}}, "/v/b");
  // This hit shows that the walks were there, so the misses below come from the changed count.
  ASSERT_NE(walks.find(1, root, Names{"A"}, 1), nullptr);
  // Asking with count 2 drops both walks, not just the one asked for, which is why A is gone as
  // well.
  EXPECT_EQ(walks.find(2, root, Names{"B"}, 1), nullptr);
  // Not found again when the count comes back to what it was either.
  EXPECT_EQ(walks.find(1, root, Names{"A"}, 1), nullptr);
}

TEST(RecentWalks, TheOldestGivesWayToANewOne) {
  RecentWalks walks;
  const Location root{0, {}};
  // Five different walks are kept and only D0, the first, is lost, so four fit at once.
  const Names names = {"D0", "D1", "D2", "D3", "D4"};
  for (size_t i = 0; i < names.size(); ++i) {
    // All five share the path "/v"; the number in the reached place tells them apart.
    walks.keep(1, root, Names{names[i]}, 1, Location{0, {std::to_string(i)}}, "/v");
  }
  EXPECT_EQ(walks.find(1, root, Names{"D0"}, 1), nullptr);
  for (size_t i = 1; i < names.size(); ++i) {
    const RecentWalks::Walk* got = walks.find(1, root, Names{names[i]}, 1);
    ASSERT_NE(got, nullptr) << i;
    EXPECT_EQ(got->reached.parts, Names{std::to_string(i)});
  }
}

}  // namespace
