// Name pattern matcher with plain and dot-bound '*', '?' and '.'; the rule
// the server's scans select names by.
#pragma once

// 1 when the whole name matches the whole pattern, else 0.
int match_name(const char* pattern, const char* name);
