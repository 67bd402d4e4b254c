// Console output, prompts and the Ctrl-Break handler.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "frontend/messages.h"

constexpr size_t kWorkTextSize = 512;

// Writes the text literally to the screen and, with "print", to the printer.
void put_text(const char* text);
// Formats a message of the table with printf rules into a work text and
// writes it with put_text. Never writes past the work text.
void put_message(MessageId id, ...);
// Formats any text with printf rules into a work text and writes it.
void put_formatted(const char* format, va_list arguments);
// "Y/N?" and one key at a time until Y or N (or the abort flag): 1 yes, 0 no.
int ask_yes_no();
// With "confirm" the yes/no prompt; otherwise a line end and yes.
int confirm_item();
// Ctrl-Break: the stop question; "Y" sets the abort flag.
int on_break(int signal);
// Terminate request: the abort flag without a question.
int on_terminate(int signal);
