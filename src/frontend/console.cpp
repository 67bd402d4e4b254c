// Console output, the yes/no prompt and the Ctrl-Break stop question.
#include "frontend/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frontend/run_state.h"
#include "shell/platform.h"
#include "shell/text.h"

// Sends text to the screen and, with the print option, to the printer as well. Formatted output is
// built in a fixed work text and then passes through put_text, as do the prompts, so the printed
// copy also shows questions and answers. The stop question turns a yes into the abort flag.
void put_text(RunState& run, const char* text) {
  const size_t length = std::strlen(text);
  platform->console_write(text, length);
  if (run.options.print) platform->printer_write(text, length);
}

void put_formatted(RunState& run, const char* format, va_list arguments) {
  char work[kWorkTextSize];
  // A result longer than 511 characters is cut there, so a closing newline in the format can be
  // lost.
  std::vsnprintf(work, sizeof work, format, arguments);
  put_text(run, work);
}

void put_message(RunState& run, MessageId id, ...) {
  va_list arguments;
  va_start(arguments, id);
  put_formatted(run, kMessages[id], arguments);
  va_end(arguments);
}

int ask_yes_no(RunState& run) {
  char work[kWorkTextSize];
  std::snprintf(work, sizeof work, "%s/%s?", kMessages[kMsgYes], kMessages[kMsgNo]);
  put_text(run, work);
  // The first letters of the message words must be upper case, since the key is upcased before it
  // is compared.
  const char yes = kMessages[kMsgYes][0];
  const char no = kMessages[kMsgNo][0];
  for (;;) {
    const char key = upcase_char(static_cast<char>(platform->read_key()));
    // Once a stop has been asked for, every open prompt ends with no.
    if (run.abort_flag) return 0;
    if (key == yes || key == no) {
      std::snprintf(work, sizeof work, "%c\n", key);
      put_text(run, work);
      return key == yes ? 1 : 0;
    }
  }
}

int confirm_item(RunState& run) {
  if (run.options.confirm) return ask_yes_no(run);
  put_text(run, "\n");
  return 1;
}

void ask_to_stop(RunState& run) {
  put_text(run, "\n");
  put_text(run, kMessages[kMsgStopQuestion]);
  if (ask_yes_no(run)) run.abort_flag = 1;
}
