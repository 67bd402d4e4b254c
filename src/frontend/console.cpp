// Console output, the yes/no prompt and the handlers for Ctrl-Break and the
// terminate request.
#include "frontend/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frontend/run_state.h"
#include "shell/platform.h"
#include "shell/text.h"

void put_text(const char* text) {
  const size_t length = std::strlen(text);
  platform->console_write(text, length);
  if (run.options.print) platform->printer_write(text, length);
}

void put_formatted(const char* format, va_list arguments) {
  char work[kWorkTextSize];
  std::vsnprintf(work, sizeof work, format, arguments);
  put_text(work);
}

void put_message(MessageId id, ...) {
  va_list arguments;
  va_start(arguments, id);
  put_formatted(kMessages[id], arguments);
  va_end(arguments);
}

int ask_yes_no() {
  char work[kWorkTextSize];
  std::snprintf(work, sizeof work, "%s/%s?", kMessages[kMsgYes], kMessages[kMsgNo]);
  put_text(work);
  const char yes = kMessages[kMsgYes][0];
  const char no = kMessages[kMsgNo][0];
  for (;;) {
    const char key = upcase_char(static_cast<char>(platform->read_key()));
    // Once a stop has been asked for, every open prompt ends with no.
    if (run.abort_flag) return 0;
    if (key == yes || key == no) {
      std::snprintf(work, sizeof work, "%c\n", key);
      put_text(work);
      return key == yes ? 1 : 0;
    }
  }
}

int confirm_item() {
  if (run.options.confirm) return ask_yes_no();
  put_text("\n");
  return 1;
}

int on_break(int /*signal*/) {
  put_text("\n");
  put_text(kMessages[kMsgStopQuestion]);
  if (ask_yes_no()) run.abort_flag = 1;
  // The platform removes the handler at each delivery.
  platform->set_signal_handler(platform_signal::kInterrupt, on_break);
  return 0;
}

int on_terminate(int /*signal*/) {
  run.abort_flag = 1;
  platform->set_signal_handler(platform_signal::kTerminate, on_terminate);
  return 0;
}
