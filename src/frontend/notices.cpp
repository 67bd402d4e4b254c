// The notices: every text is shown or written exactly as it stands here.
#include "frontend/notices.h"

#include <cstdarg>

#include "frontend/console.h"

// Holds the notice texts and formats one by its id along the same path as the table messages, so
// it reaches screen and printer alike. The order of the texts must follow NoticeId, and a caller's
// arguments must match the conversions, such as unsigned long for %lu.
const char* const kNotices[kNoticeCount] = {
    "The archive directory %s lies in the directory being archived (%s)\n\a",
    "Can't create directory %s\n\a",
    "Brenlow.log is damaged at byte %lu: %s; nothing from there on is restored\n\a",
    "Brenlow.log ends in a record cut short at byte %lu (%u of 128 bytes): it is not restored\n\a",
    "Brenlow.log is empty: it holds no archived file\n\a",
    "Brenlow.nam is damaged at byte %lu: the long names from there on are taken from the log\n\a",
    "Brenlow.nam is not a names file: the long names the log cannot hold are not kept\n\a",
};

void put_notice(RunState& run, NoticeId id, ...) {
  va_list arguments;
  va_start(arguments, id);
  put_formatted(run, kNotices[id], arguments);
  va_end(arguments);
}
