// The listings' name maps: found, refused twice, erased and found no more,
// and the same after the table grows and after erasures are cleared away.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/server/namespace/name_index.h"

namespace {

using kestrix::server::NameIndex;

std::string key(int i) {
  return "F" + std::to_string(i) + ".DAT";
}
// Every third value is its own key (kept once), the others another name.
std::string value(int i) {
  return i % 3 == 0 ? key(i) : "host name " + std::to_string(i);
}

TEST(NameIndex, FindsEmplacedNamesAndRefusesAKeyTwice) {
  NameIndex index;
  std::string_view found;
  EXPECT_FALSE(index.find("A", &found));
  EXPECT_TRUE(index.emplace("A", "a"));
  EXPECT_FALSE(index.emplace("A", "other"));  // the first value stays
  EXPECT_TRUE(index.emplace("", "empty"));    // an empty key is a key
  ASSERT_TRUE(index.find("A", &found));
  EXPECT_EQ(found, "a");
  EXPECT_FALSE(index.contains("a"));  // keys are compared byte for byte
  ASSERT_TRUE(index.find("", &found));
  EXPECT_EQ(found, "empty");
  index.erase("A");
  index.erase("never there");
  EXPECT_FALSE(index.contains("A"));
  EXPECT_EQ(index.size(), 1u);
  index.clear();
  EXPECT_FALSE(index.contains(""));
  EXPECT_EQ(index.size(), 0u);
}

TEST(NameIndex, KeepsEveryNameThroughGrowthAndErasures) {
  NameIndex index;
  constexpr int kNames = 20000;
  for (int i = 0; i < kNames; ++i) ASSERT_TRUE(index.emplace(key(i), value(i)));
  // Most erased, so that what they left is cleared away, then some added again.
  for (int i = 0; i < kNames; ++i) {
    if (i % 5 != 0) index.erase(key(i));
  }
  for (int i = 1; i < kNames; i += 10) ASSERT_TRUE(index.emplace(key(i), "again"));
  for (int i = 0; i < kNames; ++i) {
    std::string_view found;
    const bool kept = i % 5 == 0, added = i % 10 == 1;
    ASSERT_EQ(index.find(key(i), &found), kept || added) << i;
    if (kept) {
      EXPECT_EQ(found, value(i)) << i;
    }
    if (added) {
      EXPECT_EQ(found, "again") << i;
    }
  }
  EXPECT_EQ(index.size(), static_cast<size_t>(kNames / 5 + kNames / 10));
}

}  // namespace
