// Console output, the yes/no prompt, the confirm step and the signal handlers.
#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "frontend/console.h"
#include "frontend/run_driver.h"
#include "frontend/run_state.h"

namespace {

class Console : public ::testing::Test {
 protected:
  RunState run{};

  // The stop handlers reach this run, as the driver's.
  void SetUp() override {
    install_fake_platform();
    set_stoppable_run(&run);
  }
  void TearDown() override { set_stoppable_run(nullptr); }
};

TEST_F(Console, PutTextIsLiteral) {
  put_text(run, "100% of a%sb\n");
  EXPECT_EQ(fake().console_output, "100% of a%sb\n");
  EXPECT_EQ(fake().printer_output, "");
}

TEST_F(Console, PrintCopiesEveryByteToThePrinter) {
  run.options.print = 1;
  put_text(run, "A\nB\a");
  put_message(run, kMsgCantOpen, "SYS:X/50%.DAT");
  EXPECT_EQ(fake().console_output, "A\nB\aCan't open file SYS:X/50%.DAT\n\a");
  EXPECT_EQ(fake().printer_output, fake().console_output);
}

TEST_F(Console, PutMessageNeverRunsPastItsWorkText) {
  const std::string long_name(3 * kWorkTextSize, 'x');
  put_message(run, kMsgCantOpen, long_name.c_str());
  EXPECT_EQ(fake().console_output.size(), kWorkTextSize - 1);
  EXPECT_EQ(fake().console_output.rfind("Can't open file xxx", 0), 0u);
}

struct YesNoCase {
  std::string keys;
  int abort_flag;
  int answer;
  const char* shown;
  size_t keys_left;
};

class AskYesNo : public Console, public ::testing::WithParamInterface<YesNoCase> {};

TEST_P(AskYesNo, AnswersAndEchoes) {
  const YesNoCase& c = GetParam();
  fake().keys = c.keys;
  run.abort_flag = static_cast<uint16_t>(c.abort_flag);
  EXPECT_EQ(ask_yes_no(run), c.answer);
  EXPECT_EQ(fake().console_output, c.shown);
  EXPECT_EQ(fake().keys.size(), c.keys_left);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AskYesNo,
    ::testing::Values(YesNoCase{"y", 0, 1, "Y/N?Y\n", 0}, YesNoCase{"Y", 0, 1, "Y/N?Y\n", 0},
                      YesNoCase{"n", 0, 0, "Y/N?N\n", 0}, YesNoCase{"N", 0, 0, "Y/N?N\n", 0},
                      // Enter, blank, digits and other letters are ignored without echo.
                      YesNoCase{"\r 7xqy", 0, 1, "Y/N?Y\n", 0}, YesNoCase{"Yn", 0, 1, "Y/N?Y\n", 1},
                      // The zero code that begins an extended key is ignored too.
                      YesNoCase{std::string("\0\0y", 3), 0, 1, "Y/N?Y\n", 0},
                      // A set abort flag ends the prompt with no after one key, no echo.
                      YesNoCase{"Y", 1, 0, "Y/N?", 0}, YesNoCase{"xY", 1, 0, "Y/N?", 1}));

TEST_F(Console, ConfirmItemWithoutConfirmEndsTheLineAndSaysYes) {
  fake().keys = "n";
  EXPECT_EQ(confirm_item(run), 1);
  EXPECT_EQ(fake().console_output, "\n");
  EXPECT_EQ(fake().keys, "n");
}

TEST_F(Console, ConfirmItemWithConfirmAsks) {
  run.options.confirm = 1;
  fake().keys = "n";
  EXPECT_EQ(confirm_item(run), 0);
  EXPECT_EQ(fake().console_output, "Y/N?N\n");
}

// Delivers the interrupt the way the platform does: the handler is removed,
// then called.
void deliver_interrupt() {
  SignalHandler handler = fake().interrupt_handler;
  ASSERT_NE(handler, nullptr);
  fake().interrupt_handler = nullptr;
  handler(platform_signal::kInterrupt);
}

TEST_F(Console, BreakAnsweredYesSetsTheAbortFlagAndReinstalls) {
  fake().interrupt_handler = on_break;
  fake().keys = "y";
  deliver_interrupt();
  EXPECT_EQ(run.abort_flag, 1);
  EXPECT_EQ(fake().console_output, "\nStop Brenlow Y/N?Y\n");
  EXPECT_EQ(fake().interrupt_handler, on_break);
}

TEST_F(Console, BreakAnsweredNoLeavesOnlyTheQuestion) {
  run.options.print = 1;
  fake().interrupt_handler = on_break;
  fake().keys = "n";
  deliver_interrupt();
  EXPECT_EQ(run.abort_flag, 0);
  EXPECT_EQ(fake().console_output, "\nStop Brenlow Y/N?N\n");
  EXPECT_EQ(fake().printer_output, fake().console_output);
  EXPECT_EQ(fake().interrupt_handler, on_break);
}

TEST_F(Console, BreakDuringConfirmAnsweredYesEndsThePromptWithNo) {
  run.options.confirm = 1;
  fake().interrupt_handler = on_break;
  // The first key read is interrupted: the stop question takes "y", then the
  // confirm prompt waits for one more key and answers no without echo.
  bool interrupted = false;
  fake().keys = "yq";
  fake().read_key = [&]() -> uint8_t {
    if (!interrupted) {
      interrupted = true;
      deliver_interrupt();
    }
    const uint8_t key = static_cast<uint8_t>(fake().keys[0]);
    fake().keys.erase(0, 1);
    return key;
  };
  put_text(run, "PICTURE      ");
  EXPECT_EQ(confirm_item(run), 0);
  EXPECT_EQ(run.abort_flag, 1);
  EXPECT_EQ(fake().console_output, "PICTURE      Y/N?\nStop Brenlow Y/N?Y\n");
  EXPECT_TRUE(fake().keys.empty());
}

TEST_F(Console, TerminateSetsTheAbortFlagWithoutAsking) {
  fake().keys = "n";
  fake().terminate_handler = nullptr;
  EXPECT_EQ(on_terminate(platform_signal::kTerminate), 0);
  EXPECT_EQ(run.abort_flag, 1);
  EXPECT_EQ(fake().console_output, "");
  EXPECT_EQ(fake().terminate_handler, on_terminate);
}

}  // namespace
