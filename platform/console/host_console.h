// The console: screen output, the printer copy, one key without echo, and the
// signals (Ctrl-Break is SIGINT) delivered to the system at safe points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/platform.h"

namespace kestrix {

// Installs the signal handlers and remembers the printer file. Safe to call
// again after console_stop.
void console_start(const std::string& printer);
// Closes the printer, puts the terminal back and restores the signal actions
// that were in force before console_start.
void console_stop();

void console_write(const char* text, size_t length);
void printer_write(const char* text, size_t length);
void printer_flush();
uint8_t read_key();
void set_signal_handler(int signal, SignalHandler handler);

// A safe point: runs the system's handler for a noted signal (removing it
// first), or ends the process by the signal's default effect when none is
// installed. Every platform call passes here.
void deliver_signals();

// Puts the terminal back in the mode it had before a raw key read.
void restore_terminal();
// DOS 4Ch: printer flushed, terminal put back, process ended with the status.
[[noreturn]] void console_exit(uint8_t status);

}  // namespace kestrix
