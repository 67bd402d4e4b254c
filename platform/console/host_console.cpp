// The console over the host terminal and standard streams.
//
// Signals are only noted by their handlers; deliver_signals, called at the
// start of every platform call and while a key read waits, runs the system's
// handler on the main thread. The terminal is in raw mode only inside one key
// read, and every way out of the process puts it back.
#include "platform/console/host_console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrix {
namespace {

volatile sig_atomic_t g_pending_interrupt = 0;
volatile sig_atomic_t g_pending_terminate = 0;

// The terminal mode before the raw read; valid while g_raw_active is set.
struct termios g_saved_termios;
volatile sig_atomic_t g_raw_active = 0;

SignalHandler g_interrupt_handler = nullptr;
SignalHandler g_terminate_handler = nullptr;
int g_dispatching_interrupt = 0;  // nesting depth of the interrupt handler's call

std::string g_printer_name;
int g_printer_fd = -1;
bool g_printer_failed = false;

bool g_started = false;
bool g_atexit_registered = false;

// Screen output to a pipe or file is gathered and written a line at a time
// (what is read from the pipe shows the run as it goes); a terminal gets
// every write at once. The buffer is a plain array so that the exit paths
// of signals can write it out too.
char g_out[1 << 16];
volatile size_t g_out_length = 0;
bool g_out_gathered = false;

// Keys from a pipe or file are read ahead as a keyboard buffer holds typed
// keys; a terminal is read one key at a time, raw only inside that read.
unsigned char g_keys[4096];
size_t g_keys_at = 0;
size_t g_keys_length = 0;

// Signals that end the process: the terminal is put back, then the action
// that was in force before is taken.
constexpr int kFatalSignals[] = {SIGQUIT, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kNoted[] = {SIGINT, SIGTERM};
struct sigaction g_previous_fatal[sizeof kFatalSignals / sizeof kFatalSignals[0]];
struct sigaction g_previous_noted[2];
struct sigaction g_previous_stop;

void write_all(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t done = write(fd, text, length);
    if (done < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += done;
    length -= static_cast<size_t>(done);
  }
}

void flush_output() {
  const size_t length = g_out_length;
  g_out_length = 0;
  if (length > 0) write_all(STDOUT_FILENO, g_out, length);
}

void put_terminal_back() {
  if (g_raw_active) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    g_raw_active = 0;
  }
}

void note_signal(int signal) {
  if (signal == SIGINT) g_pending_interrupt = 1;
  if (signal == SIGTERM) g_pending_terminate = 1;
}

void on_fatal_signal(int signal) {
  flush_output();
  put_terminal_back();
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
    if (kFatalSignals[i] == signal) {
      sigaction(signal, &g_previous_fatal[i], nullptr);
      break;
    }
  }
  // For a fault the instruction runs again under the previous action; for
  // the others the signal is pending until this handler returns.
  raise(signal);
}

// The raw mode of the key read in progress, to go back to after a stop.
struct termios g_raw_termios;

// Ctrl-Z during a key read: the terminal is put back while the program is
// stopped, and made raw again when it continues.
void on_stop_signal(int) {
  int saved_errno = errno;
  bool was_raw = g_raw_active != 0;
  put_terminal_back();
  kill(getpid(), SIGSTOP);
  if (was_raw && tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_termios) == 0) g_raw_active = 1;
  errno = saved_errno;
}

void at_process_exit() {
  flush_output();
  put_terminal_back();
}

// The default effect of a signal no handler takes: the program ends at once.
[[noreturn]] void end_by_signal(int signal) {
  flush_output();
  put_terminal_back();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
  _exit(128 + signal);
}

}  // namespace

void deliver_signals() {
  for (;;) {
    if (g_pending_interrupt) {
      g_pending_interrupt = 0;
      SignalHandler handler = g_interrupt_handler;
      if (handler == nullptr) end_by_signal(SIGINT);
      g_interrupt_handler = nullptr;  // removed at each delivery
      ++g_dispatching_interrupt;
      handler(platform_signal::kInterrupt);
      --g_dispatching_interrupt;
      continue;
    }
    if (g_pending_terminate) {
      g_pending_terminate = 0;
      SignalHandler handler = g_terminate_handler;
      if (handler == nullptr) end_by_signal(SIGTERM);
      g_terminate_handler = nullptr;
      handler(platform_signal::kTerminate);
      continue;
    }
    return;
  }
}

void console_start(const std::string& printer) {
  if (g_started) console_stop();
  g_printer_name = printer;
  g_printer_fd = -1;
  g_printer_failed = false;
  g_pending_interrupt = 0;
  g_pending_terminate = 0;
  g_interrupt_handler = nullptr;
  g_terminate_handler = nullptr;
  g_dispatching_interrupt = 0;
  g_out_gathered = isatty(STDOUT_FILENO) == 0;
  g_keys_at = g_keys_length = 0;

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_handler = note_signal;
  action.sa_flags = 0;  // no SA_RESTART: a waiting read returns to notice the signal
  for (size_t i = 0; i < 2; ++i) sigaction(kNoted[i], &action, &g_previous_noted[i]);
  action.sa_handler = on_fatal_signal;
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
    sigaction(kFatalSignals[i], &action, &g_previous_fatal[i]);
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &action, &g_previous_stop);
  if (!g_atexit_registered) {
    std::atexit(at_process_exit);
    g_atexit_registered = true;
  }
  g_started = true;
}

void console_stop() {
  if (!g_started) return;
  flush_output();
  printer_flush();
  if (g_printer_fd >= 0) close(g_printer_fd);
  g_printer_fd = -1;
  put_terminal_back();
  for (size_t i = 0; i < 2; ++i) sigaction(kNoted[i], &g_previous_noted[i], nullptr);
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
    sigaction(kFatalSignals[i], &g_previous_fatal[i], nullptr);
  sigaction(SIGTSTP, &g_previous_stop, nullptr);
  g_interrupt_handler = nullptr;
  g_terminate_handler = nullptr;
  g_pending_interrupt = 0;
  g_pending_terminate = 0;
  g_started = false;
}

void console_write(const char* text, size_t length) {
  deliver_signals();
  if (text == nullptr) return;
  if (!g_out_gathered) {
    write_all(STDOUT_FILENO, text, length);
    return;
  }
  if (g_out_length + length > sizeof g_out) flush_output();
  if (length > sizeof g_out) {
    write_all(STDOUT_FILENO, text, length);
    return;
  }
  std::memcpy(g_out + g_out_length, text, length);
  g_out_length = g_out_length + length;
  if (std::memchr(text, '\n', length) != nullptr) flush_output();
}

void printer_write(const char* text, size_t length) {
  deliver_signals();
  if (text == nullptr || length == 0) return;
  if (g_printer_fd < 0 && !g_printer_failed) {
    g_printer_fd =
        open(g_printer_name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    if (g_printer_fd < 0) {
      g_printer_failed = true;
      flush_output();  // the screen's text before the complaint
      std::fprintf(stderr, "kestrix: cannot open the printer \"%s\": %s\n", g_printer_name.c_str(),
                   std::strerror(errno));
      return;
    }
  }
  if (g_printer_fd >= 0) write_all(g_printer_fd, text, length);
}

void printer_flush() {
  // Every printer write goes straight to the file; a device gets its bytes drained.
  if (g_printer_fd >= 0 && isatty(g_printer_fd)) tcdrain(g_printer_fd);
}

uint8_t read_key() {
  for (;;) {
    // A stop without a question (SIGTERM taken by the system's handler): the
    // prompt gets the key 0 and, its abort flag set, answers no.
    bool stop_without_question = g_pending_terminate && g_terminate_handler != nullptr;
    deliver_signals();
    if (stop_without_question) return 0;
    if (g_keys_at < g_keys_length) return g_keys[g_keys_at++];
    // What the question asks is on the screen before the answer is waited for.
    flush_output();

    // Block the two noted signals so that one arriving now is not lost
    // between the test above and the wait; ppoll opens them atomically.
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &previous);
    if (g_pending_interrupt || g_pending_terminate) {
      sigprocmask(SIG_SETMASK, &previous, nullptr);
      continue;
    }

    bool terminal = isatty(STDIN_FILENO) != 0;
    if (terminal && tcgetattr(STDIN_FILENO, &g_saved_termios) == 0) {
      struct termios raw = g_saved_termios;
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));  // ISIG kept: Ctrl-C is SIGINT
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      g_raw_termios = raw;
      g_raw_active = 1;
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }

    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    int ready = ppoll(&input, 1, nullptr, &previous);
    int wait_error = errno;
    unsigned char key = 0;
    ssize_t got = -1;
    int read_error = 0;
    if (ready > 0 && terminal) {
      got = read(STDIN_FILENO, &key, 1);
      read_error = errno;
    } else if (ready > 0) {
      got = read(STDIN_FILENO, g_keys, sizeof g_keys);
      read_error = errno;
      if (got > 0) {
        key = g_keys[0];
        g_keys_at = 1;
        g_keys_length = static_cast<size_t>(got);
        got = 1;
      }
    }
    put_terminal_back();
    sigprocmask(SIG_SETMASK, &previous, nullptr);

    // poll reports a ready input (a key or the end of input) before a signal
    // that came at the same moment; the signal is noted once the mask is back.
    if (got == 1) {
      if (g_pending_terminate && g_terminate_handler != nullptr) continue;  // the stop wins
      return key;
    }
    if (g_pending_interrupt || g_pending_terminate) continue;
    bool interrupted = (ready < 0 && wait_error == EINTR) || (got < 0 && read_error == EINTR);
    // A signal ended the wait: the top of the loop delivers it; after
    // Ctrl-Break a new key is waited for.
    if (interrupted) continue;
    // End of input (or an input that cannot be read): an unattended run
    // never hangs. The stop question answers yes, every other question no.
    return g_dispatching_interrupt > 0 ? 'Y' : 'N';
  }
}

void set_signal_handler(int signal, SignalHandler handler) {
  deliver_signals();
  if (signal == platform_signal::kInterrupt) g_interrupt_handler = handler;
  if (signal == platform_signal::kTerminate) g_terminate_handler = handler;
}

void restore_terminal() {
  put_terminal_back();
}

void console_exit(uint8_t status) {
  flush_output();
  printer_flush();
  put_terminal_back();
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace kestrix
