// Archive walk: archives the Macintosh files of one server directory (and
// with "subdirectory" of the directories below it).
#pragma once

void archive_directory(const char* directory_spec);
// Server files archived but not yet marked: brings their archive files and
// log records to stable storage, then marks them. Called at the end of the
// walk and on every way the run ends.
void flush_pending_marks();
