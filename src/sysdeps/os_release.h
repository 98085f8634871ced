#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace orvane::sysdeps {

// The parts of os-release(5) that identify the distribution.
struct OsRelease {
  std::string id;                    // ID, e.g. "debian"
  std::vector<std::string> id_like;  // ID_LIKE split on whitespace, closest relative first

  bool operator==(const OsRelease&) const = default;
};

// Parses os-release text: shell-style KEY=value assignments with single/double quotes and backslash
// escapes, '#' comment lines and blank lines. Malformed assignments are skipped, never fatal.
OsRelease parse_os_release(std::string_view text);

// Contents of /etc/os-release, else /usr/lib/os-release, else "" (both paths per os-release(5)).
std::string read_os_release_file();

}  // namespace orvane::sysdeps
