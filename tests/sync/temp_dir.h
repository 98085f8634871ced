/*
 * Helpers for the sync tests: a scoped temporary folder, whole-file write and read, and a shell
 * runner that answers standard output.
 */
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/shell_output.h"

namespace orvane::sync::testing {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern string must be writable.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-sync-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Owner permissions are restored on the top folder so it can be emptied even if a test made it
    // read-only; errors go to ec so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  // Parents are created first, so deep paths need one call; trunc replaces earlier content.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // This reads raw bytes, and a missing file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command and answers its standard output.
inline std::string run(const std::string& command) { return orvane::testing::shell_output(command); }

}  // namespace orvane::sync::testing
