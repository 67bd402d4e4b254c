// The console: the printer copy, one key from standard input, the answers at
// the end of input, signal delivery, and the terminal always put back.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/standin/standin.h"
#include "standin_fixture.h"

namespace {

using standin_test::TempWorkstation;

// The file already holds a line, so the result shows that the printer appends. The newline, the
// bell and the closing 1Ah must all arrive untranslated.
TEST(Printer, AppendsTheBytesAsGiven) {
  TempWorkstation ws;
  ws.map_local_drive('C', "c");
  ws.write_file("printer.prn", "earlier\n");
  ASSERT_TRUE(ws.start());
  const char first[] = "Line\nbell\a end\x1a";
  ws.record()->printer_write(first, sizeof first - 1);
  // The bytes are data and not a format: the percent signs must come out as they went in.
  ws.record()->printer_write("%s%d", 4);
  ws.stop();
  EXPECT_EQ(ws.read_file("printer.prn"), std::string("earlier\nLine\nbell\a end\x1a%s%d"));
}

TEST(Printer, NotOpenedUntilUsed) {
  TempWorkstation ws;
  ws.map_local_drive('C', "c");
  ASSERT_TRUE(ws.start());
  // A console call of no bytes uses the platform without the printer, so starting and stopping
  // alone must not create the file.
  ws.record()->console_write("", 0);
  ws.stop();
  EXPECT_FALSE(ws.exists("printer.prn"));
}

// Standard input replaced by a pipe holding given bytes, then closed.
class KeyFromPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_.map_local_drive('C', "c");
    ASSERT_TRUE(ws_.start());
    // The duplicate keeps the runner's own standard input open while feed puts a pipe in its
    // place; TearDown moves it back.
    saved_stdin_ = dup(STDIN_FILENO);
    ASSERT_GE(saved_stdin_, 0);
  }
  void TearDown() override {
    ws_.stop();
    dup2(saved_stdin_, STDIN_FILENO);
    close(saved_stdin_);
  }
  void feed(const std::string& bytes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Nobody reads the pipe yet, so the bytes must fit in its buffer or this write would block for
    // good.
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // With the only write end closed, a reader gets the end of input right after the last byte
    // instead of waiting.
    close(fds[1]);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
  }
  TempWorkstation ws_;
  int saved_stdin_ = -1;
};

// Handlers are plain functions that receive only the signal number, so they report through
// globals. Each test that uses these resets them first.
std::vector<uint8_t> g_keys_in_handler;
int g_handler_calls = 0;

int interrupt_handler_reading_a_key(int signal) {
  EXPECT_EQ(signal, platform_signal::kInterrupt);
  ++g_handler_calls;
  g_keys_in_handler.push_back(platform->read_key());
  return 0;
}

int counting_handler(int) {
  ++g_handler_calls;
  return 0;
}

TEST_F(KeyFromPipeTest, OneByteThenNoAtTheEnd) {
  // The length is explicit because the middle byte is NUL, which has to arrive as an ordinary key
  // and not end the input.
  feed(std::string("y\0Z", 3));
  const Platform* p = ws_.record();
  EXPECT_EQ(p->read_key(), 'y');
  EXPECT_EQ(p->read_key(), 0);
  EXPECT_EQ(p->read_key(), 'Z');
  // End of input: every question answers no (the start prompt takes it as a key).
  EXPECT_EQ(p->read_key(), 'N');
  EXPECT_EQ(p->read_key(), 'N');
}

TEST_F(KeyFromPipeTest, StopQuestionAnswersYesAtTheEnd) {
  // An empty pipe is at its end from the start, so both the outer prompt and the one inside the
  // handler meet the end of input, and they must answer differently.
  feed("");
  g_keys_in_handler.clear();
  g_handler_calls = 0;
  const Platform* p = ws_.record();
  p->set_signal_handler(platform_signal::kInterrupt, interrupt_handler_reading_a_key);
  raise(SIGINT);  // only noted; delivered at the next platform call
  EXPECT_EQ(g_handler_calls, 0);
  EXPECT_EQ(p->read_key(), 'N') << "the interrupted prompt waits again and then answers no";
  EXPECT_EQ(g_handler_calls, 1);
  ASSERT_EQ(g_keys_in_handler.size(), 1u);
  EXPECT_EQ(g_keys_in_handler[0], 'Y') << "inside the stop question the end of input says yes";
  // The handler was removed at delivery; the system installs it again itself.
  p->set_signal_handler(platform_signal::kInterrupt, counting_handler);
  raise(SIGINT);
  // Writing no bytes is still a platform call, which is enough to deliver the noted signal. Both
  // handlers add to the same counter, hence 2.
  p->console_write("", 0);
  EXPECT_EQ(g_handler_calls, 2);
}

// Unlike an interrupt, after which the read goes on waiting, a handled terminate ends the read
// with key 0 and takes nothing from the input, so "a" comes next.
TEST_F(KeyFromPipeTest, TerminateWithHandlerGivesKeyZeroAtOnce) {
  feed("abc");
  g_handler_calls = 0;
  const Platform* p = ws_.record();
  p->set_signal_handler(platform_signal::kTerminate, counting_handler);
  raise(SIGTERM);
  EXPECT_EQ(p->read_key(), 0);
  EXPECT_EQ(g_handler_calls, 1);
  EXPECT_EQ(p->read_key(), 'a') << "the input is still there afterwards";
}

// No key is read here: calls that have nothing to do with the console must deliver a noted signal
// as well.
TEST_F(KeyFromPipeTest, SignalsAreDeliveredAtEverySafePoint) {
  g_handler_calls = 0;
  const Platform* p = ws_.record();
  p->set_signal_handler(platform_signal::kInterrupt, counting_handler);
  raise(SIGINT);
  EXPECT_EQ(p->get_preferred_connection(), 0);
  EXPECT_EQ(g_handler_calls, 1);
  // Delivery removed the handler, so it is installed again before the second signal; without that
  // SIGINT would find none.
  p->set_signal_handler(platform_signal::kInterrupt, counting_handler);
  raise(SIGINT);
  uint16_t done = 0;
  // What the write itself returns does not matter here, only that the call delivers the signal.
  p->dos_write(9, "x", 1, &done);
  EXPECT_EQ(g_handler_calls, 2);
}

// ---- The terminal under a pseudo-terminal ----

enum class Scenario {
  kNormalEnd,           // a key, then DOS exit
  kBreakThenKey,        // Ctrl-C runs the handler; the read waits for a new key
  kSecondBreak,         // Ctrl-C again while the stop question is open
  kBreakNoHandler,      // Ctrl-C before a handler is installed
  kTerminateHandled,    // SIGTERM with the system's handler: key 0 at once
  kTerminateUnhandled,  // SIGTERM without a handler
  kQuit,                // a fatal signal while the terminal is raw
  kStopAndContinue,     // Ctrl-Z while the terminal is raw, then continued
};

int child_handler_note(int) {
  platform->console_write("<BREAK>", 7);
  return 0;
}
// In kSecondBreak the second Ctrl-C arrives during this read_key. With no handler left the child
// dies of SIGINT, so "<ANSWERED>" must never appear.
int child_handler_question(int) {
  platform->console_write("<STOP?>", 7);
  platform->read_key();  // the handler is removed while it runs
  platform->console_write("<ANSWERED>", 10);
  return 0;
}
int child_handler_terminate(int) {
  platform->console_write("<TERM>", 6);
  return 0;
}

[[noreturn]] void run_child(const kestrix::WorkstationConfig& config, Scenario scenario) {
  // SIGQUIT normally leaves a core file; a limit of zero keeps kQuit from dropping one.
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  std::string error;
  if (!kestrix::start_standin_with(config, &error)) _exit(90);
  install_platform(kestrix::standin_record());
  switch (scenario) {
    case Scenario::kBreakThenKey:
      platform->set_signal_handler(platform_signal::kInterrupt, child_handler_note);
      break;
    case Scenario::kSecondBreak:
      platform->set_signal_handler(platform_signal::kInterrupt, child_handler_question);
      break;
    case Scenario::kTerminateHandled:
      platform->set_signal_handler(platform_signal::kTerminate, child_handler_terminate);
      break;
    // The other scenarios run with no handler, among them kBreakNoHandler and kTerminateUnhandled,
    // which need the default action.
    default:
      break;
  }
  // Written after the handlers are in place, so a parent that waits for it cannot signal too
  // early.
  platform->console_write("<READY>", 7);
  uint8_t key = platform->read_key();
  char text[16];
  // Two hexadecimal digits make each key visible: "k" is 6Bh and prints as <KEY=6B>, key 0 as
  // <KEY=00>.
  int length = snprintf(text, sizeof text, "<KEY=%02X>", key);
  platform->console_write(text, static_cast<size_t>(length));
  platform->dos_exit(scenario == Scenario::kTerminateHandled ? 3 : 0);
  _exit(91);  // DOS exit does not return
}

class TerminalTest : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    ws_.map_local_drive('C', "c");
    ws_.config.current_drive = 'C';
    // The parent keeps both ends open for the whole test. Through slave_ it can read the
    // terminal's settings at any time, even after the child has died.
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &cooked_), 0);
    // The terminal must start in line mode with echo; otherwise wait_raw would succeed before the
    // child had changed anything.
    ASSERT_TRUE(cooked_.c_lflag & ICANON);
    ASSERT_TRUE(cooked_.c_lflag & ECHO);
  }
  void TearDown() override {
    // Reached with a live child only when an assertion ended the test early. finish sets child_ to
    // -1, so a pid that was already reaped is not signalled.
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    close(master_);
    close(slave_);
  }
  void spawn(Scenario scenario) {
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      // Only a session leader without a terminal can take one, so setsid comes before TIOCSCTTY.
      // As the controlling terminal, the pty can then turn control characters into signals for the
      // child.
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      close(master_);
      close(slave_);
      run_child(ws_.config, scenario);
    }
  }
  // Reads the child's output until text shows; false when it never does.
  bool wait_output(const std::string& text) {
    // Each round waits up to 20 ms, so a silent child is given up after about 20 seconds. output_
    // keeps all that was read, so text seen in an earlier call is found at once.
    for (int rounds = 0; rounds < 1000; ++rounds) {
      if (output_.find(text) != std::string::npos) return true;
      struct pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buffer[256];
        ssize_t got = read(master_, buffer, sizeof buffer);
        if (got > 0) output_.append(buffer, static_cast<size_t>(got));
        if (got <= 0) break;
      }
    }
    return output_.find(text) != std::string::npos;
  }
  // Waits until the child has put the terminal in raw mode.
  bool wait_raw() {
    // Both ends share one set of attributes, so the child's change shows on slave_. Callers wait
    // for it before they send a key, which in line mode would be echoed and held until a newline.
    // The limit is about 10 seconds.
    for (int rounds = 0; rounds < 1000; ++rounds) {
      struct termios now;
      if (tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) == 0) return true;
      struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    return false;
  }
  void send(const char* bytes) {
    ASSERT_EQ(write(master_, bytes, strlen(bytes)), (ssize_t)strlen(bytes));
  }
  int finish() {
    int status = 0;
    // This wait has no time limit: a child that does not end holds the test here.
    EXPECT_EQ(waitpid(child_, &status, 0), child_);
    child_ = -1;
    // Take what is left of the output.
    for (;;) {
      // slave_ is still open in the parent, so the child's death need not end the stream; 50 ms
      // without output is taken as the end.
      struct pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) break;
      char buffer[256];
      ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      output_.append(buffer, static_cast<size_t>(got));
    }
    return status;
  }
  void expect_cooked() {
    struct termios now;
    ASSERT_EQ(tcgetattr(slave_, &now), 0);
    // The local flags include ICANON and ECHO, the two that SetUp found set.
    EXPECT_EQ(now.c_lflag, cooked_.c_lflag) << "the terminal is put back";
    EXPECT_EQ(now.c_cc[VMIN], cooked_.c_cc[VMIN]);
  }

  TempWorkstation ws_;
  int master_ = -1;
  int slave_ = -1;
  struct termios cooked_;
  pid_t child_ = -1;
  std::string output_;
};

TEST_P(TerminalTest, PutBackOnEveryEnd) {
  Scenario scenario = GetParam();
  spawn(scenario);
  ASSERT_TRUE(wait_output("<READY>")) << output_;
  ASSERT_TRUE(wait_raw());
  int status = 0;
  switch (scenario) {
    case Scenario::kNormalEnd:
      send("k");
      status = finish();
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_NE(output_.find("<KEY=6B>"), std::string::npos) << output_;
      // An echoed key would stand directly before the child's own "<KEY" text.
      EXPECT_EQ(output_.find("k<KEY"), std::string::npos) << "the key is not echoed";
      break;
    case Scenario::kBreakThenKey:
      // Ctrl-C goes in as a byte on the terminal and not through kill, so the way from keyboard to
      // handler is tested too.
      send("\x03");
      ASSERT_TRUE(wait_output("<BREAK>")) << output_;
      ASSERT_TRUE(wait_raw());
      send("q");
      status = finish();
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      // The two texts must touch: the interrupted read may not hand out a key of its own between
      // them.
      EXPECT_NE(output_.find("<BREAK><KEY=71>"), std::string::npos) << output_;
      break;
    case Scenario::kSecondBreak:
      send("\x03");
      ASSERT_TRUE(wait_output("<STOP?>")) << output_;
      // The read inside the handler must be waiting before the second Ctrl-C, or that byte would
      // not meet an open question.
      ASSERT_TRUE(wait_raw());
      send("\x03");
      status = finish();
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGINT);
      EXPECT_EQ(output_.find("<ANSWERED>"), std::string::npos) << output_;
      break;
    case Scenario::kBreakNoHandler:
      send("\x03");
      status = finish();
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGINT);
      break;
    case Scenario::kTerminateHandled:
      kill(child_, SIGTERM);
      status = finish();
      ASSERT_TRUE(WIFEXITED(status));
      // The child passes 3 to dos_exit in this scenario only, so the status proves that it went on
      // after the handler and left by the DOS exit.
      EXPECT_EQ(WEXITSTATUS(status), 3);
      EXPECT_NE(output_.find("<TERM><KEY=00>"), std::string::npos) << output_;
      break;
    case Scenario::kTerminateUnhandled:
      kill(child_, SIGTERM);
      status = finish();
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
      break;
    case Scenario::kStopAndContinue: {
      send("\x1a");
      // WUNTRACED makes waitpid report the stop as well as an exit. The child is not reaped by
      // this, so finish can still wait for it.
      ASSERT_EQ(waitpid(child_, &status, WUNTRACED), child_);
      ASSERT_TRUE(WIFSTOPPED(status));
      expect_cooked();  // while stopped, the shell gets its terminal back
      kill(child_, SIGCONT);
      // After SIGCONT the pending read has to set raw mode again by itself before a key is sent.
      ASSERT_TRUE(wait_raw());
      send("s");
      status = finish();
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_NE(output_.find("<KEY=73>"), std::string::npos) << output_;
      break;
    }
    case Scenario::kQuit:
      kill(child_, SIGQUIT);
      status = finish();
      ASSERT_TRUE(WIFSIGNALED(status));
      // The parent must see a death by the signal itself, not an ordinary exit after the terminal
      // was restored.
      EXPECT_EQ(WTERMSIG(status), SIGQUIT);
      break;
  }
  // Shared by all scenarios, and run after the child is gone, so nothing but the child's own
  // cleanup can have restored the settings.
  expect_cooked();
}

std::string scenario_name(const ::testing::TestParamInfo<Scenario>& param) {
  // Indexed by the enumerator's value, so the names must keep the order of Scenario; a new
  // scenario needs its name at the same position.
  static const char* const kNames[] = {"NormalEnd",      "BreakThenKey",     "SecondBreak",
                                       "BreakNoHandler", "TerminateHandled", "TerminateUnhandled",
                                       "Quit",           "StopAndContinue"};
  return kNames[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Ends, TerminalTest,
                         ::testing::Values(Scenario::kNormalEnd, Scenario::kBreakThenKey,
                                           Scenario::kSecondBreak, Scenario::kBreakNoHandler,
                                           Scenario::kTerminateHandled,
                                           Scenario::kTerminateUnhandled, Scenario::kQuit,
                                           Scenario::kStopAndContinue),
                         scenario_name);

}  // namespace
