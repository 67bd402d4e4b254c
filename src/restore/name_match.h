// Name pattern matcher with plain and dot-bound '*', '?' and '.'.
#pragma once

int match_name(const char* pattern, const char* name);
