// Archived files go to stable storage in groups: their archive files, names
// entries and log records, then their marks.
#pragma once

// The most archived files whose marks wait for one commit.
constexpr int kPendingMarkCapacity = 1024;
