// Texts of this system beyond the message table: what a backup tool owes its
// users around the archive and the restore (a refused archive into itself,
// a directory made for a restore, a log or names file that is not whole).
// Shown and printed like the messages of the table.
#pragma once

struct RunState;

enum NoticeId {
  kNoticeArchiveInsideSource = 0,
  kNoticeCantCreateDirectory,
  kNoticeLogDamaged,
  kNoticeLogTorn,
  kNoticeLogEmpty,
  kNoticeNamesDamaged,
  kNoticeNamesForeign,
  kNoticeCount
};

extern const char* const kNotices[kNoticeCount];

// Formats a notice with printf rules and writes it with put_text.
void put_notice(RunState& run, NoticeId id, ...);
