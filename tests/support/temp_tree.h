// A temporary directory tree for tests: a fresh directory under /tmp, files
// and directories below it, a workstation file in it, and everything removed
// when the object goes (rights a test took away are put back first).
//
//   test_support::TempTree tree("brenlow-ws");   // /tmp/brenlow-ws-XXXXXX
//   tree.write_file("FS1/SYS/README", "text");   // directories made as needed
//   std::string file = tree.write_workstation_file("user = \"guest\"\n");
#pragma once

#include <optional>
#include <string>

namespace test_support {

// Host files by absolute path. read_host_file gives nullopt for a missing
// file; host_exists follows no link.
bool write_host_file(const std::string& path, const std::string& bytes);
std::optional<std::string> read_host_file(const std::string& path);
bool host_exists(const std::string& path);
bool make_host_dirs(const std::string& path);

class TempTree {
 public:
  // The directory is /tmp/<kind>-XXXXXX.
  explicit TempTree(const std::string& kind = "brenlow-test");
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The directory (absolute host path, no trailing '/').
  const std::string& root() const { return root_; }
  // root() + "/" + relative (root() itself when relative is empty).
  std::string path(const std::string& relative = "") const;
  std::string operator/(const std::string& relative) const { return path(relative); }

  // Below root(); directories are created as needed. Each returns the full path.
  std::string make_dir(const std::string& relative);
  std::string write_file(const std::string& relative, const std::string& bytes);
  std::string read_file(const std::string& relative) const;  // "" when missing
  bool exists(const std::string& relative) const;

  // Writes text as <root>/<name> and returns its path.
  std::string write_workstation_file(const std::string& text,
                                     const std::string& name = "workstation.toml");

 private:
  std::string root_;
};

}  // namespace test_support
