// The shell and server version check.
#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "paths/version_check.h"

namespace {

// One shell version with the server's behaviour, and whether the check accepts the pair. The name
// becomes part of the test's name, so it may hold letters, digits and underscores only.
struct VersionCase {
  const char* name;
  bool has_shell;
  uint8_t major, minor;
  bool server_answers;
  int accepted;
};

class VersionCheck : public ::testing::TestWithParam<VersionCase> {
 protected:
  void SetUp() override { install_fake_platform(); }
};

TEST_P(VersionCheck, ShellAndServer) {
  const VersionCase& c = GetParam();
  // Both fakes append to one list, so it shows the order of the two calls as well as that each was
  // made once.
  std::vector<std::string> order;
  fake().get_shell_version = [&](uint8_t*, uint8_t* major, uint8_t* minor) {
    order.push_back("version");
    // With the outputs untouched, the check sees its own presets, and these must count as too old.
    if (!c.has_shell) return;  // no shell: the presets stay
    *major = c.major;
    *minor = c.minor;
  };
  fake().server_function = [&](uint8_t, const uint8_t*, uint16_t, uint8_t*, uint16_t) -> uint8_t {
    order.push_back("server");
    return c.server_answers ? 0 : 0xFF;
  };
  fake().preferred_connection = 1;
  EXPECT_EQ(check_server_and_shell(2), c.accepted);
  EXPECT_EQ(order, (std::vector<std::string>{"version", "server"}));  // both asked, in order
  ASSERT_EQ(fake().requests.size(), 1u);
  // The first two bytes are the length of what follows, high byte first: function, handle, path
  // length and the four characters of "SYS:" make 7.
  EXPECT_EQ(fake().requests[0].request,
            (std::vector<uint8_t>{0x00, 0x07, 0x0C, 0x00, 0x04, 'S', 'Y', 'S', ':'}));
  EXPECT_EQ(fake().preferred_connection, 1);
}

// The lowest accepted version is 2.15, and the parts compare as numbers, major first. So 2.2 is
// refused since 2 is below 15, 2.20 passes, and 3.0 passes although its minor part is 0. A silent
// server refuses even a version that is new enough.
INSTANTIATE_TEST_SUITE_P(Versions, VersionCheck,
                         ::testing::Values(VersionCase{"v2_15", true, 2, 15, true, 1},
                                           VersionCase{"v2_14", true, 2, 14, true, 0},
                                           VersionCase{"v3_0", true, 3, 0, true, 1},
                                           VersionCase{"v2_20", true, 2, 20, true, 1},
                                           VersionCase{"v2_2_older_than_2_15", true, 2, 2, true, 0},
                                           VersionCase{"v1_99", true, 1, 99, true, 0},
                                           VersionCase{"no_shell", false, 0, 0, true, 0},
                                           VersionCase{"server_silent_v3_0", true, 3, 0, false, 0},
                                           VersionCase{"server_silent_v2_15", true, 2, 15, false,
                                                       0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ShellVersion, NoShellReadsZeroZero) {
  install_fake_platform();
  // Presetting 9 shows that the zeros are written by the call and were not there before.
  uint8_t major = 9, minor = 9;
  get_shell_version(&major, &minor);
  EXPECT_EQ(major, 0);
  EXPECT_EQ(minor, 0);
}

}  // namespace
