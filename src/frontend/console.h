// Console output, prompts and the Ctrl-Break question.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "frontend/messages.h"

struct RunState;

constexpr size_t kWorkTextSize = 512;

// Writes the text literally to the screen and, with "print", to the printer.
void put_text(RunState& run, const char* text);
// Formats a message of the table with printf rules into a work text and
// writes it with put_text. Never writes past the work text.
void put_message(RunState& run, MessageId id, ...);
// Formats any text with printf rules into a work text and writes it.
void put_formatted(RunState& run, const char* format, va_list arguments);
// "Y/N?" and one key at a time until Y or N (or the abort flag): 1 yes, 0 no.
int ask_yes_no(RunState& run);
// With "confirm" the yes/no prompt; otherwise a line end and yes.
int confirm_item(RunState& run);
// Ctrl-Break: the stop question; "Y" sets the abort flag.
void ask_to_stop(RunState& run);
