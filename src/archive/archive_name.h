// The archive naming rule: which name an archived file gets in the archive
// directory.
#pragma once

#include <cstddef>

#include "paths/path_spec.h"

// The archive name for a DOS name: the name itself when no file of that name
// can be opened for writing in the archive directory (of archive), else the name cut at
// its first "." with ".000" to ".999". Returns false when every name is
// taken; path then holds the last path tried. name: 13 bytes.
bool choose_archive_name(const PathSpec& archive, const char* dos_name, char* name, char* path,
                         size_t path_size);
