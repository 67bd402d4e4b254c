// Entry ids: one number per place, in the order places were first asked for,
// each found again as the place it was given to, on every volume.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/server/namespace/entry_ids.h"

namespace {

using kestrix::EntryIds;
using kestrix::Location;

Location at(int volume, std::vector<std::string> parts) {
  return Location{volume, std::move(parts)};
}

TEST(EntryIds, NumbersPlacesInTheOrderFirstAskedAndFindsThemAgain) {
  EntryIds ids;
  const std::vector<Location> places = {
      at(0, {}),  // a volume's root
      at(0, {"PUBLIC", "MAC", "F.DAT"}),
      at(0, {"PUBLIC"}),  // a directory above a place already given an id
      at(1, {"PUBLIC"}),  // the same names on another volume
      at(0, {"PUBLIC", "MAC"}),
      at(0, {"PUBLIC", "mac"}),                  // letter case counts: host names
      at(0, {"PUBLIC", "MAC", ""}),              // an empty last name is a place of its own
      at(0, {"PUBLIC", std::string(255, 'L')}),  // the longest host name
  };
  for (size_t i = 0; i < places.size(); ++i) EXPECT_EQ(ids.id_for(places[i]), i + 1) << i;
  Location found;  // each place found into the one before it: nothing of that one is left
  for (size_t i = 0; i < places.size(); ++i) {
    EXPECT_EQ(ids.id_for(places[i]), i + 1) << i;  // asked again: the same id
    ASSERT_TRUE(ids.location_of(static_cast<uint32_t>(i + 1), &found)) << i;
    EXPECT_EQ(found.volume, places[i].volume) << i;
    EXPECT_EQ(found.parts, places[i].parts) << i;
  }
  Location none;
  EXPECT_FALSE(ids.location_of(0, &none));
  EXPECT_FALSE(ids.location_of(static_cast<uint32_t>(places.size() + 1), &none));
}

TEST(EntryIds, ManyPlacesKeepTheirIdsAsTheTableGrows) {
  EntryIds ids;
  constexpr int kDirs = 7, kFiles = 5000;
  uint32_t next = 1;
  for (int d = 0; d < kDirs; ++d) {
    for (int f = 0; f < kFiles; ++f) {
      const Location file = at(0, {"D" + std::to_string(d), "F" + std::to_string(f) + ".DAT"});
      ASSERT_EQ(ids.id_for(file), next++);
    }
  }
  for (int d = 0; d < kDirs; ++d) {
    for (int f = 0; f < kFiles; f += 97) {
      const uint32_t id = static_cast<uint32_t>(d * kFiles + f + 1);
      Location found;
      ASSERT_TRUE(ids.location_of(id, &found));
      EXPECT_EQ(found.parts, (std::vector<std::string>{"D" + std::to_string(d),
                                                       "F" + std::to_string(f) + ".DAT"}));
      EXPECT_EQ(ids.id_for(found), id);
    }
  }
}

}  // namespace
