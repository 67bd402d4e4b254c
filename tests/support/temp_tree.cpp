/*
 * Gives each test its own directory under /tmp and removes it with its contents when the object
 * goes. The free functions work on full host paths; the TempTree methods resolve relative names
 * through path() and then call them.
 */
#include "temp_tree.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace test_support {

namespace fs = std::filesystem;

bool write_host_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::optional<std::string> read_host_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // An empty file makes this insertion set the fail bit on text, but str() still returns an empty
  // string, so only a file that could not be opened gives nullopt.
  text << in.rdbuf();
  return text.str();
}

bool host_exists(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a symbolic link whose target is missing still counts as
  // existing.
  return lstat(path.c_str(), &st) == 0;
}

bool make_host_dirs(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  // create_directories returns false for a directory already there, so success is judged by the
  // error code.
  return !error;
}

TempTree::TempTree(const std::string& kind) {
  std::string pattern = "/tmp/" + kind + "-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable, null-terminated
  // buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  root_ = name.data();
}

TempTree::~TempTree() {
  std::error_code ignored;
  // Directories a test made unreadable or unwritable get their rights back first.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Rights are restored before the iterator advances into the directory, which it could not list
    // otherwise. Links are skipped because permissions() follows them and would change a target
    // that may lie outside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ignored);
}

std::string TempTree::path(const std::string& relative) const {
  if (relative.empty()) return root_;
  return root_ + "/" + relative;
}

std::string TempTree::make_dir(const std::string& relative) {
  std::string full = path(relative);
  make_host_dirs(full);
  return full;
}

std::string TempTree::write_file(const std::string& relative, const std::string& bytes) {
  std::string full = path(relative);
  make_host_dirs(fs::path(full).parent_path().string());
  write_host_file(full, bytes);
  return full;
}

std::string TempTree::read_file(const std::string& relative) const {
  // A file that cannot be opened reads as empty here; exists() tells a missing one apart.
  return read_host_file(path(relative)).value_or("");
}

bool TempTree::exists(const std::string& relative) const {
  return host_exists(path(relative));
}

std::string TempTree::write_workstation_file(const std::string& text, const std::string& name) {
  return write_file(name, text);
}

}  // namespace test_support
