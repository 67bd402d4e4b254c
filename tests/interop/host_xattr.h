// Extended attributes of host files, as Samba keeps them beside a file.
#pragma once

#include <optional>
#include <string>

namespace interop {

// The value of one attribute of a file (symlinks not followed); nullopt when it has none.
std::optional<std::string> read_xattr(const std::string& path, const std::string& name);
bool write_xattr(const std::string& path, const std::string& name, const std::string& value);

}  // namespace interop
